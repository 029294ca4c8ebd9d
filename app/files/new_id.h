#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// 48 lower-case hexadecimal digits from 24 bytes of the system's secure random source.
// Names keepsake and staging directories, temporary files and the server's path token.
std::string newId();

// `bytes` as lower-case hexadecimal digits, two per byte.
std::string lowerHex(std::string_view bytes);

}  // namespace quorvane
