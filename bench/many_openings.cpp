// Many-openings benchmark: opens a page of a keepsake in the playback screen and leaves it,
// again and again in one process, and prints how the process's open file descriptors, threads
// and resident memory grow. After each leaving it waits until the screen's server is gone.
// Descriptors and threads must come back to where they were after the first opening; memory
// may grow at first (caches) but must level off.
//   many-openings FIXTURE_FOLDER [OPENINGS]
#include <glib.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/playback_screen.h"
#include "main/reader_web_view.h"
#include "playback_fixture.h"

namespace {

namespace fs = std::filesystem;
using quorvane::PlaybackScreen;

constexpr const char* page = "player.html";

struct Usage {
    long fds = 0;
    long threads = 0;
    long rssKib = 0;
    // The engine's page processes below this one: how many, and their resident memory.
    long pageProcesses = 0;
    long pageRssKib = 0;
};

Usage usageNow() {
    Usage usage;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++usage.fds;
    --usage.fds;  // the listing's own
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        if (key == "Threads:") status >> usage.threads;
        if (key == "VmRSS:") status >> usage.rssKib;
        status.ignore(1 << 20, '\n');
    }
    const quorvane::bench::PageProcesses pages = quorvane::bench::pageProcesses();
    usage.pageProcesses = pages.count;
    usage.pageRssKib = pages.kib;
    return usage;
}

// Whether the process holds `file` open.
bool hasOpen(const fs::path& file) {
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ignored)) {
        if (fs::read_symlink(fd.path(), ignored) == file) return true;
    }
    return false;
}

// Runs the main loop until `done` holds; false after 30 seconds.
bool runUntil(const std::function<bool()>& done) {
    gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // Not blocking: the server's close ends on a thread of its own.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// Lets the engine finish with what went: its page processes end, and their threads here.
void idle(int milliseconds) {
    gint64 until = g_get_monotonic_time() + milliseconds * 1000;
    runUntil([&] { return g_get_monotonic_time() > until; });
}

// Opens the page, waits for its load to finish, leaves, and waits until its server is gone.
void openAndLeave(Gtk::Window& window,
                  const std::shared_ptr<const quorvane::KeepsakePackage>& package) {
    auto* screen = Gtk::make_managed<PlaybackScreen>(package, page);
    window.set_child(*screen);
    bool finished = false;
    WebKitWebView* view = nullptr;
    bool ok = runUntil([&] {
        if (view == nullptr && screen->webView() != nullptr) {
            view = screen->webView()->webView();
            g_signal_connect(view, "load-changed", G_CALLBACK(quorvane::bench::onLoadFinished), &finished);
        }
        return finished || screen->error().has_value();
    });
    if (!ok || screen->error()) {
        std::fprintf(stderr, "The playback screen did not load its page: %s\n",
                     screen->error().value_or("timed out").c_str());
        std::exit(1);
    }
    g_signal_handlers_disconnect_by_data(view, &finished);
    window.unset_child();
    // The server holds the package until its close is done.
    if (!runUntil([&] { return package.use_count() == 1; })) {
        std::fprintf(stderr, "The server of a left screen did not close\n");
        std::exit(1);
    }
    idle(50);
}

// The usage once descriptors and threads have stayed the same for 3 seconds (at most 30
// seconds of waiting): page processes still ending, and idle worker threads here, go first.
Usage settled() {
    Usage last = usageNow();
    gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    for (int unchanged = 0; unchanged < 6 && g_get_monotonic_time() < deadline;) {
        idle(500);
        Usage now = usageNow();
        unchanged = now.fds == last.fds && now.threads == last.threads ? unchanged + 1 : 0;
        last = now;
    }
    return last;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_FOLDER [OPENINGS]\n", argv[0]);
        return 2;
    }
    int openings = argc == 3 ? std::atoi(argv[2]) : 200;
    if (openings < 4) {
        std::fprintf(stderr, "OPENINGS must be at least 4\n");
        return 2;
    }

    quorvane::bench::PlaybackFixture fixture(argv[1], "many-openings");
    const auto& package = fixture.package;

    Gtk::Window window;
    window.set_default_size(960, 720);
    window.present();

    // The first opening also starts the engine's shared processes and fills its caches: the
    // growth is counted from after it. A few seconds after its first page, the engine's memory
    // monitor opens its /proc and cgroup files, once for the run; the count starts after that.
    openAndLeave(window, package);
    gint64 monitorDeadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
    runUntil([&] { return hasOpen("/proc/meminfo") || g_get_monotonic_time() > monitorDeadline; });
    const Usage start = settled();
    std::printf(
        "opening   open fds   threads   resident MiB   page processes   their MiB   (after "
        "leaving)\n");
    auto print = [](int opening, const Usage& usage) {
        std::printf("%7d   %8ld   %7ld   %12.1f   %14ld   %9.1f\n", opening, usage.fds,
                    usage.threads, usage.rssKib / 1024.0, usage.pageProcesses,
                    usage.pageRssKib / 1024.0);
    };
    print(1, start);
    Usage half;
    for (int opening = 2; opening <= openings; ++opening) {
        openAndLeave(window, package);
        if (opening % 25 == 0 || opening == openings) print(opening, usageNow());
        if (opening == openings / 2) {
            half = settled();
            std::printf("  once settled: %ld fds, %ld threads, %.1f MiB; page processes %.1f MiB\n",
                        half.fds, half.threads, half.rssKib / 1024.0, half.pageRssKib / 1024.0);
        }
    }
    const Usage end = settled();
    std::printf("  once settled: %ld fds, %ld threads, %.1f MiB; page processes %.1f MiB\n",
                end.fds, end.threads, end.rssKib / 1024.0, end.pageRssKib / 1024.0);
    auto growth = [](const char* span, const Usage& from, const Usage& to) {
        std::printf("growth %-28s %+4ld fds   %+4ld threads   %+7.1f MiB   page processes %+7.1f MiB\n",
                    span, to.fds - from.fds, to.threads - from.threads,
                    (to.rssKib - from.rssKib) / 1024.0, (to.pageRssKib - from.pageRssKib) / 1024.0);
    };
    growth("from opening 1 to the half:", start, half);
    growth("from the half to the end:", half, end);
    const bool met = end.fds <= start.fds && end.threads <= start.threads;
    std::printf(
        "goal: fds and threads back where they were after opening 1 (%s); memory "
        "levels off (compare the two halves)\n",
        met ? "met" : "not met");

    return met ? 0 : 1;
}
