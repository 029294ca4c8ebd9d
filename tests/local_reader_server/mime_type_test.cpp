/*
 * Runs mimeType over a table of paths and compares the result with the exact Content-Type string
 * expected. HTML, CSS and script types carry a charset, letter case in the extension makes no
 * difference, and a path without a known extension gives application/octet-stream.
 */
#include "local_reader_server/mime_type.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(MimeType, FollowsTheExtensionOfTheLastSegment) {
    // The last dot of the last segment decides: media.png/clip has its dot in a directory,
    // a.html.bak ends in bak, and .png is a bare name without an extension, so these three get the
    // fallback.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"Story.HTM", "text/html; charset=utf-8"},
        {"js/player.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"data.json", "application/json"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"media/first dance.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},
        {"a.webm", "video/webm"},
        {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},
        {"a.wav", "audio/wav"},
        {"a.ogg", "audio/ogg"},
        {"a.woff2", "font/woff2"},
        {"a.woff", "font/woff"},
        {"a.ttf", "font/ttf"},
        {"a.pdf", "application/pdf"},
        // The studio's Master and Gift files, numbered or suffixed, are always script.
        {"keepsake.plumex", "text/javascript; charset=utf-8"},
        {"keepsake.PLUMEXGIFT2", "text/javascript; charset=utf-8"},
        {"a/b.plumex-old", "text/javascript; charset=utf-8"},
        {"README", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"media.png/clip", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"a.html.bak", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // The path is streamed so that a failure names its row.
    for (const auto& [path, type] : cases) EXPECT_EQ(mimeType(path), type) << path;
}

}  // namespace
}  // namespace quorvane
