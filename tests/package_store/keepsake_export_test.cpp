#include "package_store/keepsake_export.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/failures.h"
#include "package_store/import_package.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// Every regular file beneath a folder and its bytes.
std::map<std::string, std::string> files(const fs::path& top) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file()) {
            found[entry.path().lexically_relative(top).string()] = test::readFile(entry.path());
        }
    }
    return found;
}

// Each entry's name and compression method, as libzip reads the ZIP.
std::map<std::string, int> methods(const fs::path& zipFile) {
    int error = 0;
    zip_t* archive = zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    std::map<std::string, int> found;
    if (archive == nullptr) return found;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        found[stat.name] = stat.comp_method;
    }
    zip_close(archive);
    return found;
}

class KeepsakeExport : public testing::Test {
protected:
    std::shared_ptr<const KeepsakePackage> importKeepsake(const fs::path& zip) {
        test::writeZip(zip, {test::zipFile("index.html", "<p>Our story</p>" + std::string(5000, ' ')),
                             test::zipFile("second.html", "<p>More</p>"),
                             test::zipFile("js/app.js", "let page = 1;\n" + std::string(400, '/')),
                             test::zipFile("photos/a.jpg", std::string(300000, 'j')),
                             test::zipStoredFile("media/clip.mp4", std::string(70000, 'v')),
                             test::zipFile("story.plumex", masterFile)});
        return importPackageBlocking(root, {zip.string()});
    }

    // What is left in `folder` beside the copy: nothing, whatever happened.
    std::vector<std::string> leftovers(const fs::path& folder) { return test::listNames(folder); }

    test::TemporaryDirectory dir;
    fs::path root = dir / "keepsakes";
    fs::path saved = dir / "Saved";
};

// Import, copy and import the copy: the same documents and byte-identical files, media stored
// as they are and text deflated; a keepsake imported before checks were kept copies the same
// way; a document removed from the keepsake is not in its copy.
TEST_F(KeepsakeExport, ImportingTheCopyGivesTheSameKeepsake) {
    fs::create_directories(saved);
    auto original = importKeepsake(dir / "Our Story.zip");
    exportKeepsake(*original, saved / "Our Story.zip");
    auto again = importPackageBlocking(dir / "again", {(saved / "Our Story.zip").string()});
    EXPECT_EQ(again->documents(), original->documents());
    EXPECT_EQ(again->title(), original->title());
    EXPECT_EQ(files(again->content()), files(original->content()));
    EXPECT_EQ(test::readFile(again->directory() / contentChecksName),
              test::readFile(original->directory() / contentChecksName));
    const std::map<std::string, int> expected = {
        {"index.html", ZIP_CM_DEFLATE}, {"js/app.js", ZIP_CM_DEFLATE},
        {"media/clip.mp4", ZIP_CM_STORE}, {"photos/a.jpg", ZIP_CM_STORE},
        {"second.html", ZIP_CM_STORE},  // deflating 11 bytes makes them no smaller
        {"story.plumex", ZIP_CM_DEFLATE}};
    EXPECT_EQ(methods(saved / "Our Story.zip"), expected);
    EXPECT_EQ(leftovers(saved), std::vector<std::string>{"Our Story.zip"});

    fs::remove(original->directory() / contentChecksName);
    exportKeepsake(*original, saved / "Unchecked.zip");
    auto unchecked = importPackageBlocking(dir / "unchecked", {(saved / "Unchecked.zip").string()});
    EXPECT_EQ(files(unchecked->content()), files(original->content()));

    auto fewer = original->removeDocument("second.html");
    exportKeepsake(*fewer, saved / "Fewer.zip");
    auto fewerAgain = importPackageBlocking(dir / "fewer", {(saved / "Fewer.zip").string()});
    EXPECT_EQ(fewerAgain->documents(), std::vector<std::string>{"index.html"});
    auto expectedFiles = files(original->content());
    expectedFiles.erase("second.html");
    EXPECT_EQ(files(fewerAgain->content()), expectedFiles);
}

// A copy that cannot be completed leaves nothing behind: not the ZIP, not its temporary file,
// and an older file of the same name as it was.
TEST_F(KeepsakeExport, AFailedCopyLeavesNothing) {
    fs::create_directories(saved);
    test::writeFile(saved / "Our Story.zip", "an older copy");
    const struct {
        const char* name;
        std::function<void(const KeepsakePackage&)> change;
        std::function<bool()> stopped;
        std::string message;
    } cases[] = {
        {"a byte changed",
         [](const KeepsakePackage& keepsake) {
             std::fstream file(keepsake.content() / "media/clip.mp4", std::ios::in | std::ios::out);
             file.seekp(69999);
             file.put('w');
         },
         {}, std::string(copyOfDamagedMessage)},
        {"a text file changed",
         [](const KeepsakePackage& keepsake) {
             test::writeFile(keepsake.content() / "js/app.js", "let page = 2;");
         },
         {}, std::string(copyOfDamagedMessage)},
        {"a file gone",
         [](const KeepsakePackage& keepsake) { fs::remove(keepsake.content() / "photos/a.jpg"); },
         {}, std::string(copyOfDamagedMessage)},
        {"stopped", [](const KeepsakePackage&) {}, [] { return true; }, "stopped"},
    };
    for (const auto& c : cases) {
        auto keepsake = importKeepsake(dir / "Our Story.zip");
        c.change(*keepsake);
        std::string outcome;
        try {
            exportKeepsake(*keepsake, saved / "Our Story.zip", {}, c.stopped);
            outcome = "saved";
        } catch (const FormatFailure& failure) {
            outcome = failure.message();
        } catch (const ExportStopped&) {
            outcome = "stopped";
        }
        EXPECT_EQ(outcome, c.message) << c.name;
        EXPECT_EQ(leftovers(saved), std::vector<std::string>{"Our Story.zip"}) << c.name;
        EXPECT_EQ(test::readFile(saved / "Our Story.zip"), "an older copy") << c.name;
        fs::remove_all(root);
    }

    auto keepsake = importKeepsake(dir / "Our Story.zip");
    try {
        exportKeepsake(*keepsake, dir / "no such folder" / "Our Story.zip");
        ADD_FAILURE() << "saved into a folder that does not exist";
    } catch (const FormatFailure& failure) {
        EXPECT_EQ(failure.message(), copyNotWritableMessage);
    }
}

// A copy is never saved among the stored keepsakes, however the place is reached: the library
// stays exactly as it was, and nothing is written there.
TEST_F(KeepsakeExport, ACopyIsNeverSavedInsideTheLibrary) {
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    fs::create_directories(saved);
    fs::create_directory_symlink(keepsake->content() / "photos", saved / "photos");
    const auto before = files(root);
    const struct {
        const char* name;
        fs::path zipFile;
    } cases[] = {
        {"the library", root / "Our Story.zip"},
        {"the keepsake's folder", keepsake->directory() / "Our Story.zip"},
        {"its content", keepsake->content() / "Our Story.zip"},
        {"a folder of its content", keepsake->content() / "photos" / "Our Story.zip"},
        {"through a link from outside", saved / "photos" / "Our Story.zip"},
        {"by a path that climbs back in", saved / ".." / "keepsakes" / "Our Story.zip"},
    };
    for (const auto& c : cases) {
        std::string outcome = "saved";
        try {
            exportKeepsake(*keepsake, c.zipFile);
        } catch (const FormatFailure& failure) {
            outcome = failure.message();
        }
        EXPECT_EQ(outcome, copyIntoLibraryMessage) << c.name;
        EXPECT_EQ(files(root), before) << c.name;
    }

    // Beside the library, under a name that only starts like it, is outside it.
    const fs::path beside = dir / "keepsakes copies" / "Our Story.zip";
    fs::create_directories(beside.parent_path());
    exportKeepsake(*keepsake, beside);
    EXPECT_TRUE(fs::is_regular_file(beside));
}

// A small file system of its own, mounted for the test's life.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& where, const char* size) : where_(where) {
        fs::create_directories(where);
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Into a full file system: refused before a byte is written when the room is known to be too
// small, and, when the room runs out while it writes, with the same message; no partial ZIP
// stays either way.
TEST_F(KeepsakeExport, IntoAFullFileSystemLeavesNoPartialZip) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    SmallFileSystem small(saved, "256k");
    if (!small.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    auto outcome = [&](const CopyProgressSink& progress) -> std::string {
        try {
            exportKeepsake(*keepsake, saved / "Our Story.zip", progress);
            return "saved";
        } catch (const FormatFailure& failure) {
            return failure.message();
        }
    };
    EXPECT_EQ(outcome({}), copyNoRoomMessage) << "too small from the start";
    EXPECT_TRUE(leftovers(saved).empty());

    // Room for a smaller keepsake, until another program takes it as the copy starts.
    fs::remove_all(keepsake->content() / "photos");
    fs::remove(keepsake->directory() / contentChecksName);
    test::writeFile(keepsake->content() / "media/clip.mp4", std::string(150000, 'v'));
    bool filled = false;
    EXPECT_EQ(outcome([&](CopyProgress) {
                  if (std::exchange(filled, true)) return;
                  std::ofstream(saved / "other program's file") << std::string(200000, 'x');
              }),
              copyNoRoomMessage)
        << "filled up while it writes";
    EXPECT_TRUE(filled);
    EXPECT_EQ(leftovers(saved), std::vector<std::string>{"other program's file"});
}

}  // namespace
}  // namespace quorvane
