#include "keepsake/content_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

// Every path a keepsake's file can have comes back as it went in, names that are not UTF-8 text
// and control characters included, sorted by path.
TEST(ContentChecks, ComeBackAsWritten) {
    const ContentChecks checks = {
        {"z/last.js", 7, 0xffffffffu},
        {"Our\nStory\xe9.js", 0, 0},
        {"media/\xe2\x80\x8f"
         "clip.mp4",
         5000000000ull, 0x1234abcdu},
    };
    const ContentChecks read = parseContentChecks(contentChecksJson(checks));
    EXPECT_EQ(read, sortedChecks(checks));
    EXPECT_EQ(read.front().path, "Our\nStory\xe9.js");
}

// The text is the JSON library's own, byte for byte: files written before read the same, and
// the library writes back what it reads.
TEST(ContentChecks, AreWrittenAsTheJsonLibraryWritesThem) {
    const ContentChecks checks = {
        {"a.js", 3, 10},
        {"Our \"Story\"\\\n\x01\x7f.html", 0, 0xffffffffu},
        {"caf\xe9.png", 5000000000ull, 1},
        {"media/\xe2\x80\x8f"
         "clip.mp4",
         7, 0x1234abcdu},
    };
    const std::string text = contentChecksJson(checks);
    EXPECT_EQ(text, R"({"version":1,"files":[{"path":"a.js","size":3,"crc32":"0000000a"},)"
                    R"({"path":"Our \"Story\"\\\n\u0001)"
                    "\x7f"
                    R"(.html","size":0,"crc32":"ffffffff"},)"
                    R"({"path-bytes":"636166e92e706e67","size":5000000000,"crc32":"00000001"},)"
                    R"({"path":"media/)"
                    "\xe2\x80\x8f"
                    R"(clip.mp4","size":7,"crc32":"1234abcd"}]})");
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
    EXPECT_EQ(contentChecksJson({}), R"({"version":1,"files":[]})");
}

// Anything but what the Reader writes is refused, never half taken.
TEST(ContentChecks, RefuseWhatTheReaderNeverWrites) {
    const std::string file = R"({"path":"a.js","size":1,"crc32":"0000000a"})";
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
        {"a backslash",
         R"({"version":1,"files":[{"path":"a\\b.js","size":1,"crc32":"0000000a"}]})"},
        {"bad hex bytes",
         R"({"version":1,"files":[{"path-bytes":"6g","size":1,"crc32":"0000000a"}]})"},
        {"a negative size",
         R"({"version":1,"files":[{"path":"a.js","size":-1,"crc32":"0000000a"}]})"},
        {"a fractional size",
         R"({"version":1,"files":[{"path":"a.js","size":1.5,"crc32":"0000000a"}]})"},
        {"a short CRC", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":"a"}]})"},
        {"a CRC not hex", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":"0000000g"}]})"},
        {"a CRC as a number", R"({"version":1,"files":[{"path":"a.js","size":1,"crc32":10}]})"},
        {"a file twice", R"({"version":1,"files":[)" + file + "," + file + "]}"},
        {"a field twice",
         R"({"version":1,"files":[{"path":"a.js","path":"b.js","size":1,"crc32":"0000000a"}]})"},
        {"the files twice", R"({"version":1,"files":[],"files":[]})"},
        {"a fractional version", R"({"version":1.0,"files":[]})"},
        {"no files", R"({"version":1})"},
        {"more after the object", R"({"version":1,"files":[]} {})"},
    };
    EXPECT_EQ(parseContentChecks(R"({"version":1,"files":[)" + file + "]}").size(), 1u);
    for (const auto& [name, text] : refused) {
        EXPECT_THROW(parseContentChecks(text), FormatFailure) << name;
    }
}

// The user's words for the FormatFailure that parsing `text` raises, or "" when it parses.
std::string refusal(std::string_view text) {
    try {
        parseContentChecks(text);
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    }
    return "";
}

// A checks file of `files` files named `path` and a number, ending with `after`.
std::string checksWith(std::size_t files, const std::string& path = "f",
                       std::string_view after = "]}") {
    std::string text = R"({"version":1,"files":[)";
    for (std::size_t i = 0; i < files; ++i) {
        if (i > 0) text += ',';
        text += R"({"path":")" + path + std::to_string(i) + R"(","size":1,"crc32":"0000000a"})";
    }
    return text.append(after);
}

// The checks are read with the import's own limits, and the read stops at the first file past
// them: what follows, even text that is not JSON, is never looked at.
TEST(ContentChecks, StopAtTheFirstFilePastTheImportsLimits) {
    const std::string prefix = "The kept checks of this keepsake cannot be read: ";
    const std::string tooMany = prefix + "it lists more files than a keepsake can hold.";
    const std::string tooLong = prefix + "a file's path is too long.";
    EXPECT_EQ(parseContentChecks(checksWith(20000)).size(), 20000u);
    EXPECT_EQ(refusal(checksWith(20001)), tooMany);
    EXPECT_EQ(refusal(checksWith(20001, "f", ",not JSON at all")), tooMany);
    // So does a read from the disk, a block at a time.
    test::TemporaryDirectory dir;
    test::writeFile(dir / "keepsake" / contentChecksName, checksWith(200000, "f", "not JSON"));
    try {
        readContentChecks(dir / "keepsake");
        ADD_FAILURE() << "read";
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()), tooMany);
    }

    const std::string longest(4095 - 1, 'p');  // and the digit checksWith adds
    EXPECT_EQ(parseContentChecks(checksWith(1, longest)).front().path, longest + "0");
    EXPECT_EQ(refusal(checksWith(1, longest + "p")), tooLong);
    EXPECT_EQ(refusal(R"({"version":1,"files":[{"path-bytes":")" + std::string(8192, '6') +
                      R"(","size":1,"crc32":"0000000a"}]})"),
              tooLong);
    // A single string or number longer than any path is refused where it passes the bound,
    // before the parser holds the rest of it.
    const std::string endless(10'000'000, '1');
    EXPECT_EQ(refusal(R"({"version":1,"files":[{"path":")" + endless), tooLong);
    EXPECT_EQ(refusal(R"({"version":1,"files":[{"path":"a","size":)" + endless), tooLong);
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
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::filesystem::path file = keepsake / contentChecksName;
    std::filesystem::rename(file, dir / "elsewhere.json");
    std::filesystem::create_symlink(dir / "elsewhere.json", file);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "a link";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "a folder";
    std::filesystem::remove(file);
    test::writeFile(file, contentChecksJson(checks));
    std::filesystem::resize_file(file, contentChecksLimit + 1);
    EXPECT_THROW(readContentChecks(keepsake), FormatFailure) << "too large";
}

}  // namespace
}  // namespace quorvane
