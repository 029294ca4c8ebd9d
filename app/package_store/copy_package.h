#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// How far the copy of a download has come: bytes written of the download's total, the sum of
// the sizes its files or ZIP entries declare.
struct CopyProgress {
    std::uint64_t written = 0;
    std::uint64_t total = 0;

    bool operator==(const CopyProgress&) const = default;
};
// Told a copy's progress as it starts and then at most once per copyProgressInterval, one
// call at a time, from whichever thread is writing.
using CopyProgressSink = std::function<void(CopyProgress)>;
inline constexpr std::chrono::milliseconds copyProgressInterval{100};

// Fills the empty `contentDirectory` with one download: one ZIP is extracted, separate files
// are copied side by side. Enforces the download's limits (8 GB in all, 20,000 ZIP entries
// counted from the end records first, room on the disk for the declared sizes and 64 MiB more,
// one ZIP per import, no links, no unsafe or clashing names, exact sizes and CRC-32) and
// refuses with their FormatFailure messages; other failures pass through. Blocking: runs on
// the import's background worker. `progress`, when given, is told how far the copy has come.
void _copyPackage(const std::vector<std::string>& pickedPaths,
                  const std::filesystem::path& contentDirectory,
                  const CopyProgressSink& progress = {});

}  // namespace quorvane
