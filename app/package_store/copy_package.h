#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

// Fills the empty `contentDirectory` with one download: one ZIP is extracted, separate files
// are copied side by side. Enforces the download's limits (8 GB in all, 20,000 ZIP entries
// counted from the end records first, room on the disk for the declared sizes and 64 MiB more,
// one ZIP per import, no links, no unsafe or clashing names, exact sizes and CRC-32) and
// refuses with their FormatFailure messages; other failures pass through. Blocking: runs on
// the import's background worker.
void _copyPackage(const std::vector<std::string>& pickedPaths,
                  const std::filesystem::path& contentDirectory);

}  // namespace quorvane
