#include "keepsake/keepsake_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/failures.h"
#include "files/file_io.h"
#include "import/import_package.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

// The words the user is shown for each refusal of a copy.
const std::string copyNoRoomMessage =
    "There is not enough room to save the copy there. Choose another place, or free some space "
    "and try again.";
const std::string copyNotWritableMessage =
    "The copy cannot be saved there: the folder cannot be written to. Choose another place.";
const std::string copyIntoLibraryMessage =
    "A copy cannot be saved inside the Reader's library. Choose another place, such as your "
    "Documents folder.";
const std::string copyNameRefusedMessage =
    "The copy cannot be saved under that name: the folder does not accept it, as it is too long "
    "or holds characters the folder cannot store. Choose a shorter name.";
const std::string copyOfDamagedMessage =
    "This keepsake has changed since it was added, so no copy was saved. Import it again from "
    "your copy.";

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

// The path of every file and folder beneath `top`: what a copy saved there would add to.
std::set<std::string> paths(const fs::path& top) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        found.insert(entry.path().lexically_relative(top).string());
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

// How a copy ended: "saved", "stopped" or the message it failed with.
std::string saveOutcome(const KeepsakePackage& package, const fs::path& zipFile,
                        const CopyProgressSink& progress = {},
                        const std::function<bool()>& stopped = {}) {
    try {
        exportKeepsake(package, zipFile, progress, stopped);
        return "saved";
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    } catch (const ExportStopped&) {
        return "stopped";
    }
}

// Runs `run` in a child process whose file systems make no unnamed files (O_TMPFILE fails with
// EOPNOTSUPP, as on file systems without them) and returns what it returned, or what kept the
// child from running it that way.
std::string withoutUnnamedFiles(const fs::path& folder, const std::function<std::string()>& run) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string outcome = "no filter";
        scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
        const scmp_datum_t unnamed = O_TMPFILE & ~O_DIRECTORY;
        if (filter != nullptr &&
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, unnamed, unnamed)) == 0 &&
            seccomp_load(filter) == 0) {
            const int probe = ::openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
            outcome = probe < 0 && errno == EOPNOTSUPP ? run() : "filter not in force";
        }
        ::write(pipeFds[1], outcome.data(), outcome.size());
        _exit(0);
    }
    ::close(pipeFds[1]);
    FileDescriptor reader(pipeFds[0]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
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

// A file name of a keepsake may be any bytes a Linux file system takes, UTF-8 or not; a copy
// keeps them, and so does the import of the copy.
TEST_F(KeepsakeExport, ANameThatIsNotUtf8ComesBackAsItWas) {
    const fs::path picked = dir / "picked";
    test::writeFile(picked / "index.html", "<p>Our story</p>");
    test::writeFile(picked / "story.plumex", masterFile);
    test::writeFile(picked / "caf\xe9.dat", "latin-1 name");
    auto original = importPackageBlocking(
        root, {(picked / "index.html").string(), (picked / "story.plumex").string(),
               (picked / "caf\xe9.dat").string()});
    fs::create_directories(saved);
    exportKeepsake(*original, saved / "copy.zip");
    auto again = importPackageBlocking(dir / "again", {(saved / "copy.zip").string()});
    EXPECT_EQ(files(again->content()), files(original->content()));
    EXPECT_EQ(files(again->content()).count("caf\xe9.dat"), 1u);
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
        } catch (const FormatFailure&) {
            outcome = readerImportMessage(std::current_exception());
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
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()), copyNotWritableMessage);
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
        } catch (const FormatFailure&) {
            outcome = readerImportMessage(std::current_exception());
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

// Any name the file system takes works, however long, and replaces an older file of that name
// (the save dialog asked first); a name it refuses is told in words. Nothing else is ever left in
// the folder: not with unnamed files, nor where the file system has none and a short temporary
// name stands in.
TEST_F(KeepsakeExport, AnyNameTheFileSystemTakesWorks) {
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    std::string accented;
    while (accented.size() < 250) accented += "\xc3\xa9";  // "é", two bytes
    const struct {
        const char* name;
        std::string fileName;
        bool older;
        bool stop;
        std::string outcome;
    } cases[] = {
        {"255 bytes", std::string(251, 'n') + ".zip", false, false, "saved"},
        {"255 bytes, not all ASCII", accented + "s.zip", false, false, "saved"},
        {"255 bytes over an older copy", std::string(251, 'n') + ".zip", true, false, "saved"},
        {"256 bytes", std::string(252, 'n') + ".zip", false, false,
         std::string(copyNameRefusedMessage)},
        {"stopped, over an older copy", std::string(251, 'n') + ".zip", true, true, "stopped"},
    };
    exportKeepsake(*keepsake, dir / "Reference.zip");
    const std::string reference = test::readFile(dir / "Reference.zip");
    for (bool unnamedFiles : {true, false}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.name) + (unnamedFiles ? "" : ", no O_TMPFILE");
            fs::remove_all(saved);
            fs::create_directories(saved);
            const fs::path zipFile = saved / c.fileName;
            if (c.older) test::writeFile(zipFile, "an older copy");
            auto save = [&] {
                return saveOutcome(*keepsake, zipFile, {}, [&] { return c.stop; });
            };
            EXPECT_EQ(unnamedFiles ? save() : withoutUnnamedFiles(saved, save), c.outcome) << label;
            const bool there = c.older || c.outcome == "saved";
            EXPECT_EQ(leftovers(saved), there ? std::vector<std::string>{c.fileName}
                                               : std::vector<std::string>{})
                << label;
            if (c.outcome == "saved") {
                EXPECT_EQ(test::readFile(zipFile), reference) << label;
            } else if (c.older) {
                EXPECT_EQ(test::readFile(zipFile), "an older copy") << label;
            }
        }
    }
}

// The copy goes into the folder that was chosen and checked, whatever becomes of its path once
// the copy has started: swapped for a link into the library, the copy still lands in the chosen
// folder (under its new name) and the library is untouched; moved into the library itself, the
// folder is refused before the copy gets a name there.
TEST_F(KeepsakeExport, TheCheckedFolderIsTheOneWrittenTo) {
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    const auto before = paths(root);
    fs::create_directories(saved);
    const fs::path movedAway = dir / "Moved away";
    bool swapped = false;
    EXPECT_EQ(saveOutcome(*keepsake, saved / "Our Story.zip", [&](CopyProgress) {
                  if (std::exchange(swapped, true)) return;
                  fs::rename(saved, movedAway);
                  fs::create_directory_symlink(keepsake->content(), saved);
              }),
              "saved");
    EXPECT_TRUE(swapped);
    EXPECT_EQ(paths(root), before);
    EXPECT_EQ(leftovers(movedAway), std::vector<std::string>{"Our Story.zip"});

    const fs::path movedIn = keepsake->content() / "photos" / "Saved";
    bool moved = false;
    EXPECT_EQ(saveOutcome(*keepsake, movedAway / "Second.zip", [&](CopyProgress) {
                  if (!std::exchange(moved, true)) fs::rename(movedAway, movedIn);
              }),
              copyIntoLibraryMessage);
    EXPECT_TRUE(moved);
    EXPECT_EQ(leftovers(movedIn), std::vector<std::string>{"Our Story.zip"});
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
        } catch (const FormatFailure&) {
            return readerImportMessage(std::current_exception());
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

// The library mounted elsewhere too (a bind mount) is the same folder: a keepsake's folder
// reached through it is refused, though no path to it passes through the library.
TEST_F(KeepsakeExport, TheLibraryMountedElsewhereIsStillTheLibrary) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    const fs::path bound = saved / "bound";
    fs::create_directories(bound);
    if (::mount(root.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "this machine does not let the test bind a folder";
    }
    const auto before = paths(root);
    const fs::path inside = bound / keepsake->directory().filename() / "content" / "photos";
    EXPECT_EQ(saveOutcome(*keepsake, inside / "Our Story.zip"), copyIntoLibraryMessage);
    ::umount2(bound.c_str(), MNT_DETACH);
    EXPECT_EQ(paths(root), before);
}

// A place that cannot be written is told as such, however little room it has.
TEST_F(KeepsakeExport, AReadOnlyPlaceIsToldAsOneThatCannotBeWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    auto keepsake = importKeepsake(dir / "Our Story.zip");
    const fs::path place = saved / "read-only";
    fs::create_directories(place);
    if (::mount("tmpfs", place.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "this machine does not let the test mount a file system";
    }
    EXPECT_EQ(saveOutcome(*keepsake, place / "Our Story.zip"), copyNotWritableMessage);
    ::umount2(place.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace quorvane
