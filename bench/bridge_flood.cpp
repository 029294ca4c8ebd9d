// Bridge-flood benchmark: opens, in the playback screen, a page whose own script makes CALLS
// bookmark saves of MIB MiB each through QuorvaneReaderBookmarks, all at once and none
// awaited, as a hostile page would. It prints the Reader process's resident memory growth
// (from just before the page to the peak, sampled every 10 ms on a thread of its own), the
// worst delay of a 10 ms timer on the main loop, and whether the page's load was reported.
// The same figures for a quiet page of the same keepsake, opened just before, are the
// reference of the run.
//   bridge-flood [CALLS [MIB]]      (default 3000 calls of 1 MiB)
#include <glib.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "main/playback_screen.h"
#include "main/reader_web_view.h"
#include "playback_fixture.h"

namespace {

namespace fs = std::filesystem;
using quorvane::PlaybackScreen;

constexpr const char* masterFile =
    R"({"version":"quorvane-master-v1","app":"Quorvane Studio","title":"Bridge flood"})";

constexpr const char* quietPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Quiet</title></head>
<body><p>A page that asks nothing of the bridge.</p></body></html>
)";

// The hostile page. Its script runs while the page is parsed, so the load can only finish
// once every call has been sent. The title tells the benchmark how far it got: each title
// change travels to the Reader behind the calls sent before it.
constexpr const char* floodPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Flood</title></head>
<body><p>A page that floods the bookmark bridge.</p>
<script>
  const value = "x".repeat(@BYTES@);
  const calls = [];
  for (let i = 0; i < @CALLS@; ++i) calls.push(QuorvaneReaderBookmarks.save("flood", value));
  document.title = "sent";
  Promise.allSettled(calls).then((results) => {
    const refused = results.filter((result) => result.status === "rejected").length;
    document.title = "settled " + refused;
  });
</script>
</body></html>
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "Cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// Samples resident memory on a thread of its own, so that a main loop held up by the flood
// does not hide the peak: this process every 10 ms, its page processes every 100 ms.
class MemorySampler {
public:
    MemorySampler() : thread_([this] { run(); }) {}
    ~MemorySampler() {
        stop_ = true;
        thread_.join();
    }

    // Starts a new span: its peaks count from now.
    void restart() {
        peakKib_ = quorvane::bench::residentKib("self");
        pagePeakKib_ = 0;
    }
    long peakKib() const { return peakKib_; }
    long pagePeakKib() const { return pagePeakKib_; }

private:
    void run() {
        for (int tick = 0; !stop_; ++tick) {
            long now = quorvane::bench::residentKib("self");
            if (now > peakKib_) peakKib_ = now;
            if (tick % 10 == 0) {
                long pages = quorvane::bench::pageProcesses().kib;
                if (pages > pagePeakKib_) pagePeakKib_ = pages;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<long> peakKib_{0};
    std::atomic<long> pagePeakKib_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// CPU time of the calling thread, in microseconds.
gint64 threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

// A 10 ms timer on the main loop that keeps how much later than due it fired at worst, and
// how much of that time the main thread was running rather than waiting for a core: on a busy
// machine a delay can be the scheduler's alone.
class TimerDelay {
public:
    TimerDelay() { source_ = g_timeout_add(10, fire, this); }
    ~TimerDelay() { g_source_remove(source_); }

    void restart() {
        last_ = g_get_monotonic_time();
        lastCpu_ = threadCpuUs();
        worstUs_ = 0;
        worstBusyUs_ = 0;
        over50_ = 0;
    }
    double worstMs() const { return worstUs_ / 1000.0; }
    double worstBusyMs() const { return worstBusyUs_ / 1000.0; }
    int over50() const { return over50_; }

private:
    static gboolean fire(gpointer data) {
        auto* self = static_cast<TimerDelay*>(data);
        gint64 now = g_get_monotonic_time();
        gint64 cpu = threadCpuUs();
        gint64 late = now - self->last_ - 10'000;
        if (late > self->worstUs_) {
            self->worstUs_ = late;
            self->worstBusyUs_ = std::min(cpu - self->lastCpu_, now - self->last_);
        }
        if (late > 50'000) ++self->over50_;
        self->last_ = now;
        self->lastCpu_ = cpu;
        return G_SOURCE_CONTINUE;
    }

    guint source_ = 0;
    gint64 last_ = g_get_monotonic_time();
    gint64 lastCpu_ = threadCpuUs();
    gint64 worstUs_ = 0;
    gint64 worstBusyUs_ = 0;
    int over50_ = 0;
};

struct Opening {
    bool loadReported = false;
    double loadSeconds = 0;
    std::string title;  // the page's last title
    double titleSeconds = 0;
    bool pageStopped = false;
    long beforeKib = 0;
    long peakKib = 0;
    long afterKib = 0;
    long pagePeakKib = 0;
    double worstDelayMs = 0;
    double worstDelayBusyMs = 0;
    int delaysOver50 = 0;
};

struct Watch {
    gint64 start = 0;
    Opening* opening = nullptr;
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (event != WEBKIT_LOAD_FINISHED || watch->opening->loadReported) return;
    watch->opening->loadReported = true;
    watch->opening->loadSeconds = (g_get_monotonic_time() - watch->start) / 1e6;
}

void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    const char* title = webkit_web_view_get_title(view);
    watch->opening->title = title ? title : "";
    watch->opening->titleSeconds = (g_get_monotonic_time() - watch->start) / 1e6;
}

// Runs the main loop until `done` holds or `seconds` have passed.
void runUntil(const std::function<bool()>& done, double seconds) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
}

// Opens `page` in a new playback screen and measures until `finished` holds for it (at most
// `seconds`), then one more second, then leaves it and waits for its server to close.
Opening openPage(Gtk::Window& window,
                 const std::shared_ptr<const quorvane::KeepsakePackage>& package, const char* page,
                 const std::function<bool(const Opening&)>& finished, double seconds,
                 MemorySampler& memory, TimerDelay& timer) {
    Opening opening;
    Watch watch{g_get_monotonic_time(), &opening};
    opening.beforeKib = quorvane::bench::residentKib("self");
    memory.restart();
    timer.restart();

    auto* screen = Gtk::make_managed<PlaybackScreen>(package, page);
    window.set_child(*screen);
    WebKitWebView* view = nullptr;
    runUntil(
        [&] {
            if (view == nullptr && screen->webView() != nullptr) {
                view = screen->webView()->webView();
                g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &watch);
                g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &watch);
            }
            return screen->error() || screen->pageStopped() || finished(opening);
        },
        seconds);
    gint64 tail = g_get_monotonic_time() + G_USEC_PER_SEC;
    runUntil([&] { return g_get_monotonic_time() > tail; }, 2);

    opening.pageStopped = screen->pageStopped();
    opening.afterKib = quorvane::bench::residentKib("self");
    opening.peakKib = std::max(memory.peakKib(), opening.afterKib);
    opening.pagePeakKib = memory.pagePeakKib();
    opening.worstDelayMs = timer.worstMs();
    opening.worstDelayBusyMs = timer.worstBusyMs();
    opening.delaysOver50 = timer.over50();
    if (screen->error()) {
        std::fprintf(stderr, "The playback screen did not load %s: %s\n", page,
                     screen->error()->c_str());
        std::exit(1);
    }
    if (view != nullptr) g_signal_handlers_disconnect_by_data(view, &watch);
    window.unset_child();
    // The server holds the package until its close is done.
    runUntil([&] { return package.use_count() == 1; }, 30);
    return opening;
}

double mib(long kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: %s [CALLS [MIB]]\n", argv[0]);
        return 2;
    }
    const int calls = argc >= 2 ? std::atoi(argv[1]) : 3000;
    const double callMib = argc >= 3 ? std::atof(argv[2]) : 1.0;
    if (calls < 1 || callMib <= 0) {
        std::fprintf(stderr, "CALLS and MIB must be positive\n");
        return 2;
    }
    const long callBytes = static_cast<long>(callMib * 1024 * 1024);

    // The keepsake is written for the run, then imported like any other.
    std::string folderTemplate =
        (fs::temp_directory_path() / "quorvane-flood-page-XXXXXX").string();
    const fs::path pages = g_mkdtemp(folderTemplate.data());
    write(pages / "keepsake.plumex", masterFile);
    write(pages / "quiet.html", quietPage);
    write(pages / "flood.html", replaced(replaced(floodPage, "@BYTES@", std::to_string(callBytes)),
                                         "@CALLS@", std::to_string(calls)));
    quorvane::bench::PlaybackFixture fixture(pages, {"keepsake.plumex", "quiet.html", "flood.html"},
                                             "bridge-flood");
    std::error_code ignored;
    fs::remove_all(pages, ignored);
    const auto& package = fixture.package;

    Gtk::Window window;
    window.set_default_size(960, 720);
    window.present();
    MemorySampler memory;
    TimerDelay timer;

    // The first opening starts the engine's processes and fills its caches; the second, of
    // the same quiet page, is the run's reference.
    auto loaded = [](const Opening& opening) { return opening.loadReported; };
    openPage(window, package, "quiet.html", loaded, 30, memory, timer);
    const Opening quiet = openPage(window, package, "quiet.html", loaded, 30, memory, timer);
    const Opening flood = openPage(
        window, package, "flood.html",
        [](const Opening& opening) {
            return opening.loadReported && opening.title.starts_with("settled");
        },
        300, memory, timer);

    std::printf("bridge flood: %d bookmark calls of %g MiB each, sent at once by the page\n", calls,
                callMib);
    std::printf("                                  quiet page     flood page\n");
    std::printf("  resident memory before          %7.1f MiB    %7.1f MiB\n", mib(quiet.beforeKib),
                mib(flood.beforeKib));
    std::printf("  resident memory at its peak     %7.1f MiB    %7.1f MiB\n", mib(quiet.peakKib),
                mib(flood.peakKib));
    std::printf("  growth to the peak              %+7.1f MiB    %+7.1f MiB\n",
                mib(quiet.peakKib - quiet.beforeKib), mib(flood.peakKib - flood.beforeKib));
    std::printf("  resident memory 1 s after       %7.1f MiB    %7.1f MiB\n", mib(quiet.afterKib),
                mib(flood.afterKib));
    std::printf("  page process peak               %7.1f MiB    %7.1f MiB\n",
                mib(quiet.pagePeakKib), mib(flood.pagePeakKib));
    std::printf("  worst delay of a 10 ms timer    %7.1f ms     %7.1f ms\n", quiet.worstDelayMs,
                flood.worstDelayMs);
    std::printf("    of which the main thread ran  %7.1f ms     %7.1f ms\n", quiet.worstDelayBusyMs,
                flood.worstDelayBusyMs);
    std::printf("  delays over 50 ms               %7d        %7d\n", quiet.delaysOver50,
                flood.delaysOver50);
    auto seconds = [](bool happened, double at) {
        char text[32];
        std::snprintf(text, sizeof text, happened ? "%.1f s" : "no", at);
        return std::string(text);
    };
    std::printf("  load reported                   %10s     %10s\n",
                seconds(quiet.loadReported, quiet.loadSeconds).c_str(),
                seconds(flood.loadReported, flood.loadSeconds).c_str());
    const bool settled = flood.title.starts_with("settled");
    std::printf("  the page's calls settled                       %10s   (%s)\n",
                seconds(settled, flood.titleSeconds).c_str(),
                settled ? (flood.title.substr(8) + " of them refused").c_str()
                        : ("last title: " + flood.title).c_str());
    if (flood.pageStopped) std::printf("  the flood page's process ended\n");

    const double growthMib = mib(flood.peakKib - flood.beforeKib);
    const bool memoryMet = growthMib < 64;
    const bool delayMet = flood.worstDelayMs <= 100;
    const bool loadMet = flood.loadReported;
    auto met = [](bool yes) { return yes ? "met" : "not met"; };
    std::printf(
        "goal: growth under 64 MiB (%s), no timer delay over 100 ms (%s), the page's load "
        "reported (%s)\n",
        met(memoryMet), met(delayMet), met(loadMet));
    return memoryMet && delayMet && loadMet ? 0 : 1;
}
