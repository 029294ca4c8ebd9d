#include "files/copy_progress.h"

namespace quorvane {

ProgressReporter::ProgressReporter(const CopyProgressSink& sink) : sink_(sink) {}

void ProgressReporter::start(std::uint64_t total) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    total_ = total;
    tell();
}

void ProgressReporter::add(std::size_t bytes) {
    if (!sink_) return;
    written_.fetch_add(bytes, std::memory_order_relaxed);
    if (now() < nextDue_.load(std::memory_order_relaxed)) return;
    // A thread that finds another telling goes back to writing.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && now() >= nextDue_.load(std::memory_order_relaxed)) tell();
}

ProgressReporter::Clock::rep ProgressReporter::now() {
    return Clock::now().time_since_epoch().count();
}

// With the mutex held. The interval counts from the end of the call, so that a sink slowed by a
// full pipe is not called again at once.
void ProgressReporter::tell() {
    sink_(CopyProgress{written_.load(std::memory_order_relaxed), total_});
    nextDue_.store(now() + Clock::duration(copyProgressInterval).count(),
                   std::memory_order_relaxed);
}

}  // namespace quorvane
