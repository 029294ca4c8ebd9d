#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvane {
namespace {

using test::writeFile;

test::ProgramRun keepsakeTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KEEPSAKE_TOOL);
    return test::runProgram(arguments);
}

class KeepsakeTool : public testing::Test {
protected:
    void store(const std::string& id, const std::string& documents) {
        writeFile(root / id / "package.json",
                  R"({"version":1,"title":"t","documents":[)" + documents + "]}");
    }

    test::TemporaryDirectory dir;
    std::filesystem::path root = dir / "library" / "keepsakes";
};

TEST_F(KeepsakeTool, ListPrintsOneRowPerDocumentInListingOrder) {
    store("aaa", R"("index.html","media/b.mp4")");
    store("bbb", R"("story.html")");
    store(".import-ccc", R"("hidden.html")");
    std::string expected;
    for (const std::string& id : test::listNames(root)) {
        if (id == "aaa") expected += "aaa\tindex.html\naaa\tmedia/b.mp4\n";
        if (id == "bbb") expected += "bbb\tstory.html\n";
    }
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

TEST_F(KeepsakeTool, ListCreatesAMissingRoot) {
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(root));
}

TEST_F(KeepsakeTool, ListFailureShowsTheScreensMessage) {
    writeFile(root / "bad" / "package.json", "[1,");
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("parse error")) << run.err;
}

TEST_F(KeepsakeTool, RemovePrintsTheRemainingDocumentsThenTheWholeKeepsake) {
    store("aaa", R"("a.html","b.html","c.html")");
    test::ProgramRun first = keepsakeTool({"remove", root.string(), "aaa", "b.html"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "a.html\nc.html\n");
    keepsakeTool({"remove", root.string(), "aaa", "a.html"});
    test::ProgramRun last = keepsakeTool({"remove", root.string(), "aaa", "c.html"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(last.out, "removed keepsake\n");
    EXPECT_FALSE(std::filesystem::exists(root / "aaa"));
}

TEST_F(KeepsakeTool, RemoveOfAnUnlistedDocumentFails) {
    store("aaa", R"("a.html")");
    test::ProgramRun run = keepsakeTool({"remove", root.string(), "aaa", "zzz.html"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Invalid argument (document): Unknown keepsake: \"zzz.html\"\n");
    EXPECT_TRUE(std::filesystem::exists(root / "aaa" / "package.json"));
}

TEST_F(KeepsakeTool, WrongArgumentsPrintUsage) {
    test::ProgramRun run = keepsakeTool({"remove", root.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("usage:")) << run.err;
}

}  // namespace
}  // namespace quorvane
