#include "keepsake/keepsake_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "files/file_io.h"
#include "import/import_package.h"
#include "keepsake/content_checks.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Verdict = KeepsakeCheck::Verdict;

const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// Everything beneath a folder as it is: each entry's kind and bytes or link target.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).string();
        if (entry.is_symlink()) {
            entries[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            entries[name] = "file " + test::readFile(entry.path());
        } else {
            entries[name] = entry.is_directory() ? "folder" : "other";
        }
    }
    return entries;
}

class KeepsakeCheckTest : public testing::Test {
protected:
    // A keepsake imported from a ZIP: a page, its script in a folder, a picture and the Master.
    fs::path importKeepsake() {
        const fs::path zip = dir / "Our Story.zip";
        test::writeZip(zip, {test::zipFile("index.html", "<p>Our story</p>"),
                             test::zipFile("second.html", "<p>More</p>"),
                             test::zipFile("js/app.js", "let page = 1;"),
                             test::zipStoredFile("photos/a.jpg", std::string(300000, 'j')),
                             test::zipFile("story.plumex", masterFile)});
        return importPackageBlocking(root, {zip.string()})->directory();
    }

    test::TemporaryDirectory dir;
    fs::path root = dir / "keepsakes";
};

// A verdict as the tests read it.
std::string shown(const KeepsakeCheck& check) {
    switch (check.verdict) {
        case Verdict::Unchanged:
            return "ok";
        case Verdict::Damaged:
            return "damaged " + std::to_string(check.changedFiles);
        case Verdict::Unchecked:
            return "unchecked";
        case Verdict::Unreadable:
            return "unreadable";
    }
    return "?";
}

// What an import kept is every file it placed, with the size and CRC-32 of the bytes on disk.
TEST_F(KeepsakeCheckTest, TheImportKeepsEveryFilesSizeAndCrc) {
    const fs::path keepsake = importKeepsake();
    const std::optional<ContentChecks> kept = readContentChecks(keepsake);
    ASSERT_TRUE(kept);
    ContentChecks expected;
    for (const auto& [path, content] : snapshot(keepsake / "content")) {
        if (!content.starts_with("file ")) continue;
        const std::string bytes = content.substr(5);
        expected.push_back({path, bytes.size(), test::zipCrc32(bytes)});
    }
    EXPECT_EQ(*kept, expected);
    EXPECT_EQ(kept->size(), 5u);
}

// Each kind of damage is found and counted; the check itself changes nothing, whatever it finds.
TEST_F(KeepsakeCheckTest, FindsEveryChangeAndChangesNothing) {
    const struct {
        const char* name;
        std::function<void(const fs::path& content)> damage;
        KeepsakeCheck expected;
    } cases[] = {
        {"untouched", [](const fs::path&) {}, {Verdict::Unchanged, 0}},
        {"a byte flipped",
         [](const fs::path& content) {
             std::fstream file(content / "photos/a.jpg", std::ios::in | std::ios::out);
             file.seekp(150000);
             file.put('k');
         },
         {Verdict::Damaged, 1}},
        {"a file truncated",
         [](const fs::path& content) { fs::resize_file(content / "photos/a.jpg", 1000); },
         {Verdict::Damaged, 1}},
        {"a file longer",
         [](const fs::path& content) {
             std::ofstream(content / "js/app.js", std::ios::app) << " ";
         },
         {Verdict::Damaged, 1}},
        {"a file deleted", [](const fs::path& content) { fs::remove(content / "index.html"); },
         {Verdict::Damaged, 1}},
        {"a file added",
         [](const fs::path& content) { test::writeFile(content / "js/extra.js", ""); },
         {Verdict::Damaged, 1}},
        {"a folder added with a file",
         [](const fs::path& content) { test::writeFile(content / "new/deep/x.txt", "x"); },
         {Verdict::Damaged, 1}},
        {"a file replaced by a link to the same bytes",
         [](const fs::path& content) {
             fs::rename(content / "js/app.js", content / "js/moved.js");
             fs::create_symlink("moved.js", content / "js/app.js");
         },
         {Verdict::Damaged, 2}},
        {"a folder replaced by a link",
         [](const fs::path& content) {
             fs::rename(content / "js", content / "../js-elsewhere");
             fs::create_directory_symlink("../js-elsewhere", content / "js");
         },
         {Verdict::Damaged, 2}},
        {"a pipe added",
         [](const fs::path& content) { ::mkfifo((content / "pipe").c_str(), 0600); },
         {Verdict::Damaged, 1}},
        {"three changes",
         [](const fs::path& content) {
             fs::remove(content / "index.html");
             fs::resize_file(content / "story.plumex", 3);
             test::writeFile(content / "added.html", "<p>");
         },
         {Verdict::Damaged, 3}},
        {"the content folder gone",
         [](const fs::path& content) { fs::remove_all(content); }, {Verdict::Damaged, 5}},
    };
    for (const auto& c : cases) {
        const fs::path keepsake = importKeepsake();
        c.damage(keepsake / "content");
        const auto before = snapshot(keepsake.parent_path());
        EXPECT_EQ(checkKeepsake(keepsake), c.expected) << c.name;
        EXPECT_EQ(snapshot(keepsake.parent_path()), before) << c.name;
        fs::remove_all(root);
    }
}

// A keepsake imported before checks were kept says so; one whose record of checks is damaged is
// damaged, and its content is not read on the word of that record.
TEST_F(KeepsakeCheckTest, TellsAKeepsakeWithoutChecksFromOneWithDamagedChecks) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> change;
        KeepsakeCheck expected;
    } cases[] = {
        {"no checks kept", [](const fs::path& file) { fs::remove(file); }, {Verdict::Unchecked, 0}},
        {"not JSON", [](const fs::path& file) { test::writeFile(file, "{\"vers"); },
         {Verdict::Damaged, 1}},
        {"a path out of the keepsake",
         [](const fs::path& file) {
             test::writeFile(
                 file,
                 R"({"version":1,"files":[{"path":"../package.json","size":60,"crc32":"0"}]})");
         },
         {Verdict::Damaged, 1}},
        {"a link to another keepsake's",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("../elsewhere.json", file);
         },
         {Verdict::Damaged, 1}},
        {"removing a document",
         [](const fs::path& file) {
             KeepsakePackage::read(file.parent_path())->removeDocument("second.html");
         },
         {Verdict::Unchanged, 0}},
    };
    for (const auto& c : cases) {
        const fs::path keepsake = importKeepsake();
        c.change(keepsake / contentChecksName);
        EXPECT_EQ(checkKeepsake(keepsake), c.expected) << c.name;
        fs::remove_all(root);
    }
}

// Several keepsakes are checked in one run, their verdicts in the order asked, with the progress
// told in bytes of the kept sizes; a stop ends the run with no verdict at all.
TEST_F(KeepsakeCheckTest, ChecksManyWithProgressAndStops) {
    const fs::path first = importKeepsake();
    const fs::path unchecked = importKeepsake();
    fs::remove(unchecked / contentChecksName);
    const fs::path damaged = importKeepsake();
    fs::remove(damaged / "content" / "photos" / "a.jpg");

    std::uint64_t total = 0;
    const std::optional<ContentChecks> kept = readContentChecks(first);
    ASSERT_TRUE(kept);
    for (const FileCheck& file : *kept) total += file.size;
    std::vector<CopyProgress> told;
    const auto results =
        checkKeepsakes({first, unchecked, damaged}, [&](CopyProgress p) { told.push_back(p); });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].directory, first);
    EXPECT_EQ(results[0].check, (KeepsakeCheck{Verdict::Unchanged, 0}));
    EXPECT_EQ(results[1].check, (KeepsakeCheck{Verdict::Unchecked, 0}));
    EXPECT_EQ(results[2].check, (KeepsakeCheck{Verdict::Damaged, 1}));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), (CopyProgress{0, 2 * total}));

    EXPECT_EQ(countVerdicts(results), (CheckCounts{1, 1, 1, 0}));

    int asked = 0;
    EXPECT_TRUE(checkKeepsakes({first, damaged}, {}, [&] { return ++asked > 1; }).empty());
}

// A download whose one page lies 1,950 folders deep, as deep as the longest path allows, imports
// and checks "ok" with 32 descriptors to spare, and a file added at the bottom is found: the walk of
// `content/` holds a few descriptors whatever the depth.
TEST_F(KeepsakeCheckTest, AKeepsakeAsDeepAsPathsGoChecksWithAFewDescriptors) {
    std::string deep;
    for (int level = 0; level < 1950; ++level) deep += "d/";
    const fs::path zip = dir / "Deep.zip";
    test::writeZip(zip, {test::zipFile(deep + "index.html", "<p>Deep</p>"),
                         test::zipFile("story.plumex", masterFile)});
    // Imported with as few descriptors to spare: every walk of the import, in the helper and
    // in the Reader, holds a few whatever the depth.
    const std::string imported = test::inChildWithDescriptors(32, [&] {
        return importPackageBlocking(root, {zip.string()})->directory().string();
    });
    const fs::path keepsake = imported;
    ASSERT_TRUE(fs::is_directory(keepsake / "content")) << imported;
    auto checkedWithFewDescriptors = [&] {
        return test::inChildWithDescriptors(32, [&] { return shown(checkKeepsake(keepsake)); });
    };
    EXPECT_EQ(checkedWithFewDescriptors(), "ok");

    FileDescriptor content(::open((keepsake / "content").c_str(), O_PATH | O_DIRECTORY));
    FileDescriptor added(openBeneath(content.get(), deep + "added.js", O_WRONLY | O_CREAT));
    ASSERT_GE(added.get(), 0);
    EXPECT_EQ(checkedWithFewDescriptors(), "damaged 1");
}

// What this process may not read, or has no descriptor left to read, is never called damaged:
// the keepsake is told as one that cannot be read.
TEST_F(KeepsakeCheckTest, AKeepsakeOutOfReachIsUnreadableNeverDamaged) {
    const struct {
        const char* name;
        const char* closed;  // beneath the keepsake folder
    } closed[] = {
        {"the keepsake folder", ""},
        {"the kept checks", "content-checks.json"},
        {"the content folder", "content"},
        {"a folder in it", "content/js"},
        {"a file", "content/photos/a.jpg"},
    };
    for (const auto& c : closed) {
        const fs::path keepsake = importKeepsake();
        const fs::path entry = keepsake / c.closed;
        ASSERT_EQ(::chmod(entry.c_str(), 0), 0) << c.name;
        const std::string result = test::inChildWithDescriptors(32, [&] {
            test::obeyFilePermissions();
            return shown(checkKeepsake(keepsake));
        });
        ::chmod(entry.c_str(), fs::is_directory(entry) ? 0700 : 0600);
        EXPECT_EQ(result, "unreadable") << c.name;
        EXPECT_EQ(shown(checkKeepsake(keepsake)), "ok") << c.name;
        fs::remove_all(root);
    }

    const fs::path keepsake = importKeepsake();
    for (std::size_t spare = 0; spare < 6; ++spare) {
        const std::string result =
            test::inChildWithDescriptors(spare, [&] { return shown(checkKeepsake(keepsake)); });
        EXPECT_TRUE(result == "unreadable" || result == "ok")
            << result << " with " << spare << " descriptors to spare";
    }
}

}  // namespace
}  // namespace quorvane
