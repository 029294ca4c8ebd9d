#pragma once

#include <string>

namespace quorvane {

// 48 lower-case hexadecimal digits from 24 bytes of the system's secure random source.
// Names keepsake and staging directories, temporary files and the server's path token.
std::string newId();

}  // namespace quorvane
