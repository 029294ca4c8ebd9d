#include "library/reader_import_message.h"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/zip_reader.h"
#include "common/failures.h"

namespace quorvane {
namespace {

// White space as a text's trim understands it: ASCII controls 9 to 13, space, and the
// Unicode spaces (including U+0085, U+00A0 and the byte-order mark).
bool isTrimmedSpace(gunichar c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff;
}

std::string trimmed(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        const char* next = g_utf8_find_next_char(begin, end);
        if (next == nullptr) next = end;
        if (!isTrimmedSpace(g_utf8_get_char_validated(begin, next - begin))) break;
        begin = next;
    }
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr) previous = begin;
        if (!isTrimmedSpace(g_utf8_get_char_validated(previous, end - previous))) break;
        end = previous;
    }
    return std::string(begin, end);
}

std::string quoted(const std::string& path) {
    char* shown = g_filename_display_name(path.c_str());
    std::string text = "\u201c" + std::string(shown) + "\u201d";
    g_free(shown);
    return text;
}

// The system's reason closes the sentence.
std::string withReason(std::string sentence, std::string reason) {
    if (!reason.ends_with('.')) reason += '.';
    return validText(sentence + ": " + reason);
}

// A failure of the platform that names what was done to which file, as a sentence in the
// user's words that ends with the system's reason; nothing for any other failure.
std::optional<std::string> platformSentence(std::exception_ptr failure) {
    std::optional<FailureCode> code;
    try {
        std::rethrow_exception(failure);
    } catch (const FormatFailure&) {
        return std::nullopt;
    } catch (const CodedFailure& coded) {
        code = coded.code();
    } catch (...) {
        return std::nullopt;
    }
    if (!code) return std::nullopt;
    const std::vector<std::string>& p = code->parameters;
    if (code->code == "system" && p.size() == 3) {
        const int error = std::atoi(p[2].c_str());
        return withReason("The Reader could not " + p[0] + " " + quoted(p[1]),
                          std::system_category().message(error));
    }
    if (code->code == "zip" && p.size() == 3) {
        return withReason("The Reader could not " + p[0] + " the ZIP " + quoted(p[1]),
                          zipReasonText(p[2]).value_or(p[2]));
    }
    if (code->code == "zip-entry" && p.size() == 3) {
        return withReason("The Reader could not read \u201c" + p[0] + "\u201d in the ZIP " +
                              quoted(p[1]),
                          zipReasonText(p[2]).value_or(p[2]));
    }
    if (code->code == "invalid-argument" && p.size() == 3) {
        return withReason("The " + p[0] + " \u201c" + p[2] + "\u201d cannot be used", p[1]);
    }
    return std::nullopt;
}

}  // namespace

std::string readerImportMessage(std::exception_ptr failure) {
    static constexpr std::string_view missingPrefix = "Missing accompanying file:";
    std::string text = platformSentence(failure).value_or(failureText(failure));
    if (!text.starts_with(missingPrefix)) return text;

    std::string_view rest = std::string_view(text).substr(missingPrefix.size());
    rest = rest.substr(0, rest.find(". Choose"));
    return "This HTML needs its matching file: " + trimmed(rest) +
           "\n\nOpen the complete ZIP instead, or select the HTML and this file together. Your "
           "saved keepsakes are unchanged.";
}

}  // namespace quorvane
