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

TEST_F(KeepsakeTool, ImportsTheSampleKeepsake) {
    test::ProgramRun run = keepsakeTool({"import", root.string(), SAMPLE_KEEPSAKE});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string id = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(run.out, id + "\n");
    EXPECT_EQ(test::listNames(root), std::vector<std::string>{id});

    test::ProgramRun list = keepsakeTool({"list", root.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(id + "\tindex.html\n"), std::string::npos) << list.out;
}

TEST_F(KeepsakeTool, ImportRefusalShowsTheScreensMessage) {
    writeFile(dir / "photo.jpg", "jpg");
    test::ProgramRun empty = keepsakeTool({"import", root.string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Choose a keepsake file.\n");

    writeFile(dir / "index.html", "<script src=js/player.js></script><script src='js/player.js'>");
    writeFile(dir / "story.plumex", R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    test::ProgramRun missing = keepsakeTool(
        {"import", root.string(), (dir / "index.html").string(), (dir / "story.plumex").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(
        missing.err,
        "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, or "
        "select the HTML and this file together. Your saved keepsakes are unchanged.\n");
    EXPECT_TRUE(test::listNames(root).empty());
}

TEST_F(KeepsakeTool, WrongArgumentsPrintUsage) {
    test::ProgramRun run = keepsakeTool({"remove", root.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("usage:")) << run.err;
}

}  // namespace
}  // namespace quorvane
