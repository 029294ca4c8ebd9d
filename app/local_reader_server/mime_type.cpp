/*
 * Maps a path to a content type by its extension, trying the script suffixes before the shared
 * media type table.
 */
#include "local_reader_server/mime_type.h"

#include "files/file_io.h"
#include "files/media_types.h"

namespace quorvane {

std::string mimeType(std::string_view path) {
    if (lowerCaseExtension(lastSegment(path)).starts_with(".plumex")) {
        return "text/javascript; charset=utf-8";
    }
    const MediaType* type = mediaTypeOf(path);
    // An entry without a MIME type counts as unknown.
    if (type == nullptr || type->mimeType.empty()) return "application/octet-stream";
    return std::string(type->mimeType);
}

}  // namespace quorvane
