/*
 * Both checks end in a std::logic_error, so extractAndCheck leaves at the first one, after its
 * copy has returned.
 */
#include "package_store/package_recognition.h"

#include <stdexcept>

namespace quorvane {

void _requireQuorvanePackage(const std::filesystem::path&) {
    throw std::logic_error("recognition is not built yet");
}

void _checkCompanions(const std::filesystem::path&, const std::vector<std::string>&) {
    throw std::logic_error("the companion check is not built yet");
}

}  // namespace quorvane
