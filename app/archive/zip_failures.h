#pragma once

#include <filesystem>
#include <string_view>

#include "common/failures.h"

namespace quorvane {

// The ZIP reader's failures: opening or reading the archive `zip`, or its entry `name`, for the
// `reason` it gives as a code (zipReasonText, zip_reader.h, says it in words).
PlatformFailure zipFailure(std::string_view action, const std::filesystem::path& zip,
                           std::string_view reason);
PlatformFailure zipEntryFailure(std::string_view name, const std::filesystem::path& zip,
                                std::string_view reason);

}  // namespace quorvane
