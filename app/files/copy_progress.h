#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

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

}  // namespace quorvane
