/*
 * Holds safeRelativePath to two outcomes: a path returned with single forward slashes between its
 * segments, or a FormatFailure that gives the user one fixed message. Dots matter only as a whole
 * segment: "." and ".." are refused, while "..." and "a..b" pass unchanged.
 */
#include "files/safe_relative_path.h"

#include <gtest/gtest.h>

#include "common/failures.h"
#include "library/reader_import_message.h"

namespace quorvane {
namespace {

TEST(SafeRelativePath, NormalisesSeparatorsAndEmptySegments) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b.js", "a/b.js"},
        {"a//b/", "a/b"},
        {"", ""},
        {"...", "..."},
        {".a", ".a"},
        {"a..b", "a..b"},
        {"dir\\index.html", "dir/index.html"},
        {"a/ b /c", "a/ b /c"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(safeRelativePath(path), expected) << path;
    }
}

TEST(SafeRelativePath, RefusesPathsThatCouldLeaveTheirFolder) {
    // A leading separator of either kind is refused, though empty segments further on are merely
    // dropped: "/a" fails where "a//b/" gives "a/b". The explicit length 3 keeps the NUL, at which
    // the string would otherwise end as "a".
    const std::string cases[] = {"./a",
                                 "a/./b",
                                 "../a",
                                 "a/..",
                                 "/a",
                                 "\\a",
                                 "//x",
                                 "C:/a",
                                 "a:b",
                                 "a\\..\\b",
                                 std::string("a\0b", 3),
                                 ".",
                                 "..",
                                 "a/."};
    for (const std::string& path : cases) {
        try {
            // A path accepted by mistake is recorded without ending the loop, so the remaining
            // cases still run.
            safeRelativePath(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const FormatFailure&) {
            EXPECT_EQ(readerImportMessage(std::current_exception()),
                      "This package contains an unsafe file path.");
        }
    }
}

}  // namespace
}  // namespace quorvane
