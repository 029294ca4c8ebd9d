#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

}  // namespace quorvane
