#include "common/background.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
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

TEST(RunInBackground, ResultArrivesWhileRedrawsKeepTheLoopBusy) {
    // A source at the toolkit's redraw priority that is always ready, as an animation on a
    // slow machine is: anything handed back at idle priority would wait for ever.
    constexpr int redrawPriority = G_PRIORITY_HIGH_IDLE + 20;
    GSource* redraws = g_idle_source_new();
    g_source_set_priority(redraws, redrawPriority);
    g_source_set_callback(
        redraws, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(redraws, nullptr);

    std::optional<Outcome<int>> result;
    runInBackground<int>([] { return 7; }, [&](Outcome<int> outcome) { result = outcome; });
    test::runLoopUntil([&] { return result.has_value(); }, 5);
    g_source_destroy(redraws);
    g_source_unref(redraws);
    ASSERT_TRUE(result && result->value);
    EXPECT_EQ(*result->value, 7);
}

TEST(RunInBackground, HoldsTheApplicationUntilTheResultIsHandedBack) {
    GApplication* application =
        g_application_new("io.quorvane.BackgroundTest", G_APPLICATION_NON_UNIQUE);
    g_application_set_default(application);
    std::optional<Outcome<int>> result;
    runInBackground<int>(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return 1;
        },
        [&](Outcome<int> outcome) { result = outcome; });
    // Running the application with no window and nothing else to do: it quits at once unless
    // the work holds it, and then only after the result.
    g_application_hold(application);
    g_idle_add_once(
        [](gpointer data) { g_application_release(static_cast<GApplication*>(data)); },
        application);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*) {}), nullptr);
    g_application_run(application, 0, nullptr);
    bool handedBackBeforeTheEnd = result.has_value();
    g_application_set_default(nullptr);
    g_object_unref(application);
    EXPECT_TRUE(handedBackBeforeTheEnd);
}

// A worker that sends faster than the loop takes: the loop gets the newest value, on its own
// thread, not a backlog.
TEST(LatestOnLoop, TheLoopGetsTheNewestValueNotABacklog) {
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> shown;
    std::thread::id shownOn;
    LatestOnLoop<int> latest([&](int value) {
        shown.push_back(value);
        shownOn = std::this_thread::get_id();
    });
    std::thread([latest] {
        for (int i = 1; i <= 1000; ++i) latest.send(i);
    }).join();
    test::runLoopUntil([&] { return !shown.empty(); });
    EXPECT_EQ(shown, std::vector<int>{1000});
    EXPECT_EQ(shownOn, loopThread);
}

}  // namespace
}  // namespace quorvane
