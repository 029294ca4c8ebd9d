#include "local_reader_server/mime_type.h"

#include <utility>

#include "files/file_io.h"

namespace quorvane {
namespace {

constexpr std::pair<std::string_view, std::string_view> types[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".mp4", "video/mp4"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".pdf", "application/pdf"},
};

}  // namespace

std::string mimeType(std::string_view path) {
    const std::string extension = lowerCaseExtension(lastSegment(path));
    if (extension.starts_with(".plumex")) return "text/javascript; charset=utf-8";
    for (const auto& [known, type] : types) {
        if (extension == known) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace quorvane
