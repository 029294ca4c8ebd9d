#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

// Completes when some file under `contentDirectory` is a recognised studio Master or Gift
// file; otherwise throws the FormatFailure that asks for a complete keepsake.
void _requireQuorvanePackage(const std::filesystem::path& contentDirectory);

// Completes when every local script that the HTML documents among `documents` name is
// present under `contentDirectory`; throws a FormatFailure at the first that is not, or at a
// script from elsewhere.
void _checkCompanions(const std::filesystem::path& contentDirectory,
                      const std::vector<std::string>& documents);

}  // namespace quorvane
