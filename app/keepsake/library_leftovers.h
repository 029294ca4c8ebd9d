#pragma once

#include <filesystem>
#include <string_view>

#include "files/file_io.h"

namespace quorvane {

// Hidden folders in the library root that belong to work in progress. The library never lists
// names starting with ".", so neither kind is ever half a keepsake in the list.
// An import builds its keepsake here before the final rename.
inline constexpr std::string_view stagingPrefix = ".import-";
// A removal first moves the whole keepsake here in one step, then deletes it.
inline constexpr std::string_view removalPrefix = ".removed-";

// An advisory lock on a staging folder, or on the content folder inside it, for as long as this
// object lives: sweeps in any process leave the staging folder alone while either is locked,
// since its import is still running. The Reader locks the one, its import helper the other.
class StagingLock {
public:
    explicit StagingLock(const std::filesystem::path& staging);

private:
    FileDescriptor folder_;
};

// Deletes what interrupted runs left behind in `libraryRoot`: every removal folder; every
// staging folder that was last changed before `startedAt` (so not by an import of this run)
// and that no running import or import helper holds locked; and, inside keepsakes, the
// temporary `.package-*.json` of a record being rewritten before `startedAt`. Best effort:
// what cannot go now goes next time.
void sweepLeftovers(const std::filesystem::path& libraryRoot,
                    std::filesystem::file_time_type startedAt);

// A moment before this process started: nothing this run writes is stamped earlier.
std::filesystem::file_time_type processStart();

}  // namespace quorvane
