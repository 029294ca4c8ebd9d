/*
 * Takes request targets apart and encodes text for URLs. Paths and queries are first split at
 * their separators and only then decoded piece by piece, so an escaped separator stays part of its
 * piece. Decoding throws FormatFailure on a bad escape or on bytes that are not UTF-8, and
 * encoding escapes byte by byte, each caller naming the punctuation it keeps.
 */
#include "local_reader_server/request_path.h"

#include <glib.h>

#include "common/failures.h"

namespace quorvane {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 in which a NUL byte is a character like any other (GLib stops at one).
bool isUtf8(std::string_view text) {
    // Validates the stretches between NUL bytes one by one; a character broken up by a NUL fails,
    // because its first stretch ends incomplete.
    for (;;) {
        std::size_t nul = text.find('\0');
        std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

bool isAsciiAlphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string encode(std::string_view text, std::string_view keep, bool spaceAsPlus) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up give a digit index of 0 to 15: the byte 0xC3
        // becomes "%C3".
        auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlphanumeric(byte) || keep.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else if (spaceAsPlus && c == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0f]);
        }
    }
    return encoded;
}

std::string_view withoutFragment(std::string_view target) {
    return target.substr(0, target.find('#'));
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie within the text. `low` is read only once `high` is valid, so a
            // cut-off "%4" throws and nothing past the end is read.
            int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            int low = high >= 0 ? hexValue(text[i + 2]) : -1;
            if (low < 0) throw FormatFailure("This address contains an invalid escape.");
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
        }
    }
    // Checked on the whole result, since one character can span several escapes, as in "%C3%A9".
    if (!isUtf8(decoded)) throw FormatFailure("This address is not valid UTF-8.");
    return decoded;
}

std::vector<std::string> requestPathSegments(std::string_view target) {
    std::string_view path = withoutFragment(target);
    path = path.substr(0, path.find('?'));
    std::vector<std::string> segments;
    // An empty list means that there is no first segment, which _serve answers with 403.
    if (!path.starts_with('/') || path.size() == 1) return segments;
    path.remove_prefix(1);
    for (;;) {
        std::size_t slash = path.find('/');
        // Empty pieces are kept: "/a//b/" gives "a", "", "b" and "".
        segments.push_back(percentDecode(path.substr(0, slash)));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

std::optional<std::string> requestQueryParameter(std::string_view target, std::string_view name) {
    std::string_view rest = withoutFragment(target);
    std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(question + 1);
    while (!rest.empty()) {
        std::size_t ampersand = rest.find('&');
        std::string_view pair = rest.substr(0, ampersand);
        // Moves on before the pair is examined, so the loop ends whatever the pair holds.
        rest.remove_prefix(ampersand == std::string_view::npos ? rest.size() : ampersand + 1);
        std::size_t equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        bool matches = false;
        try {
            matches = percentDecode(key, true) == name;
        } catch (const FormatFailure&) {
            // A name that does not decode is not the one asked for.
        }
        // The first match wins, and a name without "=" gives an empty value. This decode is
        // outside the try, so a malformed value throws to the caller.
        if (matches) return percentDecode(value, true);
    }
    return std::nullopt;
}

std::string encodePathSegment(std::string_view segment) {
    return encode(segment, "-._~!$&'()*+,;=:@", false);
}

// A space becomes "+" and a real plus "%2B", which requestQueryParameter turns back into the same
// text.
std::string encodeFormValue(std::string_view value) { return encode(value, "-._~", true); }

}  // namespace quorvane
