/*
 * Checks how cover pictures are kept on disk and what is drawn for a keepsake without one. The
 * first test takes one picture through its life in a temporary folder, absent, kept, replaced and
 * forgotten, each step resting on the one before. The second needs no files.
 */
#include "library/keepsake_covers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/test_support.h"

namespace quorvane {
namespace {

TEST(KeepsakeCovers, KeptPrivatelyUnderTheKeepsakesIdAndForgotten) {
    test::TemporaryDirectory cache;
    const std::filesystem::path folder = cache / "quorvane-reader" / "covers";
    const KeepsakePackage package("/library/0123abcd", "Our Story", {"index.html"});
    EXPECT_EQ(coverFile(folder, package), folder / "0123abcd.png");
    EXPECT_FALSE(hasCover(folder, package));

    ASSERT_TRUE(keepCover(folder, package, "\x89PNG picture"));
    EXPECT_TRUE(hasCover(folder, package));
    EXPECT_EQ(test::readFile(folder / "0123abcd.png"), "\x89PNG picture");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "0123abcd.png").c_str(), &status), 0);
    // The mask drops the file type bits from the mode, leaving the permissions to compare.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // One name in the listing shows that the second picture replaced the first and left no
    // temporary file beside it.
    ASSERT_TRUE(keepCover(folder, package, "newer"));
    EXPECT_EQ(test::listNames(folder), std::vector<std::string>{"0123abcd.png"});
    forgetCover(folder, package);
    EXPECT_FALSE(hasCover(folder, package));
    forgetCover(folder, package);  // nothing to forget: nothing happens
}

// The placeholder's letter is the first letter or digit of the keepsake's name; its colour
// comes from the folder's name, the same every time, and differs between keepsakes.
TEST(KeepsakeCovers, PlaceholderTakesTheNamesFirstLetterOnItsOwnColour) {
    const std::pair<KeepsakePackage, const char*> cases[] = {
        {KeepsakePackage("/l/a", "Our Story", {"index.html"}), "O"},
        {KeepsakePackage("/l/a", "our story", {"index.html"}), "O"},
        {KeepsakePackage("/l/a", "\u201cÉté\u201d à Paris", {"index.html"}), "É"},
        {KeepsakePackage("/l/a", "2024 Holiday", {"index.html"}), "2"},
        {KeepsakePackage("/l/a", "", {"folder/beach.html"}), "B"},
        {KeepsakePackage("/l/a", "...", {"index.html"}), "?"},
        {KeepsakePackage("/l/a", "", {}), "?"},
    };
    // Lower case is raised, an opening quotation mark is skipped, and an empty title falls back to
    // the document's file name without its folder, so "folder/beach.html" gives "B".
    for (const auto& [package, letter] : cases) {
        EXPECT_EQ(coverPlaceholder(package).letter, letter) << package.title();
    }
    std::set<std::uint32_t> colours;
    for (int i = 0; i < 40; ++i) {
        // The title stays the same while the folder names run 0, 7919, 15838 and on, so a
        // difference in colour can come from the folder alone.
        const KeepsakePackage package("/l/" + std::to_string(i * 7919), "Same", {"index.html"});
        EXPECT_EQ(coverPlaceholder(package), coverPlaceholder(package));
        colours.insert(coverPlaceholder(package).colour);
    }
    EXPECT_GT(colours.size(), 4u) << "neighbours would look alike";
}

}  // namespace
}  // namespace quorvane
