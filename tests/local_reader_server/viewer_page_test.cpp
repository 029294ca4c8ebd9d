/*
 * Pins the exact HTML that viewerPage returns for a document's type and address, and the types
 * that get no page. Each expected page is joined from a shared head and tail around one element,
 * so a change to the page's markup or style has to be made in these constants too.
 */
#include "local_reader_server/viewer_page.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

const std::string head =
    R"(<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><style>html,body{margin:0;width:100%;height:100%;background:#06121c}body{display:flex;align-items:center;justify-content:center}img,video{max-width:100%;max-height:100%;object-fit:contain}audio{width:min(90%,600px)}</style></head><body>)";
const std::string tail = "</body></html>";
const std::string url = "http://127.0.0.1:4321/abc/media/first%20dance.mp4";
// The same address as it stands inside src: each slash becomes a numeric character reference,
// while the colons and the %20 stay as they are.
const std::string escaped = "http:&#47;&#47;127.0.0.1:4321&#47;abc&#47;media&#47;first%20dance.mp4";

TEST(ViewerPage, ShowsTheDocumentWithTheElementOfItsType) {
    EXPECT_EQ(viewerPage("video/mp4", url),
              head + R"(<video src=")" + escaped +
                  R"(" controls playsinline preload="metadata"></video>)" + tail);
    EXPECT_EQ(viewerPage("image/svg+xml", url),
              head + R"(<img src=")" + escaped + R"(" alt="Your keepsake">)" + tail);
    EXPECT_EQ(
        viewerPage("audio/mpeg", url),
        head + R"(<audio src=")" + escaped + R"(" controls preload="metadata"></audio>)" + tail);
}

TEST(ViewerPage, HasNothingForOtherTypes) {
    // "Video/mp4" differs from the accepted type just by its capital V, so types are matched by
    // case.
    for (std::string_view type : {"text/html; charset=utf-8", "application/octet-stream",
                                  "text/javascript; charset=utf-8", "font/woff2", "Video/mp4"}) {
        EXPECT_EQ(viewerPage(type, url), std::nullopt) << type;
    }
}

TEST(ViewerPage, EscapesTheSixCharactersThatCouldEndTheAttribute) {
    // The %22 has to come out as it went in: percent escapes are not decoded into the quote they
    // stand for.
    std::optional<std::string> page = viewerPage("image/png", "a&b<c>d\"e'f/g%22h");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(R"(src="a&amp;b&lt;c&gt;d&quot;e&#39;f&#47;g%22h")"), std::string::npos)
        << *page;
}

}  // namespace
}  // namespace quorvane
