/*
 * Keeps one constant table that ties file extensions to a content type, a viewer kind and a
 * compression flag, and answers lookups from it. A path is reduced to the lower-cased extension of
 * its last segment, which is then searched for row by row. The kind lookup goes through the same
 * search, so both answers come from the same row.
 */
#include "files/media_types.h"

#include <algorithm>
#include <string>

#include "files/file_io.h"

namespace quorvane {
namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";

// Extensions must be lower case with their dot, since the search compares them exactly, and the
// first match wins. A row such as ".mkv", with an empty type and kind Other, still matters: it
// carries the compressed flag, which an unlisted extension has no row to give.
constexpr MediaType types[] = {
    // pages and what they load
    {".html", html, MediaKind::Page, false},
    {".htm", html, MediaKind::Page, false},
    {".js", script, MediaKind::Other, false},
    {".css", "text/css; charset=utf-8", MediaKind::Other, false},
    {".json", "application/json", MediaKind::Other, false},
    {".svg", "image/svg+xml", MediaKind::Other, false},
    {".pdf", "application/pdf", MediaKind::Other, false},
    // pictures
    {".png", "image/png", MediaKind::Picture, true},
    {".jpg", "image/jpeg", MediaKind::Picture, true},
    {".jpeg", "image/jpeg", MediaKind::Picture, true},
    {".gif", "image/gif", MediaKind::Picture, true},
    {".webp", "image/webp", MediaKind::Picture, true},
    {".avif", "", MediaKind::Other, true},
    {".heic", "", MediaKind::Other, true},
    // video
    {".mp4", "video/mp4", MediaKind::Video, true},
    {".mov", "video/quicktime", MediaKind::Video, true},
    {".webm", "video/webm", MediaKind::Video, true},
    {".m4v", "", MediaKind::Other, true},
    {".mkv", "", MediaKind::Other, true},
    {".avi", "", MediaKind::Other, true},
    // sound
    {".mp3", "audio/mpeg", MediaKind::Sound, true},
    {".m4a", "audio/mp4", MediaKind::Sound, true},
    {".wav", "audio/wav", MediaKind::Sound, true},
    {".ogg", "audio/ogg", MediaKind::Sound, true},
    {".aac", "", MediaKind::Other, true},
    {".oga", "", MediaKind::Other, true},
    {".opus", "", MediaKind::Other, true},
    {".flac", "", MediaKind::Other, true},
    // fonts
    {".woff2", "font/woff2", MediaKind::Other, true},
    {".woff", "font/woff", MediaKind::Other, true},
    {".ttf", "font/ttf", MediaKind::Other, true},
    {".otf", "", MediaKind::Other, true},
    // archives
    {".zip", "", MediaKind::Other, true},
    {".gz", "", MediaKind::Other, true},
    {".xz", "", MediaKind::Other, true},
};

}  // namespace

std::span<const MediaType> mediaTypes() { return types; }

const MediaType* mediaTypeOf(std::string_view path) {
    // Taking the last segment first keeps a dot in a folder name from deciding the type;
    // "a/Photo.JPG" is looked up as ".jpg".
    const std::string extension = lowerCaseExtension(lastSegment(path));
    const auto* found =
        std::find_if(std::begin(types), std::end(types),
                     [&](const MediaType& type) { return type.extension == extension; });
    // The pointer leads into the static table, so it stays valid and the caller must not free it.
    return found == std::end(types) ? nullptr : found;
}

MediaKind mediaKindOf(std::string_view path) {
    const MediaType* type = mediaTypeOf(path);
    // An unlisted extension and a listed one of kind Other give the same answer here; only
    // mediaTypeOf tells them apart.
    return type ? type->kind : MediaKind::Other;
}

}  // namespace quorvane
