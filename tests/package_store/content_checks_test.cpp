/*
 * Tests the record of a keepsake's files, which holds a path, a size and a CRC for each of them.
 * The first test takes a list to JSON text and back, the second feeds the parser text it must
 * refuse, and the third goes through the file on disk. Refusal means a FormatFailure, whereas a
 * missing file is an ordinary empty answer.
 */
#include "package_store/content_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/failures.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

// Every path a keepsake's file can have comes back as it went in, names that are not UTF-8 text
// and control characters included, sorted by path.
TEST(ContentChecks, ComeBackAsWritten) {
    // The values sit at the edges: the largest 32-bit CRC, a size of zero, and one of 5000000000,
    // which does not fit in 32 bits. The byte \xe9 before a dot is not valid UTF-8. The third path
    // is split into two literals because `c` is a hex digit and would be read as part of the \x8f
    // escape.
    const ContentChecks checks = {
        {"z/last.js", 7, 0xffffffffu},
        {"Our\nStory\xe9.js", 0, 0},
        {"media/\xe2\x80\x8f" "clip.mp4", 5000000000ull, 0x1234abcdu},
    };
    const ContentChecks read = parseContentChecks(contentChecksJson(checks));
    EXPECT_EQ(read, sortedChecks(checks));
    // Second as written, first as read: paths sort by byte, and `O` comes before `m` and `z`.
    EXPECT_EQ(read.front().path, "Our\nStory\xe9.js");
}

// Anything but what the Reader writes is refused, never half taken.
TEST(ContentChecks, RefuseWhatTheReaderNeverWrites) {
    const std::string file = R"({"path":"a.js","size":1,"crc32":"0000000a"})";
    // From "no path" to "a CRC as a number" a single field of an otherwise good entry is spoiled.
    // The number 10 is the value of "0000000a", so there the form is refused and not the value.
    const std::pair<const char*, std::string> refused[] = {
        {"not JSON", "{"},
        {"a list", "[]"},
        {"no version", R"({"files":[]})"},
        {"a later version", R"({"version":2,"files":[]})"},
        {"files not a list", R"({"version":1,"files":{}})"},
        {"a file not an object", R"({"version":1,"files":[1]})"},
        {"no path", R"({"version":1,"files":[{"size":1,"crc32":"0000000a"}]})"},
        {"a path out", R"({"version":1,"files":[{"path":"../a.js","size":1,"crc32":"0000000a"}]})"},
        {"an absolute path",
         R"({"version":1,"files":[{"path":"/etc/passwd","size":1,"crc32":"0000000a"}]})"},
        {"an empty path", R"({"version":1,"files":[{"path":"","size":1,"crc32":"0000000a"}]})"},
        {"a backslash", R"({"version":1,"files":[{"path":"a\\b.js","size":1,"crc32":"0000000a"}]})"},
        {"bad hex bytes", R"({"version":1,"files":[{"path-bytes":"6g","size":1,"crc32":"0000000a"}]})"},
        {"a negative size", R"({"version":1,"files":[{"path":"a.js","size":-1,"crc32":"0000000a"}]})"},
        {"a fractional size", R"({"version":1,"files":[{"path":"a.js","size":1.5,"crc32":"0000000a"}]})"},
        {"a short CRC", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":"a"}]})"},
        {"a CRC not hex", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":"0000000g"}]})"},
        {"a CRC as a number", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":10}]})"},
        {"a file twice", R"({"version":1,"files":[)" + file + "," + file + "]}"},
    };
    // The same entry on its own is accepted, so the last row is refused for the repetition alone.
    EXPECT_EQ(parseContentChecks(R"({"version":1,"files":[)" + file + "]}").size(), 1u);
    for (const auto& [name, text] : refused) {
        // The row's name tells which case failed, and EXPECT lets the remaining rows run.
        EXPECT_THROW(parseContentChecks(text), FormatFailure) << name;
    }
}

// A keepsake without the file has no checks; one whose file is a link, a folder or larger than
// any the Reader writes is refused before a byte of it is parsed.
TEST(ContentChecks, ReadOnlyFromARegularFileOfBoundedSize) {
    test::TemporaryDirectory dir;
    const std::filesystem::path keepsake = dir / "keepsake";
    std::filesystem::create_directories(keepsake);
    EXPECT_EQ(readContentChecks(keepsake), std::nullopt);

    const ContentChecks checks = {{"index.html", 3, 42}};
    writeContentChecks(keepsake, checks);
    EXPECT_EQ(readContentChecks(keepsake), checks);
    struct stat status {};
    ASSERT_EQ(::stat((keepsake / contentChecksName).c_str(), &status), 0);
    // The mask drops the file type bits; what is left must be reading and writing for the owner
    // only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::filesystem::path file = keepsake / contentChecksName;
    // The link leads to a file that was read without complaint a moment ago, so only its being a
    // link can cause the refusal.
    std::filesystem::rename(file, dir / "elsewhere.json");
    std::filesystem::create_symlink(dir / "elsewhere.json", file);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "a link";
    // Removes the link and not the file it leads to, which frees the name for the folder.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "a folder";
    std::filesystem::remove(file);
    test::writeFile(file, contentChecksJson(checks));
    // Grows the valid file with zero bytes to one byte past the limit.
    std::filesystem::resize_file(file, contentChecksLimit + 1);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "too large";
}

}  // namespace
}  // namespace quorvane
