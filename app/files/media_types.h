#pragma once

#include <span>
#include <string_view>

namespace quorvane {

// What a keepsake can open a file as: a page, or a picture, video or sound that the viewer
// shows. Other files are only what pages load, a picture type no document opens included.
enum class MediaKind { Other, Page, Picture, Video, Sound };

// What the Reader knows of one kind of file, by its extension: what the import makes a document
// of, what the server sends it as and what the copy stores as it is.
struct MediaType {
    std::string_view extension;  // lower case, with its "."
    // The content type the server sends; empty: "application/octet-stream".
    std::string_view mimeType;
    MediaKind kind;
    // Compressed already (pictures, video, sound, fonts, archives): deflating it gains nothing.
    bool compressed;
};

// Every extension the Reader knows, each once.
std::span<const MediaType> mediaTypes();

// The type of the file at `path` ("/"-separated) by the extension of its last segment
// (lowerCaseExtension), or null for an extension the Reader does not know.
const MediaType* mediaTypeOf(std::string_view path);

// The kind of the file at `path`; Other for an unknown extension.
MediaKind mediaKindOf(std::string_view path);

}  // namespace quorvane
