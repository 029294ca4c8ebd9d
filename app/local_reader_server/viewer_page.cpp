/*
 * Builds a small HTML page around a single media element. The content type's prefix picks the
 * element, the document's URL is escaped and goes into its src attribute, and the result is joined
 * between a fixed head and tail. There is no shared state, so calls are independent of each other.
 */
#include "local_reader_server/viewer_page.h"

namespace quorvane {
namespace {

constexpr std::string_view head =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><style>html,body{margin:0;width:100%;"
    "height:100%;background:#06121c}body{display:flex;align-items:center;justify-content:"
    "center}img,video{max-width:100%;max-height:100%;object-fit:contain}audio{width:min(90%,"
    "600px)}</style></head><body>";
constexpr std::string_view tail = "</body></html>";

// Also "/", so that the URL cannot end an element early in any parser.
std::string escapeHtml(std::string_view text) {
    std::string escaped;
    // The extra quarter is only an estimate: 100 bytes reserve 125, and the string still grows by
    // itself when many characters are replaced.
    escaped.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            case '/':
                escaped += "&#47;";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

std::optional<std::string> viewerPage(std::string_view contentType, std::string_view documentUrl) {
    // Escaped once, before any branch uses it: "/k?x=1&y=2" becomes "&#47;k?x=1&amp;y=2", which
    // the browser turns back into the same URL. The double quotes around src below rely on it.
    std::string url = escapeHtml(documentUrl);
    std::string element;
    // The prefix is compared case-sensitively and with its slash, so "image/png" matches while
    // "IMAGE/PNG" falls through to nullopt.
    if (contentType.starts_with("image/")) {
        element = "<img src=\"" + url + "\" alt=\"Your keepsake\">";
    } else if (contentType.starts_with("video/")) {
        element = "<video src=\"" + url + "\" controls playsinline preload=\"metadata\"></video>";
    } else if (contentType.starts_with("audio/")) {
        element = "<audio src=\"" + url + "\" controls preload=\"metadata\"></audio>";
    } else {
        return std::nullopt;
    }
    std::string page;
    page.reserve(head.size() + element.size() + tail.size());
    page.append(head).append(element).append(tail);
    return page;
}

}  // namespace quorvane
