/*
 * Takes request targets apart and encodes the pieces that URLs are built from. A target is cut at
 * its raw delimiters first and each piece is decoded afterwards, so an escaped "/", "&" or "="
 * stays part of its piece. Decoding goes through percentDecode, whose FormatFailure reaches the
 * caller except while parameter names are compared.
 */
#include "local_reader_server/request_path.h"

#include <glib.h>

#include <algorithm>

#include "common/encoding.h"
#include "common/failures.h"

namespace quorvane {
namespace {

// UTF-8 in which a NUL byte is a character like any other (GLib stops at one).
bool isUtf8(std::string_view text) {
    // Validates the stretches between NULs. No multi-byte sequence contains a NUL, so cutting
    // there splits no valid character.
    for (;;) {
        std::size_t nul = text.find('\0');
        std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

std::string_view withoutFragment(std::string_view target) {
    return target.substr(0, target.find('#'));
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string form;
    // "+" is replaced before the escapes are decoded, so "a+b%2Bc" gives "a b+c". `form` is
    // declared out here because `text` views it until the decoding is done.
    if (plusIsSpace) {
        form = text;
        std::replace(form.begin(), form.end(), '+', ' ');
        text = form;
    }
    std::optional<std::string> decoded = percentDecoded(text);
    if (!decoded) throw FormatFailure("This address contains an invalid escape.");
    if (!isUtf8(*decoded)) throw FormatFailure("This address is not valid UTF-8.");
    return *std::move(decoded);
}

std::vector<std::string> requestPathSegments(std::string_view target) {
    std::string_view path = withoutFragment(target);
    path = path.substr(0, path.find('?'));
    std::vector<std::string> segments;
    if (!path.starts_with('/') || path.size() == 1) return segments;
    path.remove_prefix(1);
    // A trailing slash yields a last empty segment: "/a/" gives "a" and "".
    for (;;) {
        std::size_t slash = path.find('/');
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
        rest.remove_prefix(ampersand == std::string_view::npos ? rest.size() : ampersand + 1);
        std::size_t equals = pair.find('=');
        // A parameter without "=" has an empty value, which differs from an absent one.
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        bool matches = false;
        try {
            matches = percentDecode(key, true) == name;
        } catch (const FormatFailure&) {
            // A name that does not decode is not the one asked for.
        }
        // Decoded outside the try, so a malformed value throws instead of passing for a missing
        // parameter.
        if (matches) return percentDecode(value, true);
    }
    return std::nullopt;
}

std::string encodePathSegment(std::string_view segment) {
    // The allowed set leaves out "/", so a slash inside a segment becomes "%2F".
    return percentEncoded(segment, G_URI_RESERVED_CHARS_ALLOWED_IN_PATH_ELEMENT);
}

std::string encodeFormValue(std::string_view value) {
    // A space is "+" in a form: encoded as "%20" first, since a "+" of the value is "%2B".
    std::string encoded = percentEncoded(value, " ");
    std::replace(encoded.begin(), encoded.end(), ' ', '+');
    return encoded;
}

}  // namespace quorvane
