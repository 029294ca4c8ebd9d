#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/copy_progress.h"
#include "keepsake/content_checks.h"

namespace quorvane {

// The most entries a ZIP may list, directories and skipped entries included: more are refused
// before anything is extracted.
inline constexpr std::int64_t entryCountLimit = 20000;
// The longest path of a file an import places, relative to its content folder: Linux opens
// none longer.
inline constexpr std::size_t pathLengthLimit = 4096;

// Fills the empty `contentDirectory` with one download: one ZIP is extracted, separate files
// are copied side by side. Enforces the download's limits (8 GB in all, 20,000 ZIP entries
// counted from the end records first, room on the disk for the declared sizes and 64 MiB more,
// one ZIP per import, no links, no unsafe or clashing names, exact sizes and CRC-32) and
// refuses with their FormatFailure messages; other failures pass through. Blocking: runs on
// the import's background worker. `progress`, when given, is told how far the copy has come.
// Returns the size and CRC-32 of every file placed, as read back from the disk.
ContentChecks copyPackage(const std::vector<std::string>& pickedPaths,
                          const std::filesystem::path& contentDirectory,
                          const CopyProgressSink& progress = {});

}  // namespace quorvane
