/*
 * Checks the hex and percent codecs against fixed tables, mostly in both directions, so that an
 * encoder and decoder sharing the same mistake cannot pass by agreeing with each other. Malformed
 * input must give nullopt, which is distinct from the empty string that empty input decodes to.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using namespace std::literals;

TEST(Hex, SpellsEveryByteInTwoDigitsAndReadsThemBack) {
    // The s suffix keeps the leading NUL, where a plain literal would convert to an empty string.
    // The space ends the \xff escape, which would otherwise take in the a as a third digit.
    const std::string bytes = "\x00\x0f\x10\x7f\x80\xff a"s;
    EXPECT_EQ(lowerHex(bytes), "000f107f80ff2061");
    EXPECT_EQ(fromHex("000f107f80ff2061"), bytes);
    EXPECT_EQ(fromHex("0F7F80FFAb"), "\x0f\x7f\x80\xff\xab"s);
    EXPECT_EQ(fromHex(""), "");
    // Odd lengths fail, and so do the blank, signs and 0x prefix that number parsers such as
    // strtol accept.
    for (std::string_view digits : {"0", "abc", "0g", "g0", " 1", "+1", "-1", "0x"}) {
        EXPECT_EQ(fromHex(digits), std::nullopt) << digits;
    }
}

// A NUL byte is encoded wherever it stands, also with characters allowed as they are (where
// GLib alone would keep it).
TEST(PercentEncoding, EncodesAllButUnreservedAndAllowedCharacters) {
    const struct {
        std::string bytes;
        const char* allowed;
        std::string encoded;
    } cases[] = {
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b/c%d+\xc3\xa9", "", "a%20b%2Fc%25d%2B%C3%A9"},
        {"a b/c%d+", "/+", "a%20b/c%25d+"},
        {"\0"s, "", "%00"},
        {"a\0b\0\0"s, "!", "a%00b%00%00"},
        {"\0a\x7f"s, nullptr, "%00a%7F"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncoded(c.bytes, c.allowed), c.encoded) << c.encoded;
        EXPECT_EQ(percentDecoded(c.encoded), c.bytes) << c.encoded;
    }
}

TEST(PercentDecoding, ReadsEachEscapeAndRefusesAnIncompleteOne) {
    // Decoding is a single pass: in %25%2541 each %25 gives a percent sign, and the 41 after the
    // second stays text instead of forming a new escape.
    const std::pair<std::string_view, std::string> decoded[] = {
        {"caf%C3%a9", "caf\xc3\xa9"}, {"a+b", "a+b"}, {"%25%2541", "%%41"},  {"%FF", "\xff"},
        {"a%00b", "a\0b"s},           {"", ""},       {"a\0%41"sv, "a\0A"s},
    };
    for (const auto& [text, bytes] : decoded) EXPECT_EQ(percentDecoded(text), bytes) << text;
    // An octal escape takes at most three digits, so the last text is a percent sign, a NUL and
    // the digit 0.
    for (std::string_view text : {"%"sv, "%4"sv, "a%4"sv, "%G0"sv, "%0G"sv, "%%41"sv, "%\0000"sv}) {
        EXPECT_EQ(percentDecoded(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace quorvane
