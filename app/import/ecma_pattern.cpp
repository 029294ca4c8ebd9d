#include "import/ecma_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

#include "common/failures.h"

namespace quorvane {
namespace {

// ECMAScript's WhiteSpace and LineTerminator characters, as members of a PCRE2 class. PCRE2's
// own \s leaves out U+00A0 and U+FEFF without Unicode properties, and takes U+0085 with them.
constexpr std::string_view latin1Spaces = "\\t\\n\\x{0B}\\f\\r \\x{A0}";
constexpr std::string_view utf8Spaces =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

// ECMAScript's LineTerminator characters, which "." does not match.
constexpr std::string_view latin1LineEnds = "\\n\\r";
constexpr std::string_view utf8LineEnds = "\\n\\r\\x{2028}\\x{2029}";

// Rewrites each \s, \S and "." as an explicit class; every other construct the Reader's
// patterns use means the same in both dialects.
std::string pcreSource(std::string_view source, EcmaPattern::Text text) {
    const bool utf8 = text == EcmaPattern::Text::utf8;
    const std::string_view spaces = utf8 ? utf8Spaces : latin1Spaces;
    std::string result;
    bool inClass = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (c == '\\' && i + 1 < source.size()) {
            char escaped = source[++i];
            if (escaped == 's') {
                if (!inClass) result.push_back('[');
                result.append(spaces);
                if (!inClass) result.push_back(']');
            } else if (escaped == 'S') {
                // A class cannot take the complement of a class in PCRE2.
                if (inClass) throw std::logic_error("\\S inside a class is not supported");
                result.append("[^").append(spaces).append("]");
            } else {
                result.push_back(c);
                result.push_back(escaped);
            }
            continue;
        }
        if (c == '.' && !inClass) {
            result.append("[^").append(utf8 ? utf8LineEnds : latin1LineEnds).append("]");
            continue;
        }
        if (c == '[') inClass = true;
        if (c == ']') inClass = false;
        result.push_back(c);
    }
    return result;
}

std::string pcreMessage(int error) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(error, buffer, sizeof buffer) < 0) return "PCRE2 error";
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct EcmaPattern::Compiled {
    pcre2_code* code = nullptr;
    uint32_t pairs = 1;  // the whole match and each capture group
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

// Match data for any pattern of at most `pairs` pairs, one block per thread and reused: a
// check of a long page finds tens of thousands of matches.
pcre2_match_data* matchData(uint32_t pairs) {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
    if (!data || pcre2_get_ovector_count(data.get()) < pairs) {
        data.reset(pcre2_match_data_create(pairs, nullptr));
        if (!data) throw std::bad_alloc();
    }
    return data.get();
}

}  // namespace

std::string_view EcmaPattern::Match::group(std::string_view text, std::size_t index) const {
    if (index >= spans.size() || !spans[index]) return {};
    return text.substr(spans[index]->first, spans[index]->second - spans[index]->first);
}

EcmaPattern::EcmaPattern(std::string_view source, Text text, Flags flags)
    : compiled_(std::make_unique<Compiled>()) {
    // Without Unicode properties PCRE2 still folds case beyond ASCII in UTF mode (U+017F
    // against "s"), which ECMAScript without "u" does not.
    if (flags.ignoreCase && text == Text::utf8) {
        throw std::logic_error("case-insensitive UTF-8 patterns are not supported");
    }
    uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (text == Text::utf8) options |= PCRE2_UTF;
    if (flags.ignoreCase) options |= PCRE2_CASELESS;
    // Anchoring at compile time, since JIT code does not take PCRE2_ANCHORED at match time.
    if (flags.sticky) options |= PCRE2_ANCHORED;

    const std::string translated = pcreSource(source, text);
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                    translated.size(), options, &error, &offset, nullptr);
    if (compiled_->code == nullptr) {
        throw std::logic_error("cannot compile /" + std::string(source) +
                               "/: " + pcreMessage(error));
    }
    // Without JIT support the interpreter matches the same way, only slower.
    pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
    uint32_t groups = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    compiled_->pairs = groups + 1;
}

EcmaPattern::~EcmaPattern() = default;

std::optional<EcmaPattern::Match> EcmaPattern::find(std::string_view subject,
                                                    std::size_t start) const {
    if (start > subject.size()) return std::nullopt;
    pcre2_match_data* data = matchData(compiled_->pairs);

    auto match = [&](uint32_t options) {
        return pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                           subject.size(), start, options, data, nullptr);
    };
    int count = match(0);
    // JIT code runs on a small fixed stack; the interpreter keeps its state on the heap.
    if (count == PCRE2_ERROR_JIT_STACKLIMIT) count = match(PCRE2_NO_JIT);
    if (count == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (count < 0) throw PlatformFailure("Cannot search the text: " + pcreMessage(count));

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match result;
    result.spans.reserve(compiled_->pairs);
    for (uint32_t i = 0; i < compiled_->pairs; ++i) {
        if (i >= static_cast<uint32_t>(count) || ovector[2 * i] == PCRE2_UNSET) {
            result.spans.emplace_back(std::nullopt);
        } else {
            result.spans.emplace_back(std::pair{ovector[2 * i], ovector[2 * i + 1]});
        }
    }
    return result;
}

}  // namespace quorvane
