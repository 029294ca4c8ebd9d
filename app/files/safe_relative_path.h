#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The one rule that vets a relative path from outside (a picked file's name, a ZIP entry's
// stored name, a script reference, a request path): "\" counts as "/", and a leading "/",
// any ":", any NUL, or a "." or ".." segment refuses the path with the FormatFailure
// "This package contains an unsafe file path.". Returns the non-empty segments joined by
// "/"; the empty path stays empty, for the caller to judge.
std::string safeRelativePath(std::string_view path);

}  // namespace quorvane
