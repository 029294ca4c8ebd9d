// Any bytes as a request target. Its path either decodes into UTF-8 segments that come back
// unchanged through the server's own encoding, or is refused with a FormatFailure; a query
// value decodes or is refused the same way; encoding any UTF-8 text and decoding it again
// gives the text back.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "local_reader_server/request_path.h"

namespace {

using quorvane::FormatFailure;

void require(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::fprintf(stderr, "request path: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// UTF-8 in which NUL is a character like any other.
bool isUtf8(std::string text) {
    for (char& c : text) {
        if (c == '\0') c = 'A';
    }
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

bool onlyCharacters(std::string_view text, std::string_view allowed) {
    for (char c : text) {
        bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::optional<std::vector<std::string>> segments;
    try {
        segments = quorvane::requestPathSegments(input);
    } catch (const FormatFailure&) {
    }
    if (segments) {
        std::string again;
        for (const std::string& segment : *segments) {
            require(isUtf8(segment), "a segment is not UTF-8", input);
            std::string encoded = quorvane::encodePathSegment(segment);
            require(onlyCharacters(encoded, "-._~!$&'()*+,;=:@%"), "unexpected character", input);
            again += "/" + encoded;
        }
        if (again.empty()) again = "/";
        require(quorvane::requestPathSegments(again) == *segments, "segments do not round-trip",
                input);
    }

    try {
        std::optional<std::string> file = quorvane::requestQueryParameter(input, "file");
        if (file) {
            require(quorvane::percentDecode(quorvane::encodeFormValue(*file), true) == *file,
                    "query value does not round-trip", input);
        }
    } catch (const FormatFailure&) {
    }

    std::string text(input);
    std::optional<std::string> decoded;
    try {
        decoded = quorvane::percentDecode(quorvane::encodePathSegment(text));
    } catch (const FormatFailure&) {
    }
    require(decoded.has_value() == isUtf8(text), "refuses UTF-8 or takes other bytes", input);
    if (decoded) {
        require(*decoded == text, "path encoding does not round-trip", input);
        require(quorvane::percentDecode(quorvane::encodeFormValue(text), true) == text,
                "form encoding does not round-trip", input);
    }
    return 0;
}
