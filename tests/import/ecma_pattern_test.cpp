#include "import/ecma_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/failures.h"

namespace quorvane {
namespace {

using Text = EcmaPattern::Text;
using Flags = EcmaPattern::Flags;

// A match as "begin-end" of the whole and of each group ("unset" for one that took no part),
// comma-separated; "" for no match.
std::string found(const EcmaPattern& pattern, std::string_view subject, std::size_t start = 0) {
    std::optional<EcmaPattern::Match> match = pattern.find(subject, start);
    if (!match) return "";
    std::string spans;
    for (const auto& span : match->spans) {
        if (!spans.empty()) spans += ",";
        spans += span ? std::to_string(span->first) + "-" + std::to_string(span->second) : "unset";
    }
    return spans;
}

// ECMAScript's meaning of each construct, on UTF-8 and on ISO 8859-1 text, in byte offsets.
TEST(EcmaPattern, FindsWhatEcmaScriptFinds) {
    const struct {
        const char* pattern;
        Text text;
        Flags flags;
        std::string_view subject;
        std::size_t start;
        const char* expected;
    } cases[] = {
        // White space as ECMAScript counts it, in and out of classes.
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xc2\xa0"
         "b",
         0,
         "0-4"},  // U+00A0
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xef\xbb\xbf"
         "b",
         0,
         "0-5"},  // U+FEFF
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xe2\x80\xa8"
         "b",
         0,
         "0-5"},  // U+2028
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xe3\x80\x80"
         "b",
         0,
         "0-5"},  // U+3000
        {R"(a\sb)", Text::utf8, {}, "a\vb", 0, "0-3"},
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xc2\x85"
         "b",
         0,
         ""},  // U+0085
        {R"(a\sb)",
         Text::utf8,
         {},
         "a\xe1\xa0\x8e"
         "b",
         0,
         ""},  // U+180E
        {R"(a\sb)",
         Text::latin1,
         {},
         "a\xa0"
         "b",
         0,
         "0-3"},
        {R"(a\sb)",
         Text::latin1,
         {},
         "a\x85"
         "b",
         0,
         ""},
        {R"([\s\d]+)",
         Text::utf8,
         {},
         "x1 \xc2\xa0"
         "2x",
         0,
         "1-6"},
        {R"([^\s]+)", Text::utf8, {}, " ab\xc2\xa0", 0, "1-3"},
        {R"([\]\s]+)", Text::utf8, {}, "x] ]x", 0, "1-4"},
        {R"(\\s)", Text::utf8, {}, "s \\s", 0, "2-4"},
        {R"(a\Sb)",
         Text::utf8,
         {},
         "a\xc2\xa0"
         "b",
         0,
         ""},
        {R"(a\Sb)", Text::utf8, {}, "axb", 0, "0-3"},
        // "." is any character but a line terminator.
        {R"(a.b)",
         Text::utf8,
         {},
         "a\xc3\xa9"
         "b",
         0,
         "0-4"},
        {R"(a.b)", Text::utf8, {}, "a\nb", 0, ""},
        {R"(a.b)", Text::utf8, {}, "a\rb", 0, ""},
        {R"(a.b)",
         Text::utf8,
         {},
         "a\xe2\x80\xa9"
         "b",
         0,
         ""},  // U+2029
        {R"(a.b)", Text::latin1, {}, "a\rb", 0, ""},
        {R"(a[.]b)", Text::utf8, {}, "axb a.b", 0, "4-7"},
        // "^" and "$" are the ends of the whole text.
        {R"(c$)", Text::utf8, {}, "abc\n", 0, ""},
        {R"(c$)", Text::utf8, {}, "abc", 0, "2-3"},
        {R"(^b)", Text::utf8, {}, "ab", 1, ""},
        {R"(^a)", Text::utf8, {}, "b\na", 0, ""},
        // \w, \d and \b are ASCII.
        {R"(\b\w+\b)", Text::utf8, {}, "\xc3\xa9t\xc3\xa9 word", 0, "2-3"},
        {R"(\d+)",
         Text::utf8,
         {},
         "\xd9\xa3"
         "12",
         0,
         "2-4"},  // U+0663
        {R"(\w+)", Text::latin1, {}, "\xe9t\xe9", 0, "1-2"},
        // Look-behind sees the text before the start.
        {R"((?<=\$)\d+)", Text::utf8, {}, "cost $42", 0, "6-8"},
        {R"((?<!\$)\b\d+)", Text::utf8, {}, "$42 17", 0, "4-6"},
        {R"((?<=a)b)", Text::utf8, {}, "ab", 1, "1-2"},
        {R"((?<=\xe9)b)",
         Text::latin1,
         {},
         "\xe9"
         "b",
         1,
         "1-2"},
        {R"((?<=é)b)",
         Text::utf8,
         {},
         "\xc3\xa9"
         "b",
         2,
         "2-3"},
        // Groups that take no part, named ones, and back references.
        {R"((a)|(b))", Text::utf8, {}, "b", 0, "0-1,unset,0-1"},
        {R"((?<year>\d{4})-(\d\d))", Text::utf8, {}, "on 2024-06", 0, "3-10,3-7,8-10"},
        {R"((["'])(.*?)\1)", Text::latin1, {}, "x='a\"b'", 0, "2-7,2-3,3-6"},
        // Sticky matches begin at the start; others search on from it.
        {R"(ab)", Text::utf8, {.sticky = true}, "xab", 0, ""},
        {R"(ab)", Text::utf8, {.sticky = true}, "xab", 1, "1-3"},
        {R"(ab)", Text::utf8, {}, "xab", 0, "1-3"},
        {R"(b)", Text::utf8, {}, "bab", 1, "2-3"},
        // Case is ignored for ASCII letters.
        {R"(<SCRIPT\b)", Text::latin1, {.ignoreCase = true}, "x<ScRiPt src", 0, "1-8"},
        {R"([a-z]+)", Text::latin1, {.ignoreCase = true}, "1ABc2", 0, "1-4"},
        // The ends of the text.
        {R"(x*)", Text::utf8, {}, "ab", 2, "2-2"},
        {R"(b)", Text::utf8, {}, "ab", 2, ""},
        {R"()", Text::latin1, {}, "", 0, "0-0"},
        // ISO 8859-1 text is bytes.
        {R"([\x80-\xff]+)",
         Text::latin1,
         {},
         "a\xe9\xff"
         "b",
         0,
         "1-3"},
        {"\xff", Text::latin1, {}, "a\xff", 0, "1-2"},
    };
    for (const auto& c : cases) {
        const EcmaPattern pattern(c.pattern, c.text, c.flags);
        EXPECT_EQ(found(pattern, c.subject, c.start), c.expected)
            << "/" << c.pattern << "/ on \"" << c.subject << "\" from " << c.start;
    }
    EXPECT_FALSE(EcmaPattern("", Text::utf8).find("ab", 3));
}

// A text that cannot be searched is a failure, never a wrong answer or a search without end.
TEST(EcmaPattern, TextsItCannotSearchAreFailures) {
    const std::string catastrophic = std::string(30, 'a') + "!";
    const struct {
        const char* what;
        const char* pattern;
        Text text;
        std::string subject;
        std::size_t start;
    } cases[] = {
        {"invalid UTF-8", "b", Text::utf8, "a\xc3(b", 0},
        {"a lone continuation byte", "b", Text::utf8,
         "a\x80"
         "b",
         0},
        {"a start inside a character", "b", Text::utf8,
         "\xc3\xa9"
         "b",
         1},
        {"nested repetition, no match", "(a+)+$", Text::latin1, catastrophic, 0},
        {"alternatives of the same, no match", "^(a|a)*$", Text::utf8, catastrophic, 0},
    };
    for (const auto& c : cases) {
        const EcmaPattern pattern(c.pattern, c.text);
        EXPECT_THROW(pattern.find(c.subject, c.start), PlatformFailure) << c.what;
    }
}

// Patterns that take more stack than the compiled matcher has are matched without it.
TEST(EcmaPattern, LongMatchesOutgrowNoStack) {
    std::string subject;
    for (int i = 0; i < 500000; ++i) subject += "ab";
    subject += "c";
    const EcmaPattern pattern("(a|b)*c", Text::latin1);
    const std::string end = std::to_string(subject.size());
    EXPECT_EQ(found(pattern, subject), "0-" + end + "," + std::to_string(subject.size() - 2) + "-" +
                                           std::to_string(subject.size() - 1));
}

TEST(EcmaPattern, PatternsItCannotCompileAreFaultsOfTheProgram) {
    const struct {
        const char* what;
        const char* pattern;
        Text text;
        Flags flags;
    } cases[] = {
        {"unbalanced", "(a", Text::latin1, {}},
        {"look-behind of varying length", "(?<=a+)b", Text::utf8, {}},
        {"case ignored in UTF-8", "a", Text::utf8, {.ignoreCase = true}},
        {"the complement of white space in a class", R"([\Sx])", Text::latin1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(EcmaPattern(c.pattern, c.text, c.flags), std::logic_error) << c.what;
    }
}

// Matching is shared between threads, each with match data of its own.
TEST(EcmaPattern, OnePatternServesManyThreads) {
    const EcmaPattern pattern(R"((\d+)-(\d+))", Text::latin1);
    const EcmaPattern other(R"((a)(b)(c)(d)(e))", Text::latin1);
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string first = std::to_string(t);
            const std::string second = std::to_string(t * 7 + 10);
            const std::string subject = "x" + first + "-" + second;
            const std::size_t dash = 1 + first.size();
            const std::string expected = "1-" + std::to_string(subject.size()) + ",1-" +
                                         std::to_string(dash) + "," + std::to_string(dash + 1) +
                                         "-" + std::to_string(subject.size());
            for (int i = 0; i < 2000; ++i) {
                if (found(pattern, subject) != expected) ++wrong;
                if (found(other, "abcde") != "0-5,0-1,1-2,2-3,3-4,4-5") ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quorvane
