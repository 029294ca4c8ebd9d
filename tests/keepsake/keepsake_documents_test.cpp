/*
 * Pins down which paths `documentsList` picks and their order, comparing whole vectors so that a
 * missing, extra or misplaced entry fails.
 */
#include "keepsake/keepsake_documents.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(DocumentsList, KeepsHtmlAnywhereAndMediaAtTheTopBesideHtml) {
    EXPECT_EQ(documentsList({"index.html", "story.plumex", "cover.png", "photos/a.jpg", "js/p.js"}),
              (std::vector<std::string>{"cover.png", "index.html"}));
    // With no HTML in the list, media counts in folders too, so `photos/a.jpg` is kept here though
    // dropped above.
    EXPECT_EQ(documentsList({"gift.plumexgift", "photos/a.jpg", "b.mp3", "notes.txt"}),
              (std::vector<std::string>{"b.mp3", "photos/a.jpg"}));
    // Extensions match in either case, and HTML in a folder still rules out `deep/x.ogg`.
    EXPECT_EQ(documentsList({"deep/er/Page.HTM", "clip.WebM", "deep/x.ogg"}),
              (std::vector<std::string>{"clip.WebM", "deep/er/Page.HTM"}));
    EXPECT_TRUE(documentsList({"story.plumex", "readme.txt", "x.html.bak"}).empty());
}

// The pair starts with 0xD83D, below 0xFF21, while in UTF-8 its first byte 0xF0 is above 0xEF, so
// a plain byte sort would fail here.
TEST(DocumentsList, SortsByUtf16CodeUnits) {
    // Upper case before lower case; U+1F600 (a surrogate pair) before U+FF21, unlike UTF-8.
    EXPECT_EQ(documentsList({"a.html", "B.html", "\uff21.html", "\U0001f600.html"}),
              (std::vector<std::string>{"B.html", "a.html", "\U0001f600.html", "\uff21.html"}));
}

}  // namespace
}  // namespace quorvane
