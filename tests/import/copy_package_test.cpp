#include "import/copy_package.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "archive/zip_reader.h"
#include "common/failures.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test::ZipEntry;
using test::zipFile;
using test::zipStoredFile;

constexpr std::uint64_t eightGb = 8589934592;

// What a call ended with: "" on success, the user's words for a FormatFailure, or
// "platform: " and the text of any other failure.
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "";
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    } catch (const PlatformFailure& failure) {
        return std::string("platform: ") + failure.what();
    }
}

// Regular files under `root`, relative and sorted; anything else is listed with a marker.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string relative = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            found.push_back(relative + " (link)");
        } else if (item.is_regular_file()) {
            found.push_back(relative);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t openFileCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Text that deflates well but not into a few repeated bytes, `size` bytes long.
std::string sampleText(std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    for (std::uint32_t line = 0; text.size() < size; ++line) {
        text += "<p>line " + std::to_string(line * 2654435761u) + " of the keepsake</p>\n";
    }
    text.resize(size);
    return text;
}

class CopyPackageTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(content); }

    fs::path picked(const std::string& name) const { return dir / "picked" / name; }

    std::string copy(const std::vector<fs::path>& paths) {
        std::vector<std::string> strings;
        for (const fs::path& path : paths) strings.push_back(path.string());
        return outcome([&] { copyPackage(strings, content); });
    }

    std::string extract(const std::vector<ZipEntry>& entries) {
        test::writeZip(picked("keepsake.zip"), entries);
        return copy({picked("keepsake.zip")});
    }

    // Nothing may ever appear beside the content directory in its staging directory.
    void expectNothingOutsideContent() {
        std::vector<std::string> staging = test::listNames(content.parent_path());
        EXPECT_EQ(staging, std::vector<std::string>{"content"});
    }

    test::TemporaryDirectory dir;
    fs::path content = dir / "staging" / "content";
};

// --- Separate files ---

TEST_F(CopyPackageTest, CopiesSeparateFilesSideBySideWhateverFolderTheyCameFrom) {
    writeFile(picked("one/index.html"), "<html>story</html>");
    writeFile(picked("two/deep/keepsake.plumexgift"), std::string("gift\0data", 9));
    writeFile(picked("empty.txt"), "");
    writeFile(picked(".zip"), "a name that is only a dot and zip has no extension");

    EXPECT_EQ(copy({picked("one/index.html"), picked("two/deep/keepsake.plumexgift"),
                    picked("empty.txt"), picked(".zip")}),
              "");
    EXPECT_EQ(filesUnder(content),
              (std::vector<std::string>{".zip", "empty.txt", "index.html", "keepsake.plumexgift"}));
    EXPECT_EQ(readFile(content / "keepsake.plumexgift"), std::string("gift\0data", 9));
    EXPECT_EQ(readFile(content / "index.html"), "<html>story</html>");
    EXPECT_EQ(readFile(content / "empty.txt"), "");
}

TEST_F(CopyPackageTest, RefusesSeparateFilesWithClashingOrUnsafeNames) {
    struct Case {
        std::vector<std::string> files;
        std::string message;
        std::vector<std::string> copied;  // before the refusal
    };
    const std::vector<Case> cases = {
        {{"a/Photo.png", "b/photo.PNG"}, "Choose files with distinct names.", {"Photo.png"}},
        {{"a/\xc3\x89t\xc3\xa9.png", "b/\xc3\xa9t\xc3\xa9.png"},
         "Choose files with distinct names.",
         {"\xc3\x89t\xc3\xa9.png"}},
        {{"a:b.html"}, "This package contains an unsafe file path.", {}},
        {{"index.html", ".."}, "This package contains an unsafe file path.", {"index.html"}},
        {{"...", "a..b"}, "", {"...", "a..b"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.files.back());
        fs::remove_all(content);
        fs::create_directories(content);
        std::vector<fs::path> paths;
        for (const std::string& name : test.files) {
            if (name != "..") writeFile(picked(name), name);
            paths.push_back(picked(name));
        }
        EXPECT_EQ(copy(paths), test.message);
        EXPECT_EQ(filesUnder(content), test.copied);
    }
}

// Sizes come from sparse files, so nothing of gigabytes is written. A file whose size passes
// the limit is copied next; a directory of its name in the content directory makes that copy
// fail, which shows the size was accepted without copying gigabytes.
TEST_F(CopyPackageTest, SeparateFilesMayTotalExactlyEightGigabytes) {
    writeFile(picked("small.txt"), "x");
    writeFile(picked("big.bin"), "");
    fs::resize_file(picked("big.bin"), eightGb - 1);
    fs::create_directory(content / "big.bin");

    std::string result = copy({picked("small.txt"), picked("big.bin")});
    EXPECT_TRUE(result.starts_with("platform: Cannot create")) << result;
    EXPECT_NE(result.find((content / "big.bin").string()), std::string::npos) << result;
    EXPECT_EQ(readFile(content / "small.txt"), "x");
}

TEST_F(CopyPackageTest, SeparateFilesOverEightGigabytesFailBeforeTheLastIsCopied) {
    writeFile(picked("small.txt"), "x");
    writeFile(picked("big.bin"), "");
    fs::resize_file(picked("big.bin"), eightGb);

    EXPECT_EQ(copy({picked("small.txt"), picked("big.bin")}), "These files exceed the 8 GB limit.");
    EXPECT_EQ(filesUnder(content), std::vector<std::string>{"small.txt"});
}

TEST_F(CopyPackageTest, PickedFileThatCannotBeReadPassesTheFailureOn) {
    fs::create_directories(picked("folder.html"));
    std::string missing = copy({picked("missing.html")});
    EXPECT_TRUE(missing.starts_with("platform: Cannot open")) << missing;
    EXPECT_NE(missing.find("missing.html"), std::string::npos) << missing;
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;

    std::string folder = copy({picked("folder.html")});
    EXPECT_NE(folder.find("Is a directory"), std::string::npos) << folder;
    EXPECT_TRUE(filesUnder(content).empty());
}

// --- One ZIP at a time ---

TEST_F(CopyPackageTest, SeparateFileBeforeAZipIsCopiedThenTheZipIsRefused) {
    writeFile(picked("a.html"), "<html>");
    test::writeZip(picked("b.zip"), {zipFile("index.html", "<html>")});
    EXPECT_EQ(copy({picked("a.html"), picked("b.zip")}), "Open one ZIP at a time.");
    EXPECT_EQ(filesUnder(content), std::vector<std::string>{"a.html"});
}

TEST_F(CopyPackageTest, ZipPickedFirstOrWithAnotherZipFailsBeforeAnythingIsCopied) {
    writeFile(picked("a.html"), "<html>");
    test::writeZip(picked("b.zip"), {zipFile("index.html", "<html>")});
    test::writeZip(picked("c.Zip"), {zipFile("other.html", "<html>")});
    EXPECT_EQ(copy({picked("b.zip"), picked("a.html")}), "Open one ZIP at a time.");
    EXPECT_EQ(copy({picked("b.zip"), picked("c.Zip")}), "Open one ZIP at a time.");
    EXPECT_TRUE(filesUnder(content).empty());
}

TEST_F(CopyPackageTest, ZipExtensionIgnoresCase) {
    test::writeZip(picked("Keepsake.ZIP"), {zipFile("index.html", "<html>")});
    EXPECT_EQ(copy({picked("Keepsake.ZIP")}), "");
    EXPECT_EQ(filesUnder(content), std::vector<std::string>{"index.html"});
}

// --- Extraction ---

TEST_F(CopyPackageTest, ExtractsStoredDeflatedNestedAndEmptyEntries) {
    // Larger than every buffer on the way, so blocks are split and joined.
    std::string story = sampleText(3 * 1048576 + 12345);
    std::string picture;
    for (std::uint32_t i = 0; i < 300000; ++i)
        picture.push_back(static_cast<char>((i * 7919) >> 3));

    EXPECT_EQ(
        extract({
            test::zipDirectory("photos/"),
            test::zipDirectory("empty-folder/"),
            zipFile("index.html", story),
            zipStoredFile("photos/a.jpg", picture),
            zipStoredFile("empty.txt", ""),
            zipFile("deflated-empty.txt", ""),
            zipFile("dir\\index.html", "backslashes are folders"),
            zipFile("a//b/c.js", "doubled slashes"),
            ZipEntry{.name = "forced-zip64.txt", .content = "sizes in ZIP64 fields", .zip64 = true},
        }),
        "");
    EXPECT_EQ(
        filesUnder(content),
        (std::vector<std::string>{"a/b/c.js", "deflated-empty.txt", "dir/index.html", "empty.txt",
                                  "forced-zip64.txt", "index.html", "photos/a.jpg"}));
    EXPECT_EQ(readFile(content / "index.html"), story);
    EXPECT_EQ(readFile(content / "photos/a.jpg"), picture);
    EXPECT_EQ(readFile(content / "dir/index.html"), "backslashes are folders");
    EXPECT_EQ(readFile(content / "empty.txt"), "");
    EXPECT_EQ(readFile(content / "forced-zip64.txt"), "sizes in ZIP64 fields");
    EXPECT_FALSE(fs::exists(content / "empty-folder"));
}

TEST_F(CopyPackageTest, SkipsMacOsExtrasByExactCaseOnly) {
    EXPECT_EQ(extract({
                  zipFile("__MACOSX/._index.html", "resource fork"),
                  zipFile("__MACOSX/photos/._a.jpg", "resource fork"),
                  zipFile(".DS_Store", "finder"),
                  zipFile("photos/.DS_Store", "finder"),
                  zipFile("", "an entry without a name"),
                  zipFile("__macosx/kept.txt", "kept"),
                  zipFile("photos/.ds_store", "kept"),
                  zipFile("photos/__MACOSX/kept.txt", "kept"),
                  zipFile("__MACOSX", "kept"),
                  zipFile("index.html", "<html>"),
              }),
              "");
    EXPECT_EQ(filesUnder(content),
              (std::vector<std::string>{"__MACOSX", "__macosx/kept.txt", "index.html",
                                        "photos/.ds_store", "photos/__MACOSX/kept.txt"}));
}

TEST_F(CopyPackageTest, RefusesFaultyZips) {
    struct Case {
        std::string what;
        std::vector<ZipEntry> entries;
        std::string message;
    };
    const std::string unsafe = "This package contains an unsafe file path.";
    const std::string linked = "Linked files are not supported.";
    const std::string duplicate = "This package has duplicate file names.";
    const std::string tooLarge = "This package exceeds the 8 GB limit.";
    const std::string exceeds = "A ZIP entry exceeds its declared size.";
    const std::string incomplete = "A file in this package is incomplete.";
    const std::string integrity = "A file in this ZIP failed its integrity check.";
    const std::string text = sampleText(5000);
    const std::vector<Case> cases = {
        {"dot segment", {zipFile("./index.html", "x")}, unsafe},
        {"parent segment", {zipFile("ok.txt", "x"), zipFile("../evil.txt", "x")}, unsafe},
        {"deep parent", {zipFile("a/../../evil.txt", "x")}, unsafe},
        {"absolute", {zipFile("/tmp/evil.txt", "x")}, unsafe},
        {"drive", {zipFile("C:\\evil.txt", "x")}, unsafe},
        {"backslash parent", {zipFile("..\\evil.txt", "x")}, unsafe},
        {"unsafe directory", {test::zipDirectory("../folder/")}, unsafe},
        {"unsafe skipped entry", {zipFile("__MACOSX/../evil.txt", "x")}, unsafe},
        {"link", {test::zipSymlink("link.html", "/etc/passwd")}, linked},
        {"link in __MACOSX", {test::zipSymlink("__MACOSX/link", "../../x")}, linked},
        {"link as directory", {test::zipSymlink("folder/", "/etc")}, linked},
        {"case duplicate", {zipFile("Index.html", "a"), zipFile("index.html", "b")}, duplicate},
        {"unicode case duplicate",
         {zipFile("\xc3\x89T\xc3\x89.html", "a"), zipFile("\xc3\xa9t\xc3\xa9.html", "b")},
         duplicate},
        {"same name twice", {zipFile("a.txt", "a"), zipFile("a.txt", "b")}, duplicate},
        {"backslash duplicate", {zipFile("a/b.txt", "a"), zipFile("a\\b.txt", "b")}, duplicate},
        {"slashes duplicate", {zipFile("a/b.txt", "a"), zipFile("a//b.txt", "b")}, duplicate},
        {"over 8 GB",
         {ZipEntry{.name = "big", .content = "x", .declaredSize = eightGb + 1}},
         tooLarge},
        {"sum over 8 GB",
         {zipFile("a.txt", "x"), ZipEntry{.name = "big", .content = "x", .declaredSize = eightGb}},
         tooLarge},
        {"size of 2^63",
         {ZipEntry{.name = "big", .content = "x", .declaredSize = 1ull << 63}},
         tooLarge},
        {"largest size",
         {ZipEntry{.name = "big", .content = "x", .declaredSize = ~0ull}},
         tooLarge},
        {"deflated grows", {ZipEntry{.name = "a", .content = text, .declaredSize = 4999}}, exceeds},
        {"stored grows",
         {ZipEntry{.name = "a", .content = text, .method = test::zipStored, .declaredSize = 10}},
         exceeds},
        {"empty that is not",
         {ZipEntry{.name = "a", .content = text, .method = test::zipStored, .declaredSize = 0}},
         exceeds},
        {"deflated shrinks",
         {ZipEntry{.name = "a", .content = text, .declaredSize = 5001}},
         incomplete},
        {"stored shrinks",
         {ZipEntry{.name = "a", .content = text, .method = test::zipStored, .declaredSize = 6000}},
         incomplete},
        {"deflated wrong CRC", {ZipEntry{.name = "a", .content = text, .crc = 12345}}, integrity},
        {"stored wrong CRC",
         {ZipEntry{.name = "a", .content = text, .method = test::zipStored, .crc = 0}},
         integrity},
        {"empty with a CRC", {ZipEntry{.name = "a", .crc = 1}}, integrity},
    };

    std::size_t filesBefore = openFileCount();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(content);
        fs::create_directories(content);
        EXPECT_EQ(extract(test.entries), test.message);
        expectNothingOutsideContent();
        for (const std::string& file : filesUnder(content)) {
            EXPECT_TRUE(std::any_of(test.entries.begin(), test.entries.end(),
                                    [&](const ZipEntry& entry) { return entry.name == file; }))
                << file;
        }
    }
    // Every archive, entry and read-back was closed on the way out.
    EXPECT_EQ(openFileCount(), filesBefore);
}

// A failure leaves what was extracted before it; an oversized entry leaves nothing of the
// block that would have passed its declared size.
TEST_F(CopyPackageTest, GrowingEntryIsStoppedAtTheBlockThatPassesItsSize) {
    std::string story = sampleText(3 * 1048576);
    EXPECT_EQ(
        extract(
            {zipFile("first.html", "<html>"),
             ZipEntry{.name = "story.html", .content = story, .declaredSize = story.size() - 1}}),
        "A ZIP entry exceeds its declared size.");
    EXPECT_EQ(readFile(content / "first.html"), "<html>");
    std::string partial = readFile(content / "story.html");
    EXPECT_LT(partial.size(), story.size());
    EXPECT_EQ(partial, story.substr(0, partial.size()));
}

TEST_F(CopyPackageTest, DeclaredSizesMayTotalExactlyEightGigabytes) {
    // The entry passes the limit and is extracted, and only then found short.
    EXPECT_EQ(extract({zipFile("a.txt", "x"),
                       ZipEntry{.name = "big.bin", .content = "x", .declaredSize = eightGb - 1}}),
              "A file in this package is incomplete.");
    EXPECT_EQ(filesUnder(content), (std::vector<std::string>{"a.txt", "big.bin"}));
}

TEST_F(CopyPackageTest, EntryCountLimitCountsEveryListedEntry) {
    std::vector<ZipEntry> entries = {zipStoredFile("index.html", "<html>")};
    for (int i = 1; i < 20000; ++i) {
        entries.push_back(i % 2 ? test::zipDirectory("folder" + std::to_string(i) + "/")
                                : zipStoredFile("__MACOSX/._" + std::to_string(i), ""));
    }
    EXPECT_EQ(extract(entries), "");
    EXPECT_EQ(filesUnder(content), std::vector<std::string>{"index.html"});

    fs::remove_all(content);
    fs::create_directories(content);
    entries.push_back(test::zipDirectory("one-more/"));
    EXPECT_EQ(extract(entries), "This package contains too many files.");
    EXPECT_TRUE(fs::is_empty(content));
}

// The count is taken from the end records before the ZIP reader walks the directory, so a
// directory of millions of entries is refused without being read: end records that claim more
// entries than the archive holds are refused the same way, where the ZIP reader alone would
// call the archive inconsistent.
TEST_F(CopyPackageTest, EntryCountFromTheEndRecordsIsCheckedFirst) {
    const std::vector<ZipEntry> one = {zipStoredFile("index.html", "<html>")};
    const struct {
        const char* name;
        test::ZipEnd end;
        const char* expected;
    } cases[] = {
        {"as written", {}, ""},
        {"as written, ZIP64", {.zip64 = true}, ""},
        {"claims 20,000", {.claimedEntries = 20000}, nullptr},
        {"claims 20,001", {.claimedEntries = 20001}, "This package contains too many files."},
        {"claims 16 million, ZIP64",
         {.claimedEntries = 16000000},
         "This package contains too many files."},
        {"claims 65,534 in the plain record",
         {.claimedEntries = 0xffff - 1},
         "This package contains too many files."},
    };
    for (const auto& c : cases) {
        fs::remove_all(content);
        fs::create_directories(content);
        test::writeZip(picked("keepsake.zip"), one, c.end);
        const std::string failure = copy({picked("keepsake.zip")});
        if (c.expected == nullptr) {
            // Within the limit: the ZIP reader finds the directory shorter than claimed.
            EXPECT_NE(failure, "") << c.name;
            EXPECT_NE(failure, "This package contains too many files.") << c.name;
        } else {
            EXPECT_EQ(failure, c.expected) << c.name;
        }
    }
}

// Copies `picked` into a content folder on a 100 MiB file system of its own (a tmpfs in a mount
// namespace of a child process) and returns the failure and the files copied; nothing when this
// user cannot make one.
std::optional<std::pair<std::string, std::vector<std::string>>> copyOntoASmallDisk(
    const fs::path& disk, const std::vector<std::string>& picked) {
    fs::create_directories(disk);
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=100m") != 0) {
            _exit(77);
        }
        fs::create_directories(disk / "content");
        std::string text = outcome([&] { copyPackage(picked, disk / "content"); });
        for (const std::string& file : filesUnder(disk / "content")) text += "\n" + file;
        const bool written = write(out[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    std::pair<std::string, std::vector<std::string>> result;
    std::size_t line = text.find('\n');
    result.first = text.substr(0, line);
    while (line != std::string::npos) {
        std::size_t next = text.find('\n', line + 1);
        result.second.push_back(text.substr(line + 1, next - line - 1));
        line = next;
    }
    return result;
}

// Before a byte is written, the file system must have room for what the download declares and
// 64 MiB more: on 100 MiB, 40 MiB is refused and 20 MiB goes on (to the size check of the
// entry, whose content is shorter than declared, or to a copy of the sparse file).
TEST_F(CopyPackageTest, ADownloadTheDiskHasNoRoomForIsRefusedBeforeItIsWritten) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    auto zipDeclaring = [&](std::uint64_t size) {
        ZipEntry entry = zipStoredFile("video.mp4", "short");
        entry.declaredSize = size;
        const fs::path zip = picked(std::to_string(size) + ".zip");
        test::writeZip(zip, {zipStoredFile("index.html", "<html>"), entry});
        return std::vector<std::string>{zip.string()};
    };
    auto sparseFile = [&](std::uint64_t size) {
        const fs::path file = picked(std::to_string(size) + ".mp4");
        writeFile(file, "");
        fs::resize_file(file, size);
        return std::vector<std::string>{file.string()};
    };
    // The keepsake's own size, and the room kept beside it apart.
    const std::string refusal =
        "There isn't enough free space on this device for this keepsake. It needs 41.9 MB, "
        "and the Reader keeps 67.1 MB free on the device; ";
    const std::string ending = " is free. Your saved keepsakes are unchanged.";
    for (const auto& [name, picked] :
         {std::pair{"ZIP of 40 MiB", zipDeclaring(40 * mebibyte)},
          std::pair{"separate file of 40 MiB", sparseFile(40 * mebibyte)}}) {
        auto result = copyOntoASmallDisk(dir / "disk", picked);
        if (!result) GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_TRUE(result->first.starts_with(refusal) && result->first.ends_with(ending))
            << name << ": " << result->first;
        EXPECT_TRUE(result->second.empty()) << name;
    }

    auto zip = copyOntoASmallDisk(dir / "disk", zipDeclaring(20 * mebibyte));
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->first.find("free space"), std::string::npos) << zip->first;
    EXPECT_NE(zip->first, "");
    auto separate = copyOntoASmallDisk(dir / "disk", sparseFile(20 * mebibyte));
    ASSERT_TRUE(separate);
    EXPECT_EQ(separate->first, "");
    EXPECT_EQ(separate->second, std::vector<std::string>{"20971520.mp4"});
}

TEST_F(CopyPackageTest, LinkModeCountsOnlyFromUnixAndWithATarget) {
    ZipEntry fromDos = test::zipSymlink("dos.txt", "not a link");
    fromDos.hostSystem = 0;
    EXPECT_EQ(extract({fromDos, test::zipSymlink("empty-link", "")}), "");
    EXPECT_EQ(filesUnder(content), (std::vector<std::string>{"dos.txt", "empty-link"}));
    EXPECT_EQ(readFile(content / "dos.txt"), "not a link");
}

TEST_F(CopyPackageTest, EmptyAndNonZipArchives) {
    EXPECT_EQ(extract({}), "");
    EXPECT_TRUE(fs::is_empty(content));

    writeFile(picked("notes.zip"), "these are notes, not a ZIP");
    std::string result = copy({picked("notes.zip")});
    EXPECT_EQ(result, "platform: Cannot open the ZIP \"" + picked("notes.zip").string() +
                          "\": Not a zip archive");
}

TEST_F(CopyPackageTest, DamagedOrUnreadableEntriesAreReportedWithTheirName) {
    std::string story = sampleText(100000);
    std::string deflated = test::rawDeflate(story);
    struct Case {
        ZipEntry entry;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {ZipEntry{.name = "cut.html", .content = story, .data = deflated.substr(0, 200)},
         "Compressed data ends early"},
        {ZipEntry{.name = "noise.html", .content = story, .data = std::string(64, '\xff')},
         "Compressed data invalid"},
        {ZipEntry{.name = "locked.html", .content = story, .flags = 1}, "encrypted"},
        {ZipEntry{.name = "odd.html", .content = story, .method = 97, .data = story},
         "Compression method not supported"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.entry.name);
        std::string result = extract({test.entry});
        EXPECT_TRUE(result.starts_with("platform: Cannot read \"" + test.entry.name +
                                       "\" in the ZIP \"" + picked("keepsake.zip").string()))
            << result;
        EXPECT_NE(result.find(test.reason), std::string::npos) << result;
    }
}

// bzip2 goes through the ZIP reader's own decompression and its own checks.
TEST_F(CopyPackageTest, OtherMethodsKeepTheSizeAndIntegrityRules) {
    if (!zip_compression_method_supported(ZIP_CM_BZIP2, 0)) GTEST_SKIP() << "no bzip2";
    // "hello keepsake\n" compressed by bzip2.
    const std::string compressed(
        "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\xb2\xab\x07\x45\x00\x00\x03\xd1\x80\x00"
        "\x10\x40\x00\x22\x4c\xc8\x00\x20\x00\x31\x00\x30\x20\x68\x7a\x82\x38\x62\xac\x16"
        "\xb4\x77\x8b\xb9\x22\x9c\x28\x48\x59\x55\x83\xa2\x80",
        53);
    const std::string plain = "hello keepsake\n";
    auto entry = [&](ZipEntry changes) {
        changes.name = "a.txt";
        changes.content = plain;
        changes.method = ZIP_CM_BZIP2;
        changes.data = compressed;
        return changes;
    };
    EXPECT_EQ(extract({entry({})}), "");
    EXPECT_EQ(readFile(content / "a.txt"), plain);

    struct Case {
        ZipEntry entry;
        std::string message;
    };
    const std::vector<Case> cases = {
        {entry({.crc = 7}), "A file in this ZIP failed its integrity check."},
        {entry({.declaredSize = plain.size() - 1}), "A ZIP entry exceeds its declared size."},
        {entry({.declaredSize = plain.size() + 1}), "A file in this package is incomplete."},
    };
    for (const Case& test : cases) {
        fs::remove_all(content);
        fs::create_directories(content);
        EXPECT_EQ(extract({test.entry}), test.message);
    }
}

// Entries are extracted several at a time, yet the result is the one of extracting them one
// by one: the first failing entry in directory order decides, however long it takes against
// the failures after it, and nothing is still written once the call has returned.
TEST_F(CopyPackageTest, FirstFailingEntryInDirectoryOrderDecidesTheOutcome) {
    // Slow to inflate and check next to the small entries that follow it.
    const std::string slow = sampleText(6 * 1048576);
    const std::string integrity = "A file in this ZIP failed its integrity check.";
    const std::string incomplete = "A file in this package is incomplete.";
    const std::string exceeds = "A ZIP entry exceeds its declared size.";
    const std::string unsafe = "This package contains an unsafe file path.";
    const std::string duplicate = "This package has duplicate file names.";
    struct Case {
        std::string what;
        std::vector<ZipEntry> entries;
        std::string message;
    };
    auto small = [](std::string name) { return zipFile(std::move(name), "<p>small</p>"); };
    const std::vector<Case> cases = {
        {"slow wrong CRC before a small one that grows",
         {ZipEntry{.name = "slow.html", .content = slow, .crc = 1}, small("a.html"),
          ZipEntry{.name = "b.html", .content = slow.substr(0, 5000), .declaredSize = 10}},
         integrity},
        {"slow short entry before an unsafe name",
         {ZipEntry{.name = "slow.html", .content = slow, .declaredSize = slow.size() + 1},
          small("a.html"), small("../evil.html")},
         incomplete},
        {"slow good entry, then a duplicate",
         {zipFile("slow.html", slow), small("a.html"), small("A.html")},
         duplicate},
        {"slow good entry, then one that grows, then a wrong CRC",
         {zipFile("slow.html", slow), small("a.html"),
          ZipEntry{.name = "b.html", .content = slow.substr(0, 5000), .declaredSize = 10},
          ZipEntry{.name = "c.html", .content = "c", .crc = 3}},
         exceeds},
        {"slow growing entry before slow and small wrong CRCs",
         {ZipEntry{.name = "slow.html", .content = slow, .declaredSize = slow.size() - 1},
          ZipEntry{.name = "slow2.html", .content = slow, .crc = 2},
          ZipEntry{.name = "c.html", .content = "c", .crc = 3}, small("./unsafe.html")},
         exceeds},
        {"slow good entries, then an unsafe name",
         {zipFile("slow.html", slow), zipFile("slow2.html", slow), small("/abs.html")},
         unsafe},
    };
    std::size_t filesBefore = openFileCount();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(content);
        fs::create_directories(content);
        EXPECT_EQ(extract(test.entries), test.message);
        // Every worker has ended and closed what it wrote.
        EXPECT_EQ(openFileCount(), filesBefore);
        expectNothingOutsideContent();
    }
    // A good entry before the failing one is whole.
    EXPECT_EQ(readFile(content / "slow.html"), slow);
}

TEST_F(CopyPackageTest, ManyEntriesOfMixedSizesAreEachExtractedWhole) {
    std::vector<ZipEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        std::string name = "folder" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin";
        // Sizes from empty to past every buffer, each content unlike the others.
        std::string data = sampleText(static_cast<std::size_t>(i % 5) * 150000 + i * 13);
        for (std::size_t at = 0; at < data.size(); at += 997)
            data[at] = static_cast<char>('A' + i % 26);
        entries.push_back(i % 3 == 0 ? zipStoredFile(name, data) : zipFile(name, data));
        names.push_back(name);
    }
    EXPECT_EQ(extract(entries), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(filesUnder(content), names);
    for (const ZipEntry& entry : entries) {
        EXPECT_EQ(readFile(content / entry.name), entry.content) << entry.name;
    }
}

// Where each entry's data lie is read from the central directory beside the ZIP reader and
// checked against it, so that workers read them straight from the file; entries of other
// methods or encrypted ones are left to the ZIP reader, as is a place that is wrong.
TEST(ZipEntryData, StoredAndDeflatedEntriesAreReadStraightFromTheFile) {
    test::TemporaryDirectory dir;
    const std::string text = sampleText(300000);
    test::writeZip(dir / "a.zip",
                   {zipStoredFile("stored.txt", text), test::zipDirectory("folder/"),
                    zipFile("deflated.txt", text),
                    ZipEntry{.name = "zip64.txt", .content = text, .zip64 = true},
                    ZipEntry{.name = "locked.txt", .content = text, .flags = 1},
                    ZipEntry{.name = "odd.txt", .content = text, .method = 97, .data = text},
                    zipStoredFile("empty.txt", "")});
    ZipReader zip(dir / "a.zip");
    DirectZipData direct(dir / "a.zip");
    auto contentOf = [&](const ZipEntryData& data) {
        std::string read;
        const bool whole = direct.read(data, [&](std::string_view block) {
            read.append(block);
            return true;
        });
        return whole ? read : "(not as the directory says)";
    };
    const struct {
        std::int64_t index;
        bool placed;
        bool deflated;
        std::string content;
    } cases[] = {{0, true, false, text}, {2, true, true, text}, {3, true, true, text},
                 {4, false, false, ""},  {5, false, false, ""}, {6, true, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::optional<ZipEntryData> data = zip.dataOf(c.index);
        ASSERT_EQ(data.has_value(), c.placed);
        if (!data) continue;
        EXPECT_EQ(data->deflated, c.deflated);
        EXPECT_EQ(contentOf(*data), c.content);
    }
    // Asked again, or out of order: the ZIP reader reads it.
    EXPECT_FALSE(zip.dataOf(2));

    ZipEntryData wrong = *ZipReader(dir / "a.zip").dataOf(0);
    wrong.headerOffset += 1;
    EXPECT_EQ(contentOf(wrong), "(not as the directory says)") << "no local header there";
    wrong.headerOffset -= 1;
    wrong.compressedSize = fs::file_size(dir / "a.zip");
    EXPECT_EQ(contentOf(wrong), "(not as the directory says)") << "data past the file's end";

    // A file cut short once it is open is read as far as it goes, and no further.
    const ZipEntryData deflated = *ZipReader(dir / "a.zip").dataOf(2);
    fs::resize_file(dir / "a.zip", deflated.headerOffset + 100);
    EXPECT_EQ(contentOf(deflated), "(not as the directory says)") << "a file cut short";
}

// An entry whose local header is not as the central directory leads one to expect is read by
// the ZIP reader, as if it were not read straight from the file: whole where the ZIP reader can
// read it, and otherwise with its failure, after the entries before it.
TEST_F(CopyPackageTest, AnEntryWithAnOddLocalHeaderIsReadByTheZipReader) {
    const std::string text = sampleText(100000);
    const std::string bytes = test::zipArchive({zipFile("a.txt", text), zipFile("b.txt", text)});
    const std::size_t second = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);

    std::string noSignature = bytes;
    noSignature[second + 3] = '\x05';
    writeFile(picked("keepsake.zip"), noSignature);
    EXPECT_EQ(copy({picked("keepsake.zip")}), "") << "the ZIP reader reads no signature there";
    EXPECT_EQ(readFile(content / "b.txt"), text);

    fs::remove_all(content);
    fs::create_directories(content);
    std::string longName = bytes;
    longName[second + 26] = longName[second + 27] = '\xff';
    writeFile(picked("keepsake.zip"), longName);
    const std::string result = copy({picked("keepsake.zip")});
    EXPECT_TRUE(result.starts_with("platform: Cannot read \"b.txt\" in the ZIP")) << result;
    EXPECT_EQ(readFile(content / "a.txt"), text);
}

// Entries large enough to be written on a thread of their own, and taken before the smaller
// ones, keep every rule, and the first failing entry in directory order still decides.
TEST_F(CopyPackageTest, LargeEntriesKeepEveryRuleAndTheDirectoryOrder) {
    constexpr std::uint64_t size = 20 * 1048576;
    const ZipEntry large = test::zipZeros("large.bin", size);
    auto changed = [&](ZipEntry entry, std::optional<std::uint64_t> declared,
                       std::optional<std::uint32_t> crc) {
        if (declared) entry.declaredSize = declared;
        if (crc) entry.crc = crc;
        return entry;
    };
    const std::string exceeds = "A ZIP entry exceeds its declared size.";
    const std::string incomplete = "A file in this package is incomplete.";
    const std::string integrity = "A file in this ZIP failed its integrity check.";
    const ZipEntry grows{.name = "a.html", .content = "<p>grows</p>", .declaredSize = 3};
    const struct {
        std::string what;
        std::vector<ZipEntry> entries;
        std::string message;
    } cases[] = {
        {"whole", {zipFile("a.html", "<p>"), large}, ""},
        {"grows", {changed(large, size - 1, {})}, exceeds},
        {"short", {changed(large, size + 1, {})}, incomplete},
        {"wrong CRC", {changed(large, {}, 1)}, integrity},
        {"a small entry before it fails first", {grows, changed(large, {}, 1)}, exceeds},
        {"it fails before a small entry", {changed(large, {}, 1), grows}, integrity},
        {"it fails before an unsafe name",
         {changed(large, size + 1, {}), zipFile("../a", "")},
         incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(content);
        fs::create_directories(content);
        EXPECT_EQ(extract(c.entries), c.message);
    }
    extract({zipFile("a.html", "<p>"), large});
    EXPECT_EQ(readFile(content / "large.bin"), std::string(size, '\0'));

    // A full block passes the size and a short last one would fit after it: the file keeps the
    // blocks before the one refused, and nothing after.
    fs::remove_all(content);
    fs::create_directories(content);
    ZipEntry ragged = test::zipZeros("ragged.bin", size + 1000);
    ragged.declaredSize = size - 100;
    EXPECT_EQ(extract({ragged}), exceeds);
    EXPECT_EQ(fs::file_size(content / "ragged.bin"), size - ZipReader::blockSize);
}

// A file and a folder of the same name fail as they would one entry after the other: the
// second cannot be made where the first is.
TEST_F(CopyPackageTest, AFileAndAFolderOfTheSameNameFailInDirectoryOrder) {
    EXPECT_NE(
        extract({zipFile("a", "file"), zipFile("a/b.txt", "beneath")})
            .find("Cannot create the folder \"" + (content / "a").string() + "\": Not a directory"),
        std::string::npos);
    EXPECT_EQ(readFile(content / "a"), "file");
    fs::remove_all(content);
    fs::create_directories(content);
    EXPECT_NE(extract({zipFile("a/b.txt", "beneath"), zipFile("a", "file")})
                  .find("Cannot create \"" + (content / "a").string() + "\": Is a directory"),
              std::string::npos);
    EXPECT_EQ(readFile(content / "a/b.txt"), "beneath");
}

// --- Progress ---

// The copy tells its progress as it starts, then no more than once a tenth of a second,
// whether it extracts a ZIP on several threads or copies separate files.
TEST_F(CopyPackageTest, ProgressIsToldAtTheStartThenAtMostEveryTenthOfASecond) {
    constexpr std::uint64_t mib = 1048576;
    std::vector<ZipEntry> entries{zipFile("index.html", "<p>")};
    // 3 GiB of zeros: a fast disk takes a gigabyte in less than the tenth of a second between
    // two reports.
    entries = test::withZeroFiles(std::move(entries), 48);
    test::writeZip(picked("big.zip"), entries);
    writeFile(picked("index.html"), "<p>");
    writeFile(picked("film.mp4"), "");
    fs::resize_file(picked("film.mp4"), 256 * mib);

    const struct {
        const char* name;
        std::vector<fs::path> download;
        std::uint64_t total;
        std::size_t fewestCalls;
    } cases[] = {
        {"a ZIP", {picked("big.zip")}, 3072 * mib + 3, 2},
        {"separate files", {picked("index.html"), picked("film.mp4")}, 256 * mib + 3, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(content);
        fs::create_directories(content);
        std::vector<std::pair<std::chrono::steady_clock::time_point, CopyProgress>> told;
        std::vector<std::string> strings;
        for (const fs::path& path : c.download) strings.push_back(path.string());
        const test::OnOneProcessor oneProcessor;
        copyPackage(strings, content, [&](CopyProgress progress) {
            told.emplace_back(std::chrono::steady_clock::now(), progress);
        });

        ASSERT_GE(told.size(), c.fewestCalls) << c.name;
        EXPECT_EQ(told.front().second, (CopyProgress{0, c.total})) << c.name;
        for (std::size_t i = 1; i < told.size(); ++i) {
            EXPECT_GE(told[i].first - told[i - 1].first, copyProgressInterval) << c.name;
            EXPECT_GE(told[i].second.written, told[i - 1].second.written) << c.name;
            EXPECT_LE(told[i].second.written, c.total) << c.name;
            EXPECT_EQ(told[i].second.total, c.total) << c.name;
        }
    }
}

}  // namespace
}  // namespace quorvane
