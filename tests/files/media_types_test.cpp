/*
 * Checks the table of media types first and then the lookups by path. The first test walks the
 * whole table, so an entry added later is held to the same rules. The second gives each path to
 * both mediaTypeOf and mediaKindOf, and an unknown name must yield a null type from one and the
 * kind Other from the other.
 */
#include "files/media_types.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quorvane {
namespace {

// The viewer shows a picture, video or sound document by the family of the type the server
// sends it with: a document whose type says otherwise would open as a blank page.
TEST(MediaTypes, EachExtensionOnceAndEachDocumentWithATypeOfItsFamily) {
    // Other has no entry here, so the type text of such a document goes unchecked. The semicolon
    // in "text/html;" demands that a parameter follow the type.
    const std::map<MediaKind, std::string_view> family = {{MediaKind::Page, "text/html;"},
                                                          {MediaKind::Picture, "image/"},
                                                          {MediaKind::Video, "video/"},
                                                          {MediaKind::Sound, "audio/"}};
    std::set<std::string_view> seen;
    for (const MediaType& type : mediaTypes()) {
        const std::string extension(type.extension);
        EXPECT_TRUE(seen.insert(type.extension).second) << extension;
        // Ends the test on an empty extension, for which front() below would be undefined.
        ASSERT_GE(extension.size(), 2u);
        EXPECT_EQ(extension.front(), '.');
        // Starts at 1 to pass over the leading dot. A second dot fails, so ".tar.gz" could not be
        // an entry; "download.tar.gz" is expected under ".gz".
        EXPECT_EQ(extension.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ./", 1), std::string::npos)
            << extension;
        if (const auto found = family.find(type.kind); found != family.end()) {
            EXPECT_TRUE(type.mimeType.starts_with(found->second)) << extension;
        }
    }
}

TEST(MediaTypes, AreFoundByTheLastSegmentsExtensionInAnyCase) {
    const struct {
        std::string_view path;
        std::string_view extension;  // empty: none known
        // Other for unknown names but also for known types such as ".js", so the kind alone does
        // not tell them apart.
        MediaKind kind;
        bool compressed;
    } cases[] = {
        {"index.html", ".html", MediaKind::Page, false},
        {"deep/er/Page.HTM", ".htm", MediaKind::Page, false},
        {"media/first dance.MP4", ".mp4", MediaKind::Video, true},
        {"cover.Jpeg", ".jpeg", MediaKind::Picture, true},
        {"b.ogg", ".ogg", MediaKind::Sound, true},
        {"photo.avif", ".avif", MediaKind::Other, true},
        {"js/player.js", ".js", MediaKind::Other, false},
        {"fonts/a.woff2", ".woff2", MediaKind::Other, true},
        {"download.tar.gz", ".gz", MediaKind::Other, true},
        {"a.html.bak", "", MediaKind::Other, false},
        {"media.png/clip", "", MediaKind::Other, false},
        {".png", "", MediaKind::Other, false},
        {"story.plumex", "", MediaKind::Other, false},
        {"a.", "", MediaKind::Other, false},
        {"", "", MediaKind::Other, false},
    };
    for (const auto& c : cases) {
        const MediaType* type = mediaTypeOf(c.path);
        EXPECT_EQ(mediaKindOf(c.path), c.kind) << c.path;
        if (c.extension.empty()) {
            EXPECT_EQ(type, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(type, nullptr) << c.path;
        EXPECT_EQ(type->extension, c.extension) << c.path;
        EXPECT_EQ(type->compressed, c.compressed) << c.path;
    }
}

}  // namespace
}  // namespace quorvane
