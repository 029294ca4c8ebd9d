#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// `bytes` as lower-case hexadecimal digits, two per byte.
std::string lowerHex(std::string_view bytes);
// The bytes an even number of hexadecimal digits (either case) spell; nothing for any other text.
std::optional<std::string> fromHex(std::string_view digits);

// `bytes` percent-encoded by GLib: letters, digits, "-._~" and the characters of `allowed` stay
// as they are, every other byte (a NUL byte included) becomes "%" and two upper-case
// hexadecimal digits.
std::string percentEncoded(std::string_view bytes, const char* allowed);
// The bytes `text` spells once each "%" and the two hexadecimal digits after it are read as one
// byte; any other character is itself, "+" included. Nothing when a "%" has no two digits.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace quorvane
