/*
 * Decides which stored files count as documents in two passes, the first learning whether there is
 * a page at all and the second judging each path by kind and depth, then sorts the result.
 */
#include "keepsake/keepsake_documents.h"

#include <glib.h>

#include <algorithm>
#include <string_view>

#include "files/media_types.h"

namespace quorvane {
namespace {

// Orders as a comparison of UTF-16 code units would, which differs from UTF-8 byte order
// only for characters beyond U+FFFF against U+E000..U+FFFF.
bool utf16Less(const std::string& a, const std::string& b) {
    auto units = [](const std::string& text) {
        std::u16string result;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            gunichar c = g_utf8_get_char_validated(p, end - p);
            if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
                // Taking a single byte keeps the loop advancing, and unsigned char keeps 0xff at
                // 255 instead of sign-extending it to 0xffff.
                result.push_back(static_cast<unsigned char>(*p++));  // not UTF-8: by its byte
                continue;
            }
            if (c >= 0x10000) {
                // U+1F600 gives 0xd83d 0xde00, so it sorts before U+FF01, though its UTF-8 bytes
                // sort after.
                result.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
                result.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
            } else {
                result.push_back(static_cast<char16_t>(c));
            }
            p = g_utf8_next_char(p);
        }
        return result;
    };
    return units(a) < units(b);
}

}  // namespace

std::vector<std::string> documentsList(const std::vector<std::string>& files) {
    // Settled before the loop, since a page may be listed after the pictures it rules out.
    bool hasHtml = std::any_of(files.begin(), files.end(), [](const std::string& file) {
        return mediaKindOf(file) == MediaKind::Page;
    });
    std::vector<std::string> documents;
    for (const std::string& file : files) {
        const MediaKind kind = mediaKindOf(file);
        bool topLevel = file.find('/') == std::string::npos;
        // Beside "index.html", "a.png" is kept and "img/b.png" dropped; without a page both stay.
        if (kind == MediaKind::Page || (kind != MediaKind::Other && (topLevel || !hasHtml))) {
            documents.push_back(file);
        }
    }
    std::sort(documents.begin(), documents.end(), utf16Less);
    return documents;
}

}  // namespace quorvane
