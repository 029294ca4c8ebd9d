#include "reader_terms/legal_links.h"

// Build settings; app/CMakeLists.txt defines them from the cache variables of the same names.
#ifndef QUORVANE_STUDIO_HOST
#error "QUORVANE_STUDIO_HOST is not set"
#endif
#ifndef QUORVANE_SUPPORT_EMAIL
#error "QUORVANE_SUPPORT_EMAIL is not set"
#endif

namespace quorvane {

const std::string termsPageUrl = "https://" QUORVANE_STUDIO_HOST "/terms/";
const std::string privacyPageUrl = "https://" QUORVANE_STUDIO_HOST "/privacy/";
const std::string supportMailUrl = "mailto:" QUORVANE_SUPPORT_EMAIL;

std::string linkFallbackText(const std::string& url) {
    return "Unable to open your browser or email app. Copy this address to use it later:\n\n" + url;
}

}  // namespace quorvane
