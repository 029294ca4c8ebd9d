#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The built-in page that shows one picture, video or sound file, whose URL is `documentUrl`,
// with the element its content type calls for; nothing when the type is none of the three.
std::optional<std::string> viewerPage(std::string_view contentType, std::string_view documentUrl);

}  // namespace quorvane
