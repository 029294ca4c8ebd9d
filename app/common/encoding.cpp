/*
 * Turns raw bytes into hexadecimal or percent-encoded text and back. The functions share no state,
 * and percent work is left to GLib. Encoders take any bytes, while decoders return nothing for
 * malformed text, so callers must test the result.
 */
#include "common/encoding.h"

#include <glib.h>

#include <memory>

namespace quorvane {

std::string lowerHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // A signed char would make bytes from 0x80 up negative indexes. As unsigned, 0xe9 gives digits
    // 14 and 9, "e9".
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<std::string> fromHex(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = g_ascii_xdigit_value(digits[i]);
        const int low = g_ascii_xdigit_value(digits[i + 1]);
        // GLib returns -1 for a character that is no hexadecimal digit. "4a" gives 4 * 16 + 10 =
        // 74.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string percentEncoded(std::string_view bytes, const char* allowed) {
    // GLib keeps a NUL byte as it is whenever `allowed` is given (it finds it in the set), so
    // the runs between NUL bytes are encoded apart.
    std::string encoded;
    encoded.reserve(bytes.size());
    for (;;) {
        const std::size_t nul = bytes.find('\0');
        const std::string_view run = bytes.substr(0, nul);
        // A run is empty at a leading NUL or between two adjacent ones.
        if (!run.empty()) {
            std::unique_ptr<char, decltype(&g_free)> escaped(
                g_uri_escape_bytes(reinterpret_cast<const guint8*>(run.data()), run.size(),
                                   allowed),
                g_free);
            encoded += escaped.get();
        }
        if (nul == std::string_view::npos) return encoded;
        encoded += "%00";
        bytes.remove_prefix(nul + 1);
    }
}

std::optional<std::string> percentDecoded(std::string_view text) {
    // An empty view may hold a null pointer. Any other text decodes to at least one byte, so the
    // data below is not null.
    if (text.empty()) return std::string();
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr),
        g_bytes_unref);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

}  // namespace quorvane
