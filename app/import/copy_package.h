#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "keepsake/content_checks.h"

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

// Counts the bytes a copy (or a check, or an export) gets through, from any of its threads, and
// tells the sink as the work starts and then at most once per copyProgressInterval. Where no
// one listens it costs nothing.
class ProgressReporter {
    using Clock = std::chrono::steady_clock;

public:
    explicit ProgressReporter(const CopyProgressSink& sink);

    // The work on `total` bytes starts.
    void start(std::uint64_t total);
    void add(std::size_t bytes);

private:
    static Clock::rep now();
    void tell();

    const CopyProgressSink& sink_;
    std::mutex mutex_;
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> written_ = 0;
    std::atomic<Clock::rep> nextDue_ = 0;
};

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
ContentChecks _copyPackage(const std::vector<std::string>& pickedPaths,
                           const std::filesystem::path& contentDirectory,
                           const CopyProgressSink& progress = {});

}  // namespace quorvane
