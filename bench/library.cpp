// Library benchmark: the library screen over libraries of many keepsakes of two documents each.
// For every size it writes a library and starts a fresh process of its own over it, with the
// Reader's own main window, and that process measures (a) its CPU time, every thread, from its
// start until the window has settled: the list read, drawn and painted, and the loop with
// nothing left to do; and (b) the wall time of one removal, from "Remove" in the confirmation
// until the list is painted without the document, the median of a few removals of different
// keepsakes. An empty library, measured the same way in the same run, is the reference for (a).
// At the largest size it also measures (c) each letter of a search typed into the field, to the
// list filtered and to the next frame painted, (d) each change of order, and (e) the CPU to
// settle with a cover in the cache for every keepsake, in a process of its own.
//   library-bench [SIZES...]            (default 100 1000 10000)
// The process of one size, started by the above with XDG_DATA_HOME set to its library:
//   library-bench --measure KEEPSAKES   (--settle KEEPSAKES: only (a))
#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "library/keepsake_covers.h"
#include "library/library_texts.h"
#include "main/keepsake_cover.h"
#include "main/library_screen.h"
#include "main_window.h"

namespace {

namespace fs = std::filesystem;
using quorvane::LibraryScreen;
using quorvane::withThousands;

const std::vector<std::size_t> defaultSizes = {100, 1000, 10000};
constexpr std::size_t removals = 5;
// A measuring process that has not finished by then is taken for hung. A list that makes a row
// per document took over four minutes for 10,000 keepsakes and their five removals.
constexpr unsigned timeoutSeconds = 600;
constexpr double settleGoalMs = 1000;
constexpr double removalGoalMs = 50;
constexpr double keystrokeGoalMs = 16;
constexpr double sortGoalMs = 50;
constexpr double coversRatioGoal = 1.1;
// Typed letter by letter; "Summer by the Lake" is one title in eight.
constexpr const char* searched = "summer";
constexpr const char* removalTitle = "Remove this library copy?";

// ---- Writing a library ----

void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkdir " + folder.string());
    }
}

void writeFile(const fs::path& file, const std::string& contents) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    ssize_t written = ::write(fd, contents.data(), contents.size());
    int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(contents.size())) {
        throw std::system_error(error, std::generic_category(), "write " + file.string());
    }
}

// A cover as the Reader keeps one: a row's picture as PNG.
std::string coverPng() {
    cairo_surface_t* cover = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, quorvane::coverWidth,
                                                        quorvane::coverHeight);
    cairo_t* cr = cairo_create(cover);
    cairo_set_source_rgb(cr, 0.9, 0.85, 0.7);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.3, 0.2, 0.1);
    cairo_rectangle(cr, 8, 8, 30, 20);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string png = quorvane::pngOf(cover);
    cairo_surface_destroy(cover);
    return png;
}

// `count` keepsakes written straight into `libraryRoot`, the way an import leaves them: a folder
// named by 48 hex digits, its record (with when it was added and its size) and its content with
// both pages and the Master file; with `covers`, each keepsake's cover in `covers`.
void writeLibrary(const fs::path& libraryRoot, std::size_t count,
                  const std::optional<fs::path>& covers) {
    makeFolder(libraryRoot.parent_path());
    makeFolder(libraryRoot);
    const std::string cover = covers ? coverPng() : "";
    if (covers) fs::create_directories(*covers);
    static const char* const names[] = {"Our Story",     "Summer by the Lake", "Grandma's Garden",
                                        "First Steps",   "The Wedding",        "Road Trip",
                                        "Birthday Book", "Winter Letters"};
    std::mt19937_64 random(count);
    for (std::size_t i = 0; i < count; ++i) {
        char id[49];
        std::snprintf(
            id, sizeof id, "%016llx%016llx%016llx", static_cast<unsigned long long>(random()),
            static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
        std::string title = std::string(names[i % std::size(names)]) + " " +
                            std::to_string(i / std::size(names) + 1);
        fs::path keepsake = libraryRoot / id;
        makeFolder(keepsake);
        makeFolder(keepsake / "content");
        for (const char* page : {"index", "story"}) {
            writeFile(keepsake / "content" / (std::string(page) + ".html"),
                      "<!doctype html><title>" + title + "</title><p>" + page + " of " + title +
                          "</p>\n");
        }
        writeFile(keepsake / "content" / "keepsake.plumexgift",
                  R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
        // Added a minute apart, the first a year ago; of a few sizes.
        GDateTime* added = g_date_time_new_from_unix_utc(1700000000 + static_cast<gint64>(i) * 60);
        gchar* addedText = g_date_time_format_iso8601(added);
        nlohmann::ordered_json record = {{"version", 1},
                                         {"title", title},
                                         {"documents", {"index.html", "story.html"}},
                                         {"added", addedText},
                                         {"size", 1000 + random() % 100000000}};
        g_free(addedText);
        g_date_time_unref(added);
        writeFile(keepsake / "package.json", record.dump());
        if (covers) writeFile(*covers / (std::string(id) + ".png"), cover);
    }
}

// ---- The measuring process ----

// What the process was waiting for, for the timeout's message.
const char* volatile stage = "the window to start";
// Made before the alarm is set: the handler only writes.
std::string timeoutMessage;

void onTimeout(int) {
    [[maybe_unused]] ssize_t ignored =
        ::write(STDERR_FILENO, timeoutMessage.data(), timeoutMessage.size());
    const char* what = stage;
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    _exit(1);
}

void runUntil(const char* what, const std::function<bool()>& done) {
    stage = what;
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs what is ready until nothing is; an animation would keep it going for ever, so it stops
// after a second.
void drainEvents() {
    gint64 end = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (g_main_context_pending(nullptr) && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

void countPaint(GdkFrameClock*, gpointer paints) { ++*static_cast<int*>(paints); }

// Waits for a frame of `window` painted from now on. The change that came before has
// queued one already; asking again only makes sure.
void waitForPaint(Gtk::Window& window, const int& paints, const char* what) {
    int seen = paints;
    window.queue_draw();
    runUntil(what, [&] { return paints > seen; });
}

// Waits until `window` shows the latest change whole: a frame painted after it, what that
// frame left to do (rows made for the keepsakes that came into sight) and the frame after.
void waitForSettled(Gtk::Window& window, const int& paints, const char* what) {
    for (int frame = 0; frame < 2; ++frame) {
        waitForPaint(window, paints, what);
        drainEvents();
    }
}

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Milliseconds since the process started, to the kernel's clock tick.
double wallSinceStartMs() {
    std::ifstream file("/proc/self/stat");
    std::string text;
    std::getline(file, text);
    // The fields after the command's name, from the state on; the start time is the 20th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    for (int field = 0; field < 19; ++field) fields >> skipped;
    unsigned long long startTicks = 0;
    fields >> startTicks;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6 -
           static_cast<double>(startTicks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

template <class T>
T* findWidget(Gtk::Widget& root, const std::function<bool(T&)>& matches = {}) {
    if (auto* widget = dynamic_cast<T*>(&root); widget && (!matches || matches(*widget))) {
        return widget;
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (T* found = findWidget<T>(*child, matches)) return found;
    }
    return nullptr;
}

Gtk::Window* shownConfirmation() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_title() == removalTitle && window->get_mapped()) return window;
    }
    return nullptr;
}

Gtk::Button* removeButton(Gtk::Window& dialog) {
    return findWidget<Gtk::Button>(dialog, [](Gtk::Button& button) {
        if (button.get_label() == "Remove") return true;
        auto* label = dynamic_cast<Gtk::Label*>(button.get_child());
        return label != nullptr && label->get_text() == "Remove";
    });
}

// Ends the run through main, so that the library written for it is deleted on the way.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Prints one figure a line for the process that started this one; with `onlySettle`, only the
// CPU to settle.
int measure(std::size_t keepsakes, bool onlySettle) {
    timeoutMessage = "library-bench: gave up after " + std::to_string(timeoutSeconds) + " s over " +
                     withThousands(keepsakes) + " keepsakes, waiting for ";
    ::signal(SIGALRM, onTimeout);
    alarm(timeoutSeconds);

    gtk_init();
    Gtk::init_gtkmm_internals();
    // The program's own window: it registers the native halves and then App's, and shows the
    // navigator with the library screen, as the Reader does. Its file picker is never used.
    quorvane::host::MainWindow window;
    window.set_default_size(1100, 800);
    window.present();
    int paints = 0;
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj())), "after-paint",
                     G_CALLBACK(countPaint), &paints);
    LibraryScreen* screen = findWidget<LibraryScreen>(window);
    if (screen == nullptr) fail("the window holds no library screen");
    quorvane::LibraryModel& model = screen->model();

    runUntil("the library to load", [&] { return !model.busy(); });
    waitForSettled(window, paints, "the loaded library to be painted");
    const double settleCpu = processCpuMs();
    const double settleWall = wallSinceStartMs();
    if (model.message()) fail("the library did not load: " + *model.message());
    if (model.packages().size() != keepsakes || !model.unreadableFolders().empty()) {
        fail("the library lists " + std::to_string(model.packages().size()) +
             " keepsakes and folders it cannot read, not " + std::to_string(keepsakes));
    }
    std::printf("settle-cpu-ms %.3f\nsettle-wall-ms %.3f\n", settleCpu, settleWall);
    std::fflush(stdout);
    if (onlySettle) return 0;

    // A frame with nothing changed, for what a frame of this window costs by itself.
    {
        const gint64 start = g_get_monotonic_time();
        waitForPaint(window, paints, "a frame with nothing changed");
        std::printf("frame-ms %.3f\n", (g_get_monotonic_time() - start) / 1000.0);
        drainEvents();
    }
    // A search typed letter by letter: from each letter to the list holding what matches, and
    // to the next frame painted.
    quorvane::KeepsakeLibraryPanel& panel = screen->panel();
    for (std::size_t letters = 1; letters <= std::strlen(searched); ++letters) {
        const gint64 start = g_get_monotonic_time();
        // As a key press does: one letter more at the end.
        int at = static_cast<int>(letters - 1);
        panel.searchField().insert_text(std::string(1, searched[letters - 1]), 1, at);
        const gint64 filtered = g_get_monotonic_time();
        waitForPaint(window, paints, "the list to be painted with the search's keepsakes");
        const gint64 painted = g_get_monotonic_time();
        std::printf("keystroke-ms %.3f\nkeystroke-painted-ms %.3f\n", (filtered - start) / 1000.0,
                    (painted - start) / 1000.0);
        drainEvents();
    }
    panel.clearSearch();
    waitForSettled(window, paints, "the list to be painted without the search");

    // Each order chosen in the menu, from the order on disk and back.
    for (const char* order : {"title", "newest", "largest", "disk"}) {
        const gint64 start = g_get_monotonic_time();
        panel.activate_action("panel.order", Glib::Variant<Glib::ustring>::create(order));
        const gint64 sorted = g_get_monotonic_time();
        waitForPaint(window, paints, "the list to be painted in its new order");
        const gint64 painted = g_get_monotonic_time();
        std::printf("sort-ms %.3f\nsort-painted-ms %.3f\n", (sorted - start) / 1000.0,
                    (painted - start) / 1000.0);
        drainEvents();
    }

    // Keepsakes spread over the list, from the first to the last: each loses its first
    // document and stays, with one.
    const std::size_t count = std::min(removals, keepsakes);
    for (std::size_t removal = 0; removal < count; ++removal) {
        const std::size_t index = count == 1 ? 0 : removal * (keepsakes - 1) / (count - 1);
        auto package = model.packages()[index];
        const std::string document = package->documents().front();
        model.remove(package, document);
        Gtk::Window* dialog = nullptr;
        runUntil("the removal's confirmation",
                 [&] { return (dialog = shownConfirmation()) != nullptr; });
        int dialogPaints = 0;
        gulong handler = g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(dialog->gobj())),
                                          "after-paint", G_CALLBACK(countPaint), &dialogPaints);
        runUntil("the confirmation to be painted", [&] { return dialogPaints > 0; });
        g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(dialog->gobj())),
                                    handler);
        drainEvents();
        Gtk::Button* remove = removeButton(*dialog);
        if (remove == nullptr) fail("the confirmation has no \"Remove\" button");

        // "clicked" is what a press does; activating the button would add its 250 ms of
        // keyboard feedback before the click.
        const gint64 start = g_get_monotonic_time();
        g_signal_emit_by_name(remove->gobj(), "clicked");
        runUntil("the removal", [&] { return !model.busy(); });
        waitForSettled(window, paints, "the list to be painted after the removal");
        const gint64 end = g_get_monotonic_time();

        if (model.message()) fail("the removal failed: " + *model.message());
        if (model.packages().size() != keepsakes ||
            model.packages()[index]->documents().size() != 1) {
            fail("the removal did not leave the keepsake with one document in its place");
        }
        std::printf("removal-ms %.3f\n", (end - start) / 1000.0);
        // The closed dialog is deleted from the loop.
        drainEvents();
    }
    std::fflush(stdout);
    alarm(0);
    return 0;
}

// ---- The run ----

struct Figures {
    std::size_t keepsakes = 0;
    double settleCpuMs = 0;
    double settleWallMs = 0;
    std::vector<double> removalsMs;
    std::optional<double> removalMs;  // the median
    std::vector<double> keystrokesMs;
    std::vector<double> keystrokesPaintedMs;
    std::vector<double> sortsMs;
    std::vector<double> sortsPaintedMs;
    double frameMs = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Writes a library of `keepsakes` in a throwaway data folder and measures it in a process of
// its own; exits on any failure.
Figures measureInProcess(const fs::path& program, std::size_t keepsakes, bool covers = false) {
    std::string folderTemplate = (fs::path(g_get_tmp_dir()) / "quorvane-library-XXXXXX").string();
    if (g_mkdtemp(folderTemplate.data()) == nullptr) fail("cannot make a temporary folder");
    const fs::path dataHome = folderTemplate;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{dataHome};
    try {
        writeLibrary(dataHome / "quorvane-reader" / "keepsakes", keepsakes,
                     covers ? std::optional(dataHome / "cache" / "quorvane-reader" / "covers")
                            : std::nullopt);
    } catch (const std::system_error& failure) {
        fail(std::string("cannot write the library: ") + failure.what());
    }

    gchar** environment =
        g_environ_setenv(g_get_environ(), "XDG_DATA_HOME", dataHome.c_str(), TRUE);
    environment =
        g_environ_setenv(environment, "XDG_CACHE_HOME", (dataHome / "cache").c_str(), TRUE);
    const std::string count = std::to_string(keepsakes);
    const char* argv[] = {program.c_str(), covers ? "--settle" : "--measure", count.c_str(),
                          nullptr};
    gchar* output = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The measuring process's error output goes straight to ours.
    gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), environment, G_SPAWN_DEFAULT, nullptr,
                     nullptr, &output, nullptr, &status, &error);
    g_strfreev(environment);
    if (!spawned) {
        std::string text = error->message;
        g_error_free(error);
        fail("cannot start the measuring process: " + text);
    }
    std::string text = output;
    g_free(output);
    if (!g_spawn_check_wait_status(status, &error)) {
        std::string message = error->message;
        g_error_free(error);
        fail("the measuring process over " + withThousands(keepsakes) + " keepsakes failed (" +
             message + ")");
    }

    Figures figures;
    figures.keepsakes = keepsakes;
    bool settled = false;
    std::istringstream lines(text);
    for (std::string key; lines >> key;) {
        double value = 0;
        lines >> value;
        if (key == "settle-cpu-ms") {
            figures.settleCpuMs = value;
            settled = true;
        } else if (key == "settle-wall-ms") {
            figures.settleWallMs = value;
        } else if (key == "removal-ms") {
            figures.removalsMs.push_back(value);
        } else if (key == "keystroke-ms") {
            figures.keystrokesMs.push_back(value);
        } else if (key == "keystroke-painted-ms") {
            figures.keystrokesPaintedMs.push_back(value);
        } else if (key == "sort-ms") {
            figures.sortsMs.push_back(value);
        } else if (key == "sort-painted-ms") {
            figures.sortsPaintedMs.push_back(value);
        } else if (key == "frame-ms") {
            figures.frameMs = value;
        }
    }
    if (!settled) fail("the measuring process printed no figures");
    if (!figures.removalsMs.empty()) figures.removalMs = median(figures.removalsMs);
    return figures;
}

const Figures* figuresFor(const std::vector<Figures>& all, std::size_t keepsakes) {
    for (const Figures& figures : all) {
        if (figures.keepsakes == keepsakes) return &figures;
    }
    return nullptr;
}

const char* verdict(bool met) { return met ? "met" : "not met"; }

int run(const std::vector<std::size_t>& sizes) {
    const fs::path program = fs::read_symlink("/proc/self/exe");
    std::printf(
        "library screen over keepsakes of two documents each, one fresh process per size\n"
        "(a) CPU time of the process, every thread, from its start to a settled window\n"
        "(b) wall time of one removal of a document, median of up to %zu\n\n",
        removals);
    std::printf(
        "keepsakes   (a) CPU to settle   ratio to empty   wall to settle   (b) one removal\n");
    std::fflush(stdout);

    std::vector<Figures> all;
    std::vector<std::size_t> measured = {0};
    measured.insert(measured.end(), sizes.begin(), sizes.end());
    for (std::size_t keepsakes : measured) {
        Figures figures = measureInProcess(program, keepsakes);
        const double empty = all.empty() ? figures.settleCpuMs : all.front().settleCpuMs;
        std::string removal = "-";
        if (figures.removalMs) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f ms", *figures.removalMs);
            removal = text;
        }
        std::printf("%9s   %14.1f ms   %13.2fx   %11.0f ms   %15s%s\n",
                    withThousands(keepsakes).c_str(), figures.settleCpuMs,
                    figures.settleCpuMs / empty, figures.settleWallMs, removal.c_str(),
                    keepsakes == 0 ? "   (empty: the reference)" : "");
        std::fflush(stdout);
        all.push_back(std::move(figures));
    }
    const double empty = all.front().settleCpuMs;

    const Figures* thousand = figuresFor(all, 1000);
    const Figures* tenThousand = figuresFor(all, 10000);
    std::optional<double> settleGrowth;
    std::optional<double> removalGrowth;
    std::printf("\ngrowth from 1,000 to 10,000 keepsakes (10 = linear): ");
    if (thousand && tenThousand) {
        settleGrowth = tenThousand->settleCpuMs / thousand->settleCpuMs;
        removalGrowth = *tenThousand->removalMs / *thousand->removalMs;
        std::printf("(a) %.2fx (above the empty library's: %.2fx), (b) %.2fx\n", *settleGrowth,
                    (tenThousand->settleCpuMs - empty) / (thousand->settleCpuMs - empty),
                    *removalGrowth);
    } else {
        std::printf("not measured\n");
    }

    std::printf("goal: 10,000 keepsakes settle in under 1 s of CPU: ");
    if (tenThousand) {
        std::printf("%s (%.1f ms)\n", verdict(tenThousand->settleCpuMs < settleGoalMs),
                    tenThousand->settleCpuMs);
    } else {
        std::printf("not measured\n");
    }

    const Figures* slowest = nullptr;
    for (const Figures& figures : all) {
        if (figures.removalMs && (!slowest || *figures.removalMs > *slowest->removalMs)) {
            slowest = &figures;
        }
    }
    std::printf("goal: one removal under 50 ms: ");
    if (slowest) {
        std::printf("%s (the slowest median: %.1f ms, at %s keepsakes)\n",
                    verdict(*slowest->removalMs < removalGoalMs), *slowest->removalMs,
                    withThousands(slowest->keepsakes).c_str());
    } else {
        std::printf("not measured\n");
    }

    std::printf("goal: growth from 1,000 to 10,000 no worse than linear (<= 10x): ");
    if (settleGrowth) {
        std::printf("%s ((a) %.2fx, (b) %.2fx)\n",
                    verdict(*settleGrowth <= 10 && *removalGrowth <= 10), *settleGrowth,
                    *removalGrowth);
    } else {
        std::printf("not measured\n");
    }
    // Search, sort and covers at the largest library measured.
    const Figures& largest = all.back();
    if (largest.keepsakes > 0 && !largest.keystrokesMs.empty()) {
        auto list = [](const std::vector<double>& values) {
            for (double ms : values) std::printf(" %.1f", ms);
            std::printf(" ms");
        };
        auto slowest = [](const std::vector<double>& values) {
            return *std::max_element(values.begin(), values.end());
        };
        std::printf("\nat %s keepsakes (a frame of the window with nothing changed: %.1f ms):\n",
                    withThousands(largest.keepsakes).c_str(), largest.frameMs);
        std::printf(
            "(c) a search typed letter by letter, \"%s\": the list filtered for each "
            "letter:",
            searched);
        list(largest.keystrokesMs);
        std::printf("\n    and to the next frame painted:");
        list(largest.keystrokesPaintedMs);
        std::printf(
            "\ngoal: each letter filtered in under 16 ms (one frame): %s (the slowest: "
            "%.1f ms)\n",
            verdict(slowest(largest.keystrokesMs) < keystrokeGoalMs),
            slowest(largest.keystrokesMs));
        std::printf(
            "(d) a change of order (title, newest added, largest, on disk): the list "
            "sorted:");
        list(largest.sortsMs);
        std::printf("\n    and to the next frame painted:");
        list(largest.sortsPaintedMs);
        std::printf(
            "\ngoal: each change under 50 ms, to the list painted: %s (the slowest: %.1f "
            "ms)\n",
            verdict(slowest(largest.sortsPaintedMs) < sortGoalMs), slowest(largest.sortsPaintedMs));
        std::fflush(stdout);
        const Figures covered = measureInProcess(program, largest.keepsakes, true);
        const double ratio = covered.settleCpuMs / largest.settleCpuMs;
        std::printf(
            "(e) CPU to settle with a cover in the cache for every keepsake: %.1f ms, "
            "%.2fx the figure without, %.1f ms beyond the empty library\n",
            covered.settleCpuMs, ratio, covered.settleCpuMs - empty);
        std::printf(
            "goal: within 1.1x without covers and under 1 s beyond an empty library: %s\n",
            verdict(ratio <= coversRatioGoal && covered.settleCpuMs - empty < settleGoalMs));
    }
    std::printf(
        "(settled: the list read and drawn, two frames painted after it (the rows that came\n"
        " into sight are made after the first) and no event waiting;\n"
        " a removal: from the click on \"Remove\" in the confirmation to the list painted\n"
        " without the document; a letter or an order: from the change to the next frame "
        "painted)\n");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto count = [](const char* text) -> std::optional<std::size_t> {
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        if (*text < '0' || *text > '9' || *end != '\0' || errno != 0) return std::nullopt;
        return static_cast<std::size_t>(value);
    };
    if (argc == 3 &&
        (std::strcmp(argv[1], "--measure") == 0 || std::strcmp(argv[1], "--settle") == 0)) {
        std::optional<std::size_t> keepsakes = count(argv[2]);
        if (!keepsakes) {
            std::fprintf(stderr, "KEEPSAKES must be a number\n");
            return 2;
        }
        try {
            return measure(*keepsakes, std::strcmp(argv[1], "--settle") == 0);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "library-bench: %s\n", failure.what());
            return 1;
        }
    }

    std::vector<std::size_t> sizes;
    for (int arg = 1; arg < argc; ++arg) {
        std::optional<std::size_t> size = count(argv[arg]);
        if (!size || *size == 0) {
            std::fprintf(stderr, "usage: %s [SIZES...]   (positive numbers of keepsakes)\n",
                         argv[0]);
            return 2;
        }
        sizes.push_back(*size);
    }
    if (sizes.empty()) sizes = defaultSizes;
    try {
        return run(sizes);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "library-bench: %s\n", failure.what());
        return 1;
    }
}
