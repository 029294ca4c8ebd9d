#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A regular expression written in ECMAScript syntax and matched with ECMAScript semantics by
// PCRE2 (JIT-compiled where the platform allows it), which runs in time proportional to the
// text for the patterns the Reader uses. Compile once, then share: matching is thread-safe.
//
// `\s` stands for ECMAScript's white space and line terminators (U+00A0, U+FEFF and the
// Unicode space separators included, U+0085 not), and `\S` for the rest (outside classes
// only); `.` for any character but a line terminator; `\b`, `\w` and `\d` are ASCII; `$` is
// the end of the text only.
class EcmaPattern {
public:
    enum class Text {
        latin1,  // bytes, each the ISO 8859-1 character of the same code
        utf8,    // valid UTF-8
    };
    struct Flags {
        bool ignoreCase = false;  // "i": ASCII letters only, as without "u"
        bool sticky = false;      // "y": a match must begin at the start position
    };
    struct Match {
        // [begin, end) byte offsets of the whole match (index 0) and of each group; a group
        // that took no part in the match is nullopt.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;
        std::size_t begin() const { return spans[0]->first; }
        std::size_t end() const { return spans[0]->second; }
        std::string_view group(std::string_view text, std::size_t index) const;
    };

    // Throws std::logic_error for a pattern PCRE2 cannot compile: a fault of the program.
    EcmaPattern(std::string_view source, Text text, Flags flags);
    EcmaPattern(std::string_view source, Text text) : EcmaPattern(source, text, Flags{}) {}
    ~EcmaPattern();
    EcmaPattern(const EcmaPattern&) = delete;
    EcmaPattern& operator=(const EcmaPattern&) = delete;

    // The first match at or after byte `start`. A text PCRE2 cannot search to the end (invalid
    // UTF-8 in a utf8 pattern, a resource limit) throws PlatformFailure.
    std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace quorvane
