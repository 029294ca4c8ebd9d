#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The content type of a file by its extension alone (the last segment from its last "." on,
// not counting a leading "."), compared in lower case. The studio's Master and Gift files,
// ".plumex" and every suffixed form of it, are script; anything unknown is
// "application/octet-stream".
std::string mimeType(std::string_view path);

}  // namespace quorvane
