#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/failures.h"

namespace quorvane {

// What a helper may name in its failure: the files it was given and the folder it wrote.
struct HelperWork {
    std::vector<std::string> pickedPaths;
    std::filesystem::path contentDirectory;
};

// The failure a helper reported as `code`, made again by the Reader: the same kind and code as
// the helper's own, or nullptr when the code is unknown or a parameter is not one the helper
// could truly have met while doing `work`.
std::exception_ptr reportedFailure(const FailureCode& code, const HelperWork& work);

}  // namespace quorvane
