#include "package_store/copy_package.h"

#include <stdexcept>

namespace quorvane {

void _copyPackage(const std::vector<std::string>&, const std::filesystem::path&) {
    throw std::logic_error("copying is not built yet");
}

}  // namespace quorvane
