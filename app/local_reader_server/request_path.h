#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Percent-decodes `text` ("+" stays "+" in a path, a form value takes it for a space). A "%"
// without two hexadecimal digits, or decoded bytes that are not UTF-8, throw FormatFailure.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// The decoded segments of a request target's path, query and fragment cut off: "/a//b%20c"
// gives "a", "", "b c"; "/" and a target that is no path ("*") give none. Throws as
// percentDecode does, for any segment.
std::vector<std::string> requestPathSegments(std::string_view target);

// The form-decoded value of the first query parameter of a request target whose decoded
// name is `name`; throws as percentDecode does for that value.
std::optional<std::string> requestQueryParameter(std::string_view target, std::string_view name);

// A URL path segment: letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ as they are,
// every other UTF-8 byte as "%" and two upper-case hexadecimal digits.
std::string encodePathSegment(std::string_view segment);

// A query value as a form encodes it: letters, digits and - . _ ~ as they are, a space as
// "+", every other byte (including "/") as "%XX".
std::string encodeFormValue(std::string_view value);

}  // namespace quorvane
