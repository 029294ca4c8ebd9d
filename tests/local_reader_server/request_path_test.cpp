/*
 * Pins down how a request target is split and decoded, and how text is encoded to go back into
 * one. Splitting comes before decoding, so an escaped slash stays inside its segment. Path and
 * form encoding treat a space and a plus sign differently, and the last test checks that decoding
 * in the matching mode gives the text back.
 */
#include "local_reader_server/request_path.h"

#include <gtest/gtest.h>

#include "common/failures.h"

namespace quorvane {
namespace {

using Segments = std::vector<std::string>;

TEST(RequestPath, DecodesEverySegment) {
    // A target that does not start with a slash gives no segments, as the bare / does. A slash
    // after the first segment adds one even if it is empty: /tok/ gives tok and an empty string.
    const std::pair<std::string_view, Segments> cases[] = {
        {"/", {}},
        {"", {}},
        {"*", {}},
        {"http://127.0.0.1:8/a", {}},
        {"/tok", {"tok"}},
        {"/tok/", {"tok", ""}},
        {"/tok//a", {"tok", "", "a"}},
        {"/tok/a//b.png", {"tok", "a", "", "b.png"}},
        {"/tok/media/first%20dance.mp4", {"tok", "media", "first dance.mp4"}},
        {"/tok/a+b", {"tok", "a+b"}},
        {"/tok/a%2F..%2Fb", {"tok", "a/../b"}},
        {"/tok/%5Cb", {"tok", "\\b"}},
        {"/tok/%23%3F%25", {"tok", "#?%"}},
        {"/tok/caf%C3%A9.png", {"tok", "caf\xc3\xa9.png"}},
        {"/tok/caf%c3%a9.png", {"tok", "caf\xc3\xa9.png"}},
        {"/tok/a%00b", {"tok", std::string("a\0b", 3)}},
        {"/tok/__reader_view__?file=a%FF", {"tok", "__reader_view__"}},
        {"/tok/a#frag/x", {"tok", "a"}},
        {"//", {"", ""}},
    };
    for (const auto& [target, segments] : cases) {
        EXPECT_EQ(requestPathSegments(target), segments) << target;
    }
}

// Well-formed escapes can still be refused for the bytes they give: %C3 is cut short, %C0%AF is an
// overlong slash and %ED%A0%80 is a surrogate.
TEST(RequestPath, RefusesBadEscapesAndBytesThatAreNotUtf8) {
    for (std::string_view target :
         {"/%FF/a", "/tok/%FF", "/tok/a/%C3", "/tok/%C0%AF", "/tok/%ED%A0%80", "/tok/%", "/tok/%4",
          "/tok/%G0", "/tok/%%41", "/tok/a\xff"}) {
        EXPECT_THROW(requestPathSegments(target), FormatFailure) << target;
    }
}

TEST(RequestPath, FindsTheFirstQueryParameterOfThatName) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/t/__reader_view__?file=media%2Ffirst+dance.mp4", "media/first dance.mp4"},
        {"/t/v?x=1&file=a.png&file=b.png", "a.png"},
        {"/t/v?fil%65=a.png", "a.png"},
        {"/t/v?file", ""},
        {"/t/v?file=", ""},
        {"/t/v?file=a%2Bb", "a+b"},
        {"/t/v?file=a=b", "a=b"},
        {"/t/v?file=a.png#x", "a.png"},
        {"/t/v?%FF=1&file=a.png", "a.png"},
        {"/t/v?files=a.png", std::nullopt},
        {"/t/v", std::nullopt},
        {"/t/v?", std::nullopt},
        {"/t/v#?file=a.png", std::nullopt},
    };
    for (const auto& [target, value] : cases) {
        EXPECT_EQ(requestQueryParameter(target, "file"), value) << target;
    }
    // A bad value throws when it belongs to the parameter asked for; under another name it is
    // passed over.
    EXPECT_THROW(requestQueryParameter("/t/v?file=a%FF", "file"), FormatFailure);
    EXPECT_EQ(requestQueryParameter("/t/v?other=a%FF&file=x", "file"), "x");
}

TEST(RequestPath, EncodesSegmentsAndFormValues) {
    const std::string_view text = "media/first dance #1?%+=&:@~'()*!$,;.mp4\xc3\xa9";
    EXPECT_EQ(encodePathSegment(text),
              "media%2Ffirst%20dance%20%231%3F%25+=&:@~'()*!$,;.mp4%C3%A9");
    // A literal plus becomes %2B here, because a bare + in a form value stands for a space.
    EXPECT_EQ(encodeFormValue(text),
              "media%2Ffirst+dance+%231%3F%25%2B%3D%26%3A%40~%27%28%29%2A%21%24%2C%3B.mp4%C3%A9");
    EXPECT_EQ(encodePathSegment("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(encodeFormValue("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(encodePathSegment(std::string("\0\x7f", 2)), "%00%7F");
}

TEST(RequestPath, DecodingUndoesEncoding) {
    // The text %41 must come back as itself: it is encoded to %2541, and decoding that once gives
    // %41, not A.
    const std::string texts[] = {"a b", "#?%+/&=", "caf\xc3\xa9 \xe2\x82\xac", "%41", ""};
    for (const std::string& text : texts) {
        EXPECT_EQ(percentDecode(encodePathSegment(text)), text);
        EXPECT_EQ(percentDecode(encodeFormValue(text), true), text);
    }
}

}  // namespace
}  // namespace quorvane
