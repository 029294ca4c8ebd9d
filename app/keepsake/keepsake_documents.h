#pragma once

#include <string>
#include <vector>

namespace quorvane {

// The documents a keepsake can open, from the relative paths ("/"-separated) of the regular
// files under its content directory: HTML at any depth; pictures, video and sound at the
// top only when there is HTML, at any depth otherwise. Sorted by UTF-16 code units.
std::vector<std::string> documentsList(const std::vector<std::string>& files);

}  // namespace quorvane
