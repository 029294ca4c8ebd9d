#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// LeakSanitizer, with the suppressions the tests run under, still fails a program of ours that
// leaks: from a GLib callback, a gtkmm signal handler and a handler GTK calls while mapping a
// window. The suppressions keep what GTK, GLib and their peers hold for the life of a process;
// a leak of our own, wherever it is called from, is reported.
TEST(LeakSanitizer, ReportsOurLeaksWhereverTheToolkitCallsUs) {
    const gchar* argv[] = {LEAK_SENTINEL, nullptr};
    gchar* err = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                             nullptr, nullptr, nullptr, &err, &status, nullptr));
    const std::string report = err ? err : "";
    g_free(err);
    EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr)) << report;
    for (const char* leak : {"Direct leak of 4001 byte(s)", "Direct leak of 4002 byte(s)",
                             "Direct leak of 4003 byte(s)"}) {
        EXPECT_NE(report.find(leak), std::string::npos) << leak << " not reported:\n" << report;
    }
}

}  // namespace
}  // namespace quorvane
