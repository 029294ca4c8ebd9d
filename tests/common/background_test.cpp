#include "common/background.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace quorvane {
namespace {

TEST(RunInBackground, WorksOffTheLoopAndReportsOnIt) {
    const auto loopThread = std::this_thread::get_id();
    std::thread::id workThread, doneThread;
    std::optional<Outcome<int>> result;
    runInBackground<int>(
        [&] {
            workThread = std::this_thread::get_id();
            return 42;
        },
        [&](Outcome<int> outcome) {
            doneThread = std::this_thread::get_id();
            result = std::move(outcome);
        });
    test::runLoopUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result && result->value);
    EXPECT_EQ(*result->value, 42);
    EXPECT_FALSE(result->failure);
    EXPECT_NE(workThread, loopThread);
    EXPECT_EQ(doneThread, loopThread);
}

TEST(RunInBackground, CarriesTheFailure) {
    std::optional<Outcome<int>> result;
    runInBackground<int>([]() -> int { throw std::runtime_error("no disk"); },
                         [&](Outcome<int> outcome) { result = std::move(outcome); });
    test::runLoopUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result && result->failure);
    EXPECT_FALSE(result->value);
    try {
        std::rethrow_exception(result->failure);
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "no disk");
    }
}

}  // namespace
}  // namespace quorvane
