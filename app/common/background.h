#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

typedef struct _GMainContext GMainContext;

namespace quorvane {

// The outcome of work done off the UI loop: a value, or the failure it threw.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// Runs `work` on a worker thread of its own, then `done` on the main context that was the
// calling thread's default when this was called, ahead of redraws and idle work. Until `done`
// has run, the default GApplication (when there is one) is held, so the process outlives its
// last window while the work runs. The work gets its inputs by value and
// shares no memory with the loop; it must not throw (runInBackground catches for it).
void runOffLoop(std::function<void()> work, std::function<void()> done);

template <class T>
void runInBackground(std::function<T()> work, std::function<void(Outcome<T>)> done) {
    auto outcome = std::make_shared<Outcome<T>>();
    runOffLoop(
        [outcome, work = std::move(work)] {
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        },
        [outcome, done = std::move(done)] { done(std::move(*outcome)); });
}

// Runs tasks posted from any thread on the main context that was the creating thread's
// default, ahead of redraws and idle work as runOffLoop's `done` does.
class LoopPoster {
public:
    LoopPoster();
    ~LoopPoster();
    LoopPoster(const LoopPoster&) = delete;
    LoopPoster& operator=(const LoopPoster&) = delete;

    void post(std::function<void()> task) const;
    // The same, once `delay` has passed.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) const;

private:
    GMainContext* context_;
};

// Carries the newest of a stream of values from worker threads to the main context that was
// the creating thread's default, where `show` gets it. A value that comes while the one before
// still waits for the loop takes its place: a fast worker never floods the loop.
template <class T>
class LatestOnLoop {
public:
    explicit LatestOnLoop(std::function<void(T)> show)
        : shared_(std::make_shared<Shared>(std::move(show))) {}

    void send(T value) const {
        {
            std::lock_guard lock(shared_->mutex);
            const bool waiting = shared_->latest.has_value();
            shared_->latest = std::move(value);
            if (waiting) return;
        }
        shared_->loop.post([shared = shared_] {
            std::optional<T> latest;
            {
                std::lock_guard lock(shared->mutex);
                latest.swap(shared->latest);
            }
            if (latest) shared->show(std::move(*latest));
        });
    }

private:
    struct Shared {
        explicit Shared(std::function<void(T)> show) : show(std::move(show)) {}
        const std::function<void(T)> show;
        const LoopPoster loop;
        std::mutex mutex;
        std::optional<T> latest;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane
