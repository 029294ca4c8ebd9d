/*
 * Runs the tool's `bookmark` command as a separate process and checks its exit status, its output
 * and the bookmarks file it leaves in the keepsake. A call that is understood but refused still
 * exits 0 with {"ok":false}; text that is not JSON exits 1, and a wrong argument count exits 2.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class KeepsakeToolBookmark : public testing::Test {
protected:
    KeepsakeToolBookmark() { fs::create_directories(keepsake); }

    test::ProgramRun bookmark(const std::string& document, const std::string& arguments) {
        return test::runProgram(
            {KEEPSAKE_TOOL, "bookmark", keepsake.string(), document, arguments});
    }

    // Declared first because the two paths below are built from it, and members are initialised in
    // this order.
    test::TemporaryDirectory dir;
    fs::path keepsake = dir / "keepsake";
    fs::path bookmarksFile = keepsake / "reader-bookmarks.json";
};

// The key in the file is itself a JSON array written as a string, holding document and bookmark
// id. The unknown "x" is dropped on saving. The load runs in a new process, so its answer has to
// come from the disk.
TEST_F(KeepsakeToolBookmark, SavesAndLoadsAsThePageWould) {
    test::ProgramRun save = bookmark("histoire/été.html", R"(["save","b✓",{"pageId":"p3","x":1}])");
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.out, "{\"ok\":true}\n");
    EXPECT_EQ(test::readFile(bookmarksFile),
              R"({"[\"histoire/été.html\",\"b✓\"]":{"pageId":"p3"}})");

    test::ProgramRun load = bookmark("histoire/été.html", R"(["load","b✓"])");
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.out, "{\"ok\":true,\"bookmark\":{\"pageId\":\"p3\"}}\n");
    EXPECT_EQ(load.err, "");
    EXPECT_FALSE(fs::exists(keepsake / "reader-bookmarks.json.pending"));
}

// Both arguments are valid JSON: the first has an empty pageId, the second is an object instead of
// an array.
TEST_F(KeepsakeToolBookmark, RefusedCallPrintsTheResultAndSucceeds) {
    for (const char* arguments : {R"(["save","b1",{"pageId":""}])", R"({"action":"load"})"}) {
        test::ProgramRun run = bookmark("story.html", arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_EQ(run.out, "{\"ok\":false}\n") << arguments;
    }
    EXPECT_FALSE(fs::exists(bookmarksFile));
}

// The array breaks off after a comma. The message repeats the text as it was given.
TEST_F(KeepsakeToolBookmark, ArgumentsThatAreNotJsonFail) {
    test::ProgramRun run = bookmark("story.html", R"(["save","b1",)");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "The bookmark arguments are not valid JSON: [\"save\",\"b1\",\n");
    EXPECT_FALSE(fs::exists(bookmarksFile));
}

TEST_F(KeepsakeToolBookmark, MissingArgumentPrintsUsage) {
    test::ProgramRun run =
        test::runProgram({KEEPSAKE_TOOL, "bookmark", keepsake.string(), "story.html"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("usage:")) << run.err;
}

}  // namespace
}  // namespace quorvane
