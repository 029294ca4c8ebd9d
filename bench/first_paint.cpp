// First-paint benchmark: the time from pushing the playback screen of a small keepsake page to
// that page's load finishing, against a bare web view (the engine's defaults, no scripts, no
// policy) loading the same page from a reader server started once for the run. Each round
// makes a new screen (new server, new web view), or a new bare web view; each kind's first
// round also starts the engine's processes for it and is shown apart. Between two rounds the
// loop runs idle for a second, as the library does between a person leaving one keepsake and
// opening the next: the engine takes back the process of the page just closed meanwhile.
//   first-paint FIXTURE_FOLDER [ROUNDS]
#include <glib.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local_reader_server/local_reader_server.h"
#include "main/playback_screen.h"
#include "main/reader_web_view.h"
#include "playback_fixture.h"

namespace {

using quorvane::PlaybackScreen;

constexpr const char* page = "other.html";

// Runs the main loop until `done` holds; false after 30 seconds.
bool runUntil(const std::function<bool()>& done) {
    gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Lets the main loop run for `milliseconds` with nothing to time.
void idle(int milliseconds) {
    bool over = false;
    g_timeout_add_once(
        milliseconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &over);
    runUntil([&] { return over; });
}

// Milliseconds from pushing the playback screen to its page's load finishing.
double timeScreen(Gtk::Window& window, std::shared_ptr<const quorvane::KeepsakePackage> package) {
    gint64 start = g_get_monotonic_time();
    auto screen = std::make_unique<PlaybackScreen>(package, page);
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
    double elapsed = (g_get_monotonic_time() - start) / 1000.0;
    if (!ok || screen->error()) {
        std::fprintf(stderr, "The playback screen did not load its page: %s\n",
                     screen->error().value_or("timed out").c_str());
        std::exit(1);
    }
    g_signal_handlers_disconnect_by_data(view, &finished);
    window.unset_child();
    idle(1000);
    return elapsed;
}

// The same for a bare web view loading the page from an already listening server.
double timeBareView(Gtk::Window& window, const std::string& url) {
    gint64 start = g_get_monotonic_time();
    GtkWidget* view = webkit_web_view_new();
    bool finished = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(quorvane::bench::onLoadFinished), &finished);
    gtk_window_set_child(window.gobj(), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    bool ok = runUntil([&] { return finished; });
    double elapsed = (g_get_monotonic_time() - start) / 1000.0;
    if (!ok) {
        std::fprintf(stderr, "The bare web view did not load %s\n", url.c_str());
        std::exit(1);
    }
    g_signal_handlers_disconnect_by_data(view, &finished);
    gtk_window_set_child(window.gobj(), nullptr);
    idle(1000);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    int rounds = argc == 3 ? std::atoi(argv[2]) : 7;
    if (rounds < 1) {
        std::fprintf(stderr, "ROUNDS must be a positive number\n");
        return 2;
    }

    quorvane::bench::PlaybackFixture fixture(argv[1], "first-paint");
    const auto& package = fixture.package;
    quorvane::LocalReaderServer server(package);
    server.start();
    std::string url = server.documentUrl(page);

    Gtk::Window window;
    window.set_default_size(960, 720);
    window.present();

    // One block each: a web view closing makes the engine start processes for its kind of
    // view, which would slow down the other kind's next round.
    double first = timeScreen(window, package);
    std::vector<double> screenTimes;
    for (int round = 0; round < rounds; ++round) {
        screenTimes.push_back(timeScreen(window, package));
    }
    double firstBare = timeBareView(window, url);
    std::vector<double> bareTimes;
    for (int round = 0; round < rounds; ++round) bareTimes.push_back(timeBareView(window, url));

    double screen = median(screenTimes);
    double bare = median(bareTimes);
    std::printf("first paint of %s              playback screen   bare web view\n", page);
    std::printf("  median of %2d rounds            %8.1f ms     %8.1f ms\n", rounds, screen, bare);
    std::printf("  first of the run               %8.1f ms     %8.1f ms\n", first, firstBare);
    const double ratio = screen / bare;
    std::printf("ratio of the medians, playback screen / bare web view: %.2f\n", ratio);
    std::printf("goal: the playback screen's median at most 1.5 times the bare web view's and "
                "under 150 ms (%s)\n",
                ratio <= 1.5 && screen < 150 ? "met" : "not met");
    std::printf(
        "(bare web view: the engine's defaults, from a server already listening; the\n"
        " first round of the run also starts the engine's shared processes)\n");

    return 0;
}
