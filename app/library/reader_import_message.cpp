/*
 * Turns a failure into the text shown to the user. Everything passes through as failureText()
 * words it, except a message that starts with the missing-file prefix, which is rebuilt as advice
 * around the file's name.
 */
#include "library/reader_import_message.h"

#include <glib.h>

#include <string_view>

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
        // Bytes that are not valid UTF-8 come back as error values outside the space ranges, so
        // trimming stops at them and they stay in the text.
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

}  // namespace

std::string readerImportMessage(std::exception_ptr failure) {
    static constexpr std::string_view missingPrefix = "Missing accompanying file:";
    std::string text = failureText(failure);
    if (!text.starts_with(missingPrefix)) return text;

    std::string_view rest = std::string_view(text).substr(missingPrefix.size());
    // "Missing accompanying file: a.css. Choose ..." leaves " a.css", which trimmed() makes
    // "a.css". Without ". Choose", find() returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find(". Choose"));
    return "This HTML needs its matching file: " + trimmed(rest) +
           "\n\nOpen the complete ZIP instead, or select the HTML and this file together. Your "
           "saved keepsakes are unchanged.";
}

}  // namespace quorvane
