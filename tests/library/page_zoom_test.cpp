/*
 * Checks how page zoom moves between its fixed percentages and how the level chosen for a keepsake
 * is kept in a JSON file. Levels go in through keep and forget, their writes reach the file while
 * the loop runs, and a test waits for the expected text before it reads the file again. Other
 * tests go the opposite way: they plant a file, read it and look at which levels survive. Each
 * test has its own file, in a folder that does not exist at the start.
 */
#include "library/page_zoom.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Each row gives a level with its neighbour in both directions. From 105, zooming in gives 110 and
// zooming out 100; from 10 both directions give 30, as no step lies below it.
TEST(ZoomSteps, GoOneBrowserStepInOrOutAndStopAtTheEnds) {
    const struct {
        int from;
        int in;
        int out;
    } cases[] = {
        {30, 50, 30},
        {50, 67, 30},
        {67, 80, 50},
        {80, 90, 67},
        {90, 100, 80},
        {100, 110, 90},
        {110, 125, 100},
        {125, 150, 110},
        {150, 175, 125},
        {175, 200, 150},
        {200, 250, 175},
        {250, 300, 200},
        {300, 300, 250},
        // Between steps and past the ends: to the nearer step in that direction.
        {105, 110, 100},
        {10, 30, 30},
        {400, 300, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoomedIn(c.from), c.in) << c.from;
        EXPECT_EQ(zoomedOut(c.from), c.out) << c.from;
    }
    EXPECT_EQ(zoomText(125), "125%");
    EXPECT_EQ(zoomText(30), "30%");
}

class PageZoomLevelsTest : public testing::Test {
protected:
    // The folder name is also the key the tests expect in the JSON. Nothing is created on disk
    // here, so levels can be kept for a keepsake whose folder does not exist.
    static KeepsakePackage keepsake(const std::string& folder) {
        return KeepsakePackage(dir() / "keepsakes" / folder, folder, {"index.html"});
    }
    // One directory, made at the first call and shared by the tests of a run, so the same folder
    // name means the same path in each of them.
    static const fs::path& dir() {
        static test::TemporaryDirectory folder;
        return folder.path();
    }

    // A file that is not there yet reads as empty text, so waiting can begin before the first
    // write.
    std::string stored() const { return fs::exists(file) ? test::readFile(file) : ""; }

    // Waits until the file holds `text`, and still holds it a moment later: no older write
    // comes after the newest.
    void waitForFile(const std::string& text) const {
        test::runLoopUntil([&] { return stored() == text; });
        // A fifth of a second, 200,000 microseconds. The loop keeps running meanwhile, so that a
        // late write would land and be noticed.
        const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
        test::runLoopUntil([&] { return g_get_monotonic_time() >= until; });
        EXPECT_EQ(stored(), text);
    }

    test::TemporaryDirectory support;
    // Built from `support`, which therefore has to be declared before it.
    fs::path file = support / "new folder" / "page-zoom.json";
};

TEST_F(PageZoomLevelsTest, KeepsEachKeepsakesLevelAcrossRunsAndNothingAt100) {
    test::UsualUmask umask;
    auto levels = PageZoomLevels::read(file);
    EXPECT_EQ(levels->levelOf(keepsake("a")), 100);
    levels->keep(keepsake("a"), 150);
    levels->keep(keepsake("b"), 67);
    levels->keep(keepsake("c"), 125);
    // 100 is the level without any entry, so going back to it removes "c", and the file lists only
    // "a" and "b".
    levels->keep(keepsake("c"), 100);
    EXPECT_EQ(levels->levelOf(keepsake("a")), 150);
    EXPECT_EQ(levels->levelOf(keepsake("c")), 100);
    waitForFile(R"({"version":1,"levels":{"a":150,"b":67}})"
                "\n");
    EXPECT_EQ(test::notPrivate(support.path()), std::vector<std::string>{});

    // A second object that knows only the file stands for the next run.
    auto again = PageZoomLevels::read(file);
    EXPECT_EQ(again->levelOf(keepsake("a")), 150);
    EXPECT_EQ(again->levelOf(keepsake("b")), 67);
    EXPECT_EQ(again->levelOf(keepsake("c")), 100);
    again->forget(keepsake("a"));
    waitForFile(R"({"version":1,"levels":{"b":67}})"
                "\n");
}

TEST_F(PageZoomLevelsTest, ChangesInQuickSuccessionEndAsTheLastLeftThem) {
    auto levels = PageZoomLevels::read(file);
    for (int round = 0; round < 30; ++round) {
        for (int step : zoomSteps) levels->keep(keepsake("a"), step);
        // Even rounds leave an entry at 200, odd ones none, so 15 of the 30 numbered folders
        // remain beside "a", which ends at the last step, 300.
        levels->keep(keepsake(std::to_string(round)), round % 2 == 0 ? 200 : 100);
    }
    EXPECT_EQ(levels->levelOf(keepsake("a")), 300);
    waitForFile(levels->text());
    EXPECT_EQ(PageZoomLevels::read(file)->text(), levels->text());
}

TEST_F(PageZoomLevelsTest, WhatTheReaderDidNotWriteKeepsNoLevel) {
    const std::string valid = R"("good":125)";
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"version\":1,"},
        {"another version", R"({"version":2,"levels":{"good":125}})"},
        {"no levels", R"({"version":1})"},
        {"levels not an object", R"({"version":1,"levels":[125]})"},
        {"not an object", "[1]"},
    };
    for (const auto& [what, text] : cases) {
        test::writeFile(file, text);
        EXPECT_EQ(PageZoomLevels::read(file)->levelOf(keepsake("good")), 100) << what;
    }
    // Entries that are not a keepsake's folder at a step other than 100 are dropped alone.
    test::writeFile(file, R"({"version":1,"levels":{)" + valid +
                              R"(,"between":105,"plain":100,"text":"150","fraction":1.5,)"
                              R"("../up":150,"a/b":150,"..":150,"":150,"huge":3000}})");
    auto levels = PageZoomLevels::read(file);
    EXPECT_EQ(levels->levelOf(keepsake("good")), 125);
    // The nine other entries are gone from the text too, so a later write would not bring them
    // back.
    EXPECT_EQ(levels->text(), "{\"version\":1,\"levels\":{" + valid + "}}\n");

    // A file far larger than any the Reader writes is not read.
    test::writeFile(
        file, R"({"version":1,"levels":{)" + valid + "}}" + std::string(5 * 1024 * 1024, ' '));
    // Spaces after the closing brace are valid JSON, so only the size can be the reason for
    // refusal.
    EXPECT_EQ(PageZoomLevels::read(file)->levelOf(keepsake("good")), 100);
    fs::remove(file);
    // A folder now stands at the file's path, and reading it has to give no levels instead of
    // failing.
    fs::create_directories(file);
    EXPECT_EQ(PageZoomLevels::read(file)->levelOf(keepsake("good")), 100);
}

TEST_F(PageZoomLevelsTest, AFolderNameThatIsNotTextKeepsNoLevel) {
    auto levels = PageZoomLevels::read(file);
    // The lone byte E9 is not valid UTF-8, so nothing is kept. The same letter in UTF-8 below is
    // kept, and written unescaped.
    levels->keep(keepsake("caf\xe9"), 150);
    EXPECT_EQ(levels->levelOf(keepsake("caf\xe9")), 100);
    levels->keep(keepsake("caf\u00e9"), 150);
    waitForFile("{\"version\":1,\"levels\":{\"caf\u00e9\":150}}\n");
}

TEST_F(PageZoomLevelsTest, KeepsakesGoneFromTheLibraryAreForgottenAtOnce) {
    test::writeFile(file, R"({"version":1,"levels":{"gone":150,"here":125}})");
    // Only "here" gets a folder; "gone" has an entry in the file and nothing on disk.
    fs::create_directories(dir() / "keepsakes" / "here");
    auto levels = PageZoomLevels::read(file);
    levels->forgetAllMissingFrom(dir() / "keepsakes");
    // Off the UI loop already: written before it returns.
    EXPECT_EQ(stored(), R"({"version":1,"levels":{"here":125}})"
                        "\n");
    EXPECT_EQ(levels->levelOf(keepsake("gone")), 100);
    EXPECT_EQ(levels->levelOf(keepsake("here")), 125);
}

}  // namespace
}  // namespace quorvane
