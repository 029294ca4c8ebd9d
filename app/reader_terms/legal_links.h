#pragma once

#include <string>

namespace quorvane {

// The only addresses the Reader ever opens outside itself. Their host names and the support
// address are set when the Reader is built (see README.md); the paths are fixed.
extern const std::string termsPageUrl;
extern const std::string privacyPageUrl;
extern const std::string supportMailUrl;

// What the "Open this link" dialog says when nothing could open `url`.
std::string linkFallbackText(const std::string& url);

}  // namespace quorvane
