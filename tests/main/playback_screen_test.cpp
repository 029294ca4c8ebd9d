#include "main/playback_screen.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "components/component_registry.h"
#include "files/new_id.h"
#include "import/import_package.h"
#include "library/library_texts.h"
#include "local_reader_server/local_reader_server.h"
#include "main/navigator.h"
#include "main/reader_app.h"
#include "main/reader_web_view.h"
#include "main/ui_test_support.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

const fs::path fixtureFolder = fs::path(PLAYBACK_FIXTURE);

// Every policy decision and window request the engine puts to any web view, in order.
class EngineQuestions {
public:
    EngineQuestions() {
        // Signals can be looked up only once their class exists.
        g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
        // An emission hook fires for every instance of the type, so recording starts before the
        // screen has made its view. The hook keeps this as its data, so the recorder must stay at
        // one address and unhook before it dies.
        policyHook_ = g_signal_add_emission_hook(
            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, recordPolicy, this, nullptr);
        createHook_ = g_signal_add_emission_hook(g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), 0,
                                                 recordCreate, this, nullptr);
    }
    // A hook id has meaning only together with its signal, so the signal is looked up again for
    // each removal.
    ~EngineQuestions() {
        g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                      policyHook_);
        g_signal_remove_emission_hook(g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), createHook_);
    }

    // "navigation <url>", "new window <url>", "response <url> <main|frame>", "create <url>".
    std::vector<std::string> asked;

    // Compares whole strings, prefix and suffix included. The list is never cleared, so a question
    // already asked earlier in the same test satisfies a later wait at once.
    bool wasAsked(const std::string& question) const {
        return std::find(asked.begin(), asked.end(), question) != asked.end();
    }

private:
    static gboolean recordPolicy(GSignalInvocationHint*, guint, const GValue* values,
                                 gpointer data) {
        auto* self = static_cast<EngineQuestions*>(data);
        // values[0] is the web view that emitted the signal; the signal's own arguments start at
        // index 1.
        auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
        auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
        // The decision's class depends on its type, so the type has to be tested before the cast.
        // A response decision carries its request directly, while the other two kinds reach it
        // through a navigation action.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            self->asked.push_back(
                std::string("response ") +
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)) +
                (webkit_response_policy_decision_is_main_frame_main_resource(response) ? " main"
                                                                                       : " frame"));
        } else {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            self->asked.push_back(
                std::string(type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? "navigation "
                                                                                  : "new window ") +
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        }
        // TRUE keeps the hook installed; FALSE would remove it after the first question. It has no
        // influence on the policy decision itself.
        return TRUE;
    }

    static gboolean recordCreate(GSignalInvocationHint*, guint, const GValue* values,
                                 gpointer data) {
        // The action is borrowed from the signal's values, so its URL is copied into a string here
        // rather than the pointer being kept.
        auto* action = static_cast<WebKitNavigationAction*>(g_value_get_boxed(&values[1]));
        static_cast<EngineQuestions*>(data)->asked.push_back(
            std::string("create ") +
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        return TRUE;
    }

    gulong policyHook_;
    gulong createHook_;
};

// The main frame's load events, as "<event> <uri>".
class LoadEvents {
public:
    // The view is borrowed and the destructor disconnects from it, so this object must be
    // destroyed while the view still exists.
    explicit LoadEvents(WebKitWebView* view) : view_(view) {
        handler_ = g_signal_connect(view, "load-changed", G_CALLBACK(record), this);
    }
    ~LoadEvents() { g_signal_handler_disconnect(view_, handler_); }

    std::vector<std::string> events;

    bool finished(std::string_view uriEnd) const {
        for (const std::string& event : events) {
            if (event.starts_with("finished ") && event.ends_with(uriEnd)) return true;
        }
        return false;
    }

private:
    static void record(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        // Indexed by the enum's value, so the order must stay that of WebKitLoadEvent: started is
        // 0 and finished is 3.
        static const char* names[] = {"started", "redirected", "committed", "finished"};
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<LoadEvents*>(data)->events.push_back(std::string(names[event]) + " " +
                                                         (uri != nullptr ? uri : ""));
    }

    WebKitWebView* view_;
    gulong handler_;
};

// Whether something accepts connections on 127.0.0.1 at `port`.
bool accepts(int port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection gives false. When a listener is there, the probe really connects and
    // then closes without sending anything.
    bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// The TCP ports this process listens on.
std::set<int> listeningPorts() {
    // The kernel's TCP table also lists sockets of other processes, so this process's socket
    // inodes are gathered first and used as a filter.
    std::set<std::string> ownSockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can vanish between the listing and this read, so the error is taken as a
        // value and the entry skipped instead of an exception ending the test.
        std::error_code error;
        std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) {
            // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so 14 - 9 =
            // 5 characters from position 8 give "12345".
            ownSockets.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first row holds column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // State 0A is LISTEN. The local address is hexadecimal, as in "0100007F:1F90", where the
        // part after the colon, read in base 16, gives port 8080.
        if (state == "0A" && ownSockets.contains(inode)) {
            ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// Name, parent and CPU time (in clock ticks) of process `pid`; an empty name once it has gone.
struct ProcessStat {
    std::string name;
    // Stays 0 for a process that has gone, which ends the walk up the ancestors in pageProcesses.
    pid_t parent = 0;
    long cpuTicks = 0;
};

ProcessStat statOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name is in parentheses and may hold spaces; the fields after it are plain.
    std::size_t open = line.find('('), close = line.rfind(')');
    // A process that has ended leaves the stream unopened and the line empty, so it comes back as
    // the default value rather than as an error.
    if (open == std::string::npos || close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    // The split begins at the table's field 3, so field n sits at index n - 3: user time 14 is at
    // 11 and system time 15 at 12, which needs at least 13 entries.
    if (fields.size() < 13) return {};
    // state, parent, ... then user time and system time, fields 14 and 15 of the table.
    return {line.substr(open + 1, close - open - 1), std::stoi(fields[1]),
            std::stol(fields[11]) + std::stol(fields[12])};
}

// The engine's page processes, descendants of this one (it may start them inside its sandbox):
// those of open pages, and one it may keep for the next page.
std::vector<pid_t> pageProcesses() {
    std::vector<pid_t> pages;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes; this also keeps std::stoi from throwing
        // on names such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        ProcessStat stat = statOf(pid);
        // The kernel cuts a process name to 15 characters, so the last letter of WebKitWebProcess
        // is missing here. Comparing with the full name would match nothing.
        if (!stat.name.starts_with("WebKitWebProces")) continue;
        // Climbs parent by parent because a sandbox helper may stand in between. The walk stops at
        // process 1, or at 0 when an ancestor has gone, so pages of unrelated programs are left
        // out.
        for (pid_t ancestor = stat.parent; ancestor > 1; ancestor = statOf(ancestor).parent) {
            if (ancestor == ::getpid()) {
                pages.push_back(pid);
                break;
            }
        }
    }
    return pages;
}

// Seconds of CPU that `processes` use while the loop runs for two seconds (those gone count
// nothing).
double cpuSecondsInTwoSeconds(const std::vector<pid_t>& processes) {
    auto ticks = [&] {
        long sum = 0;
        for (pid_t pid : processes) sum += statOf(pid).cpuTicks;
        return sum;
    };
    const long before = ticks();
    const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    // The loop has to keep turning while time passes, since this process also serves the page and
    // the engine; a plain sleep would hold them up and distort the measurement.
    test::runLoopUntil([&] { return g_get_monotonic_time() >= until; });
    // Clock ticks become seconds: at 100 ticks a second, 160 ticks used are 1.6 seconds.
    return static_cast<double>(ticks() - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The texts of the labels on screen under `root`.
std::vector<std::string> shownTexts(Gtk::Widget& root) {
    std::vector<std::string> texts;
    for (Gtk::Label* label : test::findAll<Gtk::Label>(root)) {
        if (test::shown(*label)) texts.push_back(label->get_text());
    }
    return texts;
}

// How many pixels of what `view` shows on screen are in the engine's highlight of found text,
// a pure yellow that nothing in the fixture's pages has.
std::size_t highlightedPixels(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (width == 0 || height == 0) return 0;
    GdkPaintable* shown = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(shown, snapshot, width, height);
    g_object_unref(shown);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node == nullptr) return 0;
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(
        gtk_native_get_renderer(gtk_widget_get_native(widget)), node, &bounds);
    gsk_render_node_unref(node);
    // Blue, green, red and alpha bytes, as GDK_MEMORY_DEFAULT lays them out.
    std::vector<guchar> pixels(static_cast<std::size_t>(gdk_texture_get_width(texture)) *
                               gdk_texture_get_height(texture) * 4);
    gdk_texture_download(texture, pixels.data(),
                         static_cast<gsize>(gdk_texture_get_width(texture)) * 4);
    g_object_unref(texture);
    std::size_t yellow = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        yellow += pixels[i] < 40 && pixels[i + 1] > 220 && pixels[i + 2] > 220;
    }
    return yellow;
}

int portOf(const std::string& url) {
    std::size_t colon = url.find(':', std::string("http://").size());
    return std::stoi(url.substr(colon + 1));
}

// Each test gets its own instance, with a new window, package and recorders. The window is a
// member, so GTK must be running before the constructor, which is why it is started for the suite
// and not in SetUp.
class PlaybackScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The web view keeps its data in the Reader's support folder: here, a fresh one.
        static test::TemporaryDirectory dataHome;
        // GLib remembers the data folder once it has been asked for, so the variable is set before
        // GTK starts. The folder is static and is shared by all tests of the suite.
        g_setenv("XDG_DATA_HOME", dataHome.path().c_str(), TRUE);
        // The path is captured by value, so the provider stays usable however long the registry
        // keeps it.
        ComponentRegistry::shared().registerDirectoryProvider(
            [folder = dataHome.path()] { return std::optional(folder); });
        // No Gtk::Application starts the toolkit here, so both layers are started by hand: first
        // GTK, then gtkmm's wrapper tables, which the C++ widgets rely on.
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    void SetUp() override {
        std::vector<std::string> files;
        for (const char* name :
             {"player.html", "player.js", "frame.html", "other.html", "picture.jpg", "clip.mp4",
              "chime.m4a", "notes.bin", "keepsake.plumex"}) {
            files.push_back((fixtureFolder / name).string());
        }
        package = importPackageBlocking(library / "keepsakes", files);
    }

    // Harmless after a test that has already left: there is no load log, child or screen pointer
    // to give up the second time.
    void TearDown() override { leave(); }

    // Pushes the playback screen of `document`, as the library screen does: owned by its
    // parent, and destroyed, that is left, when taken out of it.
    void open(const std::string& document,
              std::shared_ptr<const KeepsakePackage> keepsake = nullptr) {
        useReaderTheme(window.get_display());
        // A null keepsake stands for the package from SetUp. The window owns the managed screen,
        // so this pointer is borrowed and is good only until leave.
        screen = Gtk::make_managed<PlaybackScreen>(keepsake ? keepsake : package, document);
        window.set_child(*screen);
        window.present();
    }

    void leave() {
        // The order matters: the load log disconnects from the view, so it goes while the view is
        // alive; then the window drops the screen, and the pointer is cleared so it does not
        // dangle.
        loads.reset();
        window.unset_child();
        screen = nullptr;
    }

    // Null until the screen has made its web view and again after it has given it up, so callers
    // poll it. It needs an open screen.
    WebKitWebView* view() const {
        ReaderWebView* readerView = screen->webView();
        return readerView != nullptr ? readerView->webView() : nullptr;
    }

    // Opens `document` and waits until its page has loaded.
    void play(const std::string& document) {
        open(document);
        // Waits for either outcome, so a failed start is reported by the assertion below rather
        // than by a wait that never ends.
        test::runLoopUntil([&] { return view() != nullptr || screen->error(); });
        // A failed ASSERT returns from this helper only, so callers wrap play in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(screen->error(), std::nullopt);
        ASSERT_NE(view(), nullptr);
        loads = std::make_unique<LoadEvents>(view());
        test::runLoopUntil([&] { return loads->finished(""); });
    }

    // The body is a function body, so return and await work in it. The answer comes back as JSON
    // text: a returned string keeps its quotes, and nothing or null reads "null". A named world
    // runs the script beside the page's own globals.
    std::string run(const std::string& body, const char* world = nullptr) {
        return test::runPageScript(view(), body, world);
    }

    // Aims the page's probe link at `url` and follows it; waits until the engine has asked
    // about it and the page has answered once more.
    void follow(const std::string& url, const std::string& question) {
        // Dumping the URL as JSON gives a quoted and escaped script string, so quotes or
        // backslashes in it cannot break the statement.
        run("const probe = document.getElementById('probe'); probe.href = " +
            nlohmann::json(url).dump() + "; probe.click();");
        test::runLoopUntil([&] { return questions.wasAsked(question); });
        // The question is recorded while its signal is still being emitted. One more round trip
        // lets the answer take effect before the caller looks at the location or the load log.
        run("return 0;");
    }

    std::string bookmarkFile() const {
        fs::path file = package->directory() / "reader-bookmarks.json";
        // An empty string means that no file exists, which differs from "{}", the file left after
        // the last bookmark is removed.
        return fs::exists(file) ? test::readFile(file) : "";
    }

    // Declared first so that it is destroyed last, after the package and the window that use files
    // in it.
    test::TemporaryDirectory library;
    std::shared_ptr<const KeepsakePackage> package;
    Gtk::Window window;
    PlaybackScreen* screen = nullptr;
    std::unique_ptr<LoadEvents> loads;
    // Hooks are installed with the fixture, before open creates any view, so a page's first
    // question is recorded too.
    EngineQuestions questions;
};

TEST_F(PlaybackScreenTest, ShowsProgressThenThePageFromTheServer) {
    open("player.html");
    EXPECT_EQ(screen->title(), "player");
    std::vector<Gtk::Spinner*> spinners = test::findAll<Gtk::Spinner>(*screen);
    EXPECT_TRUE(std::any_of(spinners.begin(), spinners.end(),
                            [](Gtk::Spinner* spinner) { return test::shown(*spinner); }));
    EXPECT_EQ(shownTexts(*screen), std::vector<std::string>{});
    EXPECT_EQ(screen->server(), nullptr);

    test::runLoopUntil([&] { return view() != nullptr; });
    ASSERT_NE(view(), nullptr);
    loads = std::make_unique<LoadEvents>(view());
    test::runLoopUntil([&] { return loads->finished("/player.html"); });
    EXPECT_FALSE(screen->waitingForPage());
    EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(view()), GTK_WIDGET(screen->gobj())));
    std::string url = webkit_web_view_get_uri(view());
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(portOf(url)) + "/" +
                       screen->server()->token() + "/player.html");
    EXPECT_EQ(run("return [location.href, fixture.scriptRan, "
                  "document.getElementById('picture').naturalWidth];"),
              nlohmann::json::array({url, true, 640}).dump());
}

// Until the page has loaded, the progress indicator covers the web view, which shows the
// screen's own colour rather than white: no blank or white screen while a page starts.
TEST_F(PlaybackScreenTest, TheProgressCoversThePageInTheScreensColourUntilItHasLoaded) {
    open("player.html");
    test::runLoopUntil([&] { return view() != nullptr; });
    ASSERT_NE(view(), nullptr);
    struct Seen {
        PlaybackScreen* screen;
        bool committed = false;
        bool coveredAtCommit = false;
        GdkRGBA backgroundAtCommit{};
    } seen{screen};
    gulong handler =
        g_signal_connect(view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                             auto* seen = static_cast<Seen*>(data);
                             if (event != WEBKIT_LOAD_COMMITTED) return;
                             seen->committed = true;
                             seen->coveredAtCommit = seen->screen->waitingForPage();
                             webkit_web_view_get_background_color(view, &seen->backgroundAtCommit);
                         }),
                         &seen);
    test::runLoopUntil([&] { return !screen->waitingForPage(); });
    g_signal_handler_disconnect(view(), handler);
    ASSERT_TRUE(seen.committed);
    EXPECT_TRUE(seen.coveredAtCommit);
    auto text = [](const GdkRGBA& colour) {
        std::unique_ptr<char, decltype(&g_free)> shown(gdk_rgba_to_string(&colour), g_free);
        return std::string(shown.get());
    };
    // The theme's background, #061426; white once the page is there.
    EXPECT_EQ(text(seen.backgroundAtCommit), "rgb(6,20,38)");
    GdkRGBA now{};
    webkit_web_view_get_background_color(view(), &now);
    EXPECT_EQ(text(now), "rgb(255,255,255)");
}

TEST_F(PlaybackScreenTest, AVideoDocumentPlaysInTheViewerPage) {
    ASSERT_NO_FATAL_FAILURE(play("clip.mp4"));
    EXPECT_EQ(screen->title(), "clip");
    EXPECT_THAT(webkit_web_view_get_uri(view()), HasSubstr("/__reader_view__?file=clip.mp4"));
    // The metadata event does not come twice, so the script waits for it only if readyState is
    // still below 1. An error rejects the promise, so an undecodable clip fails with its code
    // instead of hanging. The duration is rounded because it need not be a whole number of
    // seconds.
    EXPECT_EQ(run(R"js(
        const video = document.querySelector("video");
        if (video.readyState < 1) {
          await new Promise((resolve, reject) => {
            video.addEventListener("loadedmetadata", resolve);
            video.addEventListener("error", () => reject(new Error("media error " + video.error.code)));
          });
        }
        return [video.readyState >= 1, video.videoWidth, Math.round(video.duration)];)js"),
              "[true,320,3]");
}

TEST_F(PlaybackScreenTest, BookmarksRoundTripThroughTheBookmarkFile) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // The unknown field extra is dropped on the way, and an id never saved loads as null, not as
    // an error.
    EXPECT_EQ(run(R"js(
        const saved = await QuorvaneReaderBookmarks.save("b1", { pageId: "p3", extra: 1 });
        const loaded = await QuorvaneReaderBookmarks.load("b1");
        const missing = await QuorvaneReaderBookmarks.load("b2");
        return [saved, loaded, missing];)js"),
              R"([null,{"pageId":"p3"},null])");
    // The key is itself JSON text, an array of document and bookmark id, so equal ids in two
    // documents of a package stay apart.
    EXPECT_EQ(bookmarkFile(), R"({"[\"player.html\",\"b1\"]":{"pageId":"p3"}})");

    // Saving without a bookmark removes the entry.
    EXPECT_EQ(run("return await QuorvaneReaderBookmarks.save('b1');"), "null");
    EXPECT_EQ(bookmarkFile(), "{}");
}

// A page saving in a loop, as fast as its answers come (20 at most unanswered): the file is
// written at most once a second, each write holding many saves, and leaving the page loses
// none of the saves it made.
TEST_F(PlaybackScreenTest, APageSavingInALoopIsWrittenOnceASecondAndLeavingLosesNoSave) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    const fs::path file = package->directory() / "reader-bookmarks.json";
    test::FileReplacements writes(file);
    const auto start = std::chrono::steady_clock::now();
    run(R"js(
        window.made = 0;
        window.answered = 0;
        window.unanswered = 0;
        window.saving = setInterval(() => {
          if (unanswered >= 20) return;
          const page = ++made;
          ++unanswered;
          QuorvaneReaderBookmarks.save("b1", { pageId: "p" + page }).then(
            () => { --unanswered; ++answered; },
            () => { --unanswered; answered = -made; });
        }, 2);
        return 0;)js");
    const auto stop = start + std::chrono::seconds(3);
    test::runLoopUntil([&] { return std::chrono::steady_clock::now() >= stop; });
    const nlohmann::json counts =
        nlohmann::json::parse(run("clearInterval(saving); return [made, answered];"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int written = writes.count();
    const int made = counts[0];
    const int answered = counts[1];
    EXPECT_LE(written, static_cast<int>(seconds) + 1);
    EXPECT_GT(answered, 2 * written) << "saves were refused or not folded together";

    // The saves made since the last write are waiting for the next one.
    leave();
    const std::string last =
        R"({"[\"player.html\",\"b1\"]":{"pageId":"p)" + std::to_string(made) + "\"}}";
    test::runLoopUntil([&] { return bookmarkFile() == last; });
    EXPECT_EQ(bookmarkFile(), last);
    EXPECT_FALSE(fs::exists(package->directory() / "reader-bookmarks.json.pending"));
}

TEST_F(PlaybackScreenTest, PageDataLastsTheSessionAndNothingOfItStaysOnDisk) {
    fs::path support = *ComponentRegistry::shared().supportDirectory();
    // Plants data as if left by an earlier session, so the wait below proves that old files are
    // removed, not merely that no new ones appear.
    test::writeFile(support / "WebKit" / "data" / "localstorage" / "old.sqlite3", "stale");
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // Uses both kinds of storage, so the check of the folder comes after real writes that worked
    // within the session.
    EXPECT_EQ(run(R"js(
        localStorage.setItem("visited", "yes");
        await new Promise((resolve, reject) => {
          const request = indexedDB.open("notes");
          request.onupgradeneeded = () => request.result.createObjectStore("pages");
          request.onsuccess = resolve;
          request.onerror = reject;
        });
        return localStorage.getItem("visited");)js"),
              "\"yes\"");
    test::runLoopUntil([&] { return !fs::exists(support / "WebKit"); });
    std::vector<std::string> kept = test::listNames(support);
    EXPECT_TRUE(std::none_of(kept.begin(), kept.end(), [](const std::string& name) {
        return name.find("WebKit") != std::string::npos || name.find("webkit") != std::string::npos;
    })) << testing::PrintToString(kept);
}

TEST_F(PlaybackScreenTest, ABadCallRejectsWithTheStorageError) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // Covers values of the wrong kind, an empty and a numeric id, text that is too long in one
    // field or overall, and an object containing itself, which JSON cannot express.
    for (const char* call : {"save('b1', 42)", "save('b1', [1])", "save('', { pageId: 'p1' })",
                             "save('b1', { pageId: 'x'.repeat(257) })", "load(7)",
                             "save('b1', { pageId: 'p1', more: 'x'.repeat(65536) })",
                             "save('b1', (() => { const loop = {}; loop.pageId = loop; "
                             "return loop; })())"}) {
        SCOPED_TRACE(call);
        // A call that is accepted returns 'resolved', so wrong acceptance shows up as a mismatch
        // just as a wrong message does.
        EXPECT_EQ(run(std::string("try { await QuorvaneReaderBookmarks.") + call +
                      "; return 'resolved'; } catch (error) { return error.message; }"),
                  R"("Bookmark storage unavailable")");
    }
    // Empty, not "{}": the refused calls did not even create the file.
    EXPECT_EQ(bookmarkFile(), "");
}

TEST_F(PlaybackScreenTest, ALoadMadeBeforeTheBridgeIsReadyWaitsForIt) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // Stores a bookmark first, so the delayed load has a value to return that cannot be mistaken
    // for a missing one.
    ASSERT_EQ(run("return await QuorvaneReaderBookmarks.save('b1', { pageId: 'p3' });"), "null");
    // Until the bridge's own world announces itself again, it takes no call.
    run(R"js(
        window.addEventListener("quorvane-reader-bookmark-call", (event) => {
          if (window.holding) event.stopImmediatePropagation();
        }, true);
        window.holding = true;)js",
        ReaderWebView::bridgeWorld);
    // The promise is not awaited, since run would then block until the bridge answers. Its outcome
    // goes into a page global that later scripts can read.
    run("window.loaded = 'waiting'; QuorvaneReaderBookmarks.load('b1').then("
        "(bookmark) => { loaded = bookmark; }, (error) => { loaded = error.message; });");
    EXPECT_EQ(run("return loaded;"), R"("waiting")");

    // Worlds share the document's events but not their globals, so holding is cleared in the world
    // that set it, while the ready event also reaches the page's listeners and lets the waiting
    // call go again.
    run("window.holding = false; window.dispatchEvent(new Event('quorvane-reader-bridge-ready'));",
        ReaderWebView::bridgeWorld);
    test::runLoopUntil([&] { return run("return loaded;") != R"("waiting")"; });
    EXPECT_EQ(run("return loaded;"), R"({"pageId":"p3"})");
}

TEST_F(PlaybackScreenTest, FramesHaveNoBridgeAndCannotReachTheHandler) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    test::runLoopUntil([&] { return run("return fixture.frameReports.length;") == "2"; });
    // The two frames report in no fixed order, so the reports are sorted by frame name before the
    // comparison.
    auto reports = nlohmann::json::parse(
        run("return fixture.frameReports.sort((a, b) => a.frame.localeCompare(b.frame));"));
    EXPECT_EQ(reports, nlohmann::json::parse(R"([
        {"frame": "data", "bridge": "undefined", "reached": false},
        {"frame": "keepsake", "bridge": "undefined", "reached": false}])"));
    // Nor does the page itself see the handler outside the bridge.
    EXPECT_EQ(
        run("return [typeof QuorvaneReaderBookmarks.load, typeof window.webkit?.messageHandlers"
            "?.premiumReaderBookmark];"),
        R"(["function","undefined"])");
    // Null shows that nothing was stored under this id.
    EXPECT_EQ(run("return await QuorvaneReaderBookmarks.load('from-frame');"), "null");
}

TEST_F(PlaybackScreenTest, LinksOpenOnlyDocumentsOfTheKeepsake) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    std::string url = webkit_web_view_get_uri(view());
    int port = portOf(url);
    std::string token = screen->server()->token();
    // A global survives only as long as the document does, so the marker tells a page left alone
    // from one reloaded at the same address.
    run("window.marker = 'still here';");
    // The last three each change one part of a valid address: the port, the token, or the host
    // name, where localhost is refused although it reaches the same machine.
    const std::string refused[] = {
        "https://example.com/",
        "mailto:someone@example.com",
        "http://127.0.0.1:" + std::to_string(port + 1) + "/" + token + "/other.html",
        "http://127.0.0.1:" + std::to_string(port) + "/" + newId() + "/other.html",
        "http://localhost:" + std::to_string(port) + "/" + token + "/other.html",
    };
    for (const std::string& target : refused) {
        SCOPED_TRACE(target);
        // Cleared before each link, so an empty log afterwards means that no load even started.
        loads->events.clear();
        follow(target, "navigation " + target);
        EXPECT_EQ(loads->events, std::vector<std::string>{});
        EXPECT_EQ(run("return [location.href, window.marker];"),
                  nlohmann::json::array({url, "still here"}).dump());
    }
    EXPECT_EQ(screen->error(), std::nullopt);

    // The counterpart to the refusals: a document on the same host, port and token does open.
    run("document.getElementById('other').click();");
    test::runLoopUntil([&] { return loads->finished("/other.html"); });
    EXPECT_EQ(webkit_web_view_get_uri(view()),
              "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/other.html");
    EXPECT_EQ(run("return document.getElementById('heading').textContent;"), R"("The other page")");
}

TEST_F(PlaybackScreenTest, FramesMayShowBlankAndDataPagesButThePageItselfMayNot) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    test::runLoopUntil([&] { return run("return fixture.frameReports.length;") == "2"; });
    EXPECT_EQ(run("const blank = document.getElementById('blank-frame');"
                  "return [blank.contentWindow.location.href, fixture.blankFrameLoads];"),
              R"(["about:blank",1])");
    EXPECT_EQ(run("return fixture.frameReports.map((report) => report.frame).sort();"),
              R"(["data","keepsake"])");

    std::string url = webkit_web_view_get_uri(view());
    run("window.marker = 'still here';");
    loads->events.clear();
    follow("about:blank", "navigation about:blank");
    EXPECT_EQ(loads->events, std::vector<std::string>{});
    EXPECT_EQ(run("return [location.href, window.marker];"),
              nlohmann::json::array({url, "still here"}).dump());

    // A data URL is only refused once the engine says it is for the page itself.
    const std::string data = "data:text/html,<p>elsewhere</p>";
    // Waits for the response question, because the navigation question for this address comes
    // earlier and is let through; checking then would be too soon to prove a refusal.
    follow(data, "response " + data + " main");
    EXPECT_EQ(run("return [location.href, window.marker];"),
              nlohmann::json::array({url, "still here"}).dump());
    EXPECT_EQ(screen->error(), std::nullopt);
}

TEST_F(PlaybackScreenTest, NoWindowOpensAndEveryPermissionIsDenied) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    std::string url = webkit_web_view_get_uri(view());
    guint windows = g_list_model_get_n_items(gtk_window_get_toplevels());

    EXPECT_EQ(run("return window.open('other.html') === null;"), "true");
    // No wait is needed: window.open returns to the script only after the engine has had its
    // answer to the create request. Cutting the URL at its last slash gives the folder holding
    // both pages.
    EXPECT_TRUE(questions.wasAsked("create " + url.substr(0, url.rfind('/')) + "/other.html"));
    run("document.getElementById('new-window').click();");
    test::runLoopUntil([&] {
        return questions.wasAsked("new window " + url.substr(0, url.rfind('/')) + "/other.html");
    });
    run("return 0;");
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), windows);
    EXPECT_EQ(webkit_web_view_get_uri(view()), url);

    // Only a denial gives true; a position gives "granted" and any other error false, so a failed
    // lookup does not pass for a refusal.
    EXPECT_EQ(run(R"js(
        return await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
          () => resolve("granted"), (error) => resolve(error.code === error.PERMISSION_DENIED)));)js"),
              "true");
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    // Without a camera or microphone the request could fail for lack of a device. Mock devices
    // leave the permission as the reason for NotAllowedError.
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    for (const char* constraints : {"{ video: true }", "{ audio: true }"}) {
        SCOPED_TRACE(constraints);
        EXPECT_EQ(run(std::string("return await navigator.mediaDevices.getUserMedia(") +
                      constraints + ").then(() => 'granted', (error) => error.name);"),
                  R"("NotAllowedError")");
    }
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), windows);
}

// Counts through a pointer passed as signal data, so the object must outlive the downloads it
// watches.
struct Downloads {
    int started = 0;
    int cancelled = 0;

    static void onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
        ++static_cast<Downloads*>(data)->started;
        // A cancelled download ends with the "failed" signal, so each one is watched from its
        // start.
        g_signal_connect(download, "failed", G_CALLBACK(onFailed), data);
    }
    static void onFailed(WebKitDownload*, GError* error, gpointer data) {
        // Other failures are not counted, so a download that broke for another reason would not
        // satisfy the test's wait.
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                            WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
            ++static_cast<Downloads*>(data)->cancelled;
        }
    }
};

TEST_F(PlaybackScreenTest, NothingIsDownloaded) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    std::string url = webkit_web_view_get_uri(view());
    std::string folder = url.substr(0, url.rfind('/'));
    Downloads downloads;
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view());
    gulong handler =
        g_signal_connect(session, "download-started", G_CALLBACK(Downloads::onStarted), &downloads);

    // A file the engine cannot show is refused once its answer says what it is.
    run("window.marker = 'still here';");
    follow(folder + "/notes.bin", "response " + folder + "/notes.bin main");
    EXPECT_EQ(run("return [location.href, window.marker];"),
              nlohmann::json::array({url, "still here"}).dump());
    // The refusal happens at the response, before the engine turns the answer into a download.
    EXPECT_EQ(downloads.started, 0);

    // A link that asks for its file to be saved starts a download, which ends at once.
    run("const probe = document.getElementById('probe'); probe.href = 'picture.jpg';"
        "probe.download = 'picture.jpg'; probe.click();");
    test::runLoopUntil([&] { return downloads.cancelled == 1; });
    EXPECT_EQ(downloads.started, 1);
    EXPECT_EQ(screen->error(), std::nullopt);
    g_signal_handler_disconnect(session, handler);
}

TEST_F(PlaybackScreenTest, APageWhoseConnectionDropsShowsTheFailure) {
    // The server drops a connection whose request head is longer than it reads.
    std::string document = std::string(12000, '%') + ".html";
    auto keepsake = std::make_shared<const KeepsakePackage>(package->directory(), "dropped",
                                                            std::vector<std::string>{document});
    open(document, keepsake);
    test::runLoopUntil([&] { return screen->error().has_value(); });
    EXPECT_THAT(*screen->error(), StartsWith("Unable to open this player. "));
    EXPECT_GT(screen->error()->size(), std::string("Unable to open this player. ").size());
    // The failure's text, alone.
    EXPECT_EQ(shownTexts(*screen), std::vector<std::string>{*screen->error()});
    test::runLoopUntil([&] { return screen->webView() == nullptr; });
}

TEST_F(PlaybackScreenTest, APageWhoseProcessDiesOffersToLoadItAgainFromTheSameServer) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    const std::string url = webkit_web_view_get_uri(view());
    auto killPage = [&] {
        const std::vector<pid_t> pages = pageProcesses();
        ASSERT_FALSE(pages.empty());
        // Nothing tells which process holds the page and which is a spare, so all are killed. The
        // assertions leave only the lambda, hence the wrapper around each call.
        for (pid_t page : pages) ASSERT_EQ(::kill(page, SIGKILL), 0);
        test::runLoopUntil([&] { return screen->pageStopped(); });
    };

    ASSERT_NO_FATAL_FAILURE(killPage());
    Gtk::Label* text = test::findLabel(*screen, "This keepsake stopped unexpectedly.");
    Gtk::Button* reload = test::findButton(*screen, "Reload");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(reload, nullptr);
    EXPECT_TRUE(test::shown(*text));
    // The view is out of the widget tree but still exists, so it can be watched and used again for
    // the reload.
    EXPECT_FALSE(gtk_widget_is_ancestor(GTK_WIDGET(view()), GTK_WIDGET(screen->gobj())));
    EXPECT_EQ(screen->error(), std::nullopt);

    // A new log is needed: the old one already holds a finished load of this page and would end
    // the wait below at once.
    loads = std::make_unique<LoadEvents>(view());
    test::press(*reload);
    test::runLoopUntil([&] { return loads->finished("/player.html"); });
    EXPECT_FALSE(screen->pageStopped());
    EXPECT_FALSE(screen->waitingForPage());
    EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(view()), GTK_WIDGET(screen->gobj())));
    // An equal URL means equal port and token, so the server outlived the page's process.
    EXPECT_EQ(webkit_web_view_get_uri(view()), url);
    EXPECT_EQ(run("return fixture.scriptRan;"), "true");

    // Leaving a stopped page still closes its server.
    ASSERT_NO_FATAL_FAILURE(killPage());
    const int port = portOf(url);
    leave();
    test::runLoopUntil([&] { return !accepts(port); });
}

// A document whose file went after the keepsake was listed, or whose whole folder moved away,
// says so with the way back instead of an empty page; so does a link to a page that is gone.
TEST_F(PlaybackScreenTest, AMissingPageSaysSoWithTheWayBack) {
    const std::string missing =
        "This page of the keepsake is missing. Check your keepsakes, or import it again from your "
        "copy.";
    const fs::path content = package->content();
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string document;
    };
    const Case cases[] = {
        {"page deleted", [&] { fs::remove(content / "player.html"); }, "player.html"},
        {"video deleted", [&] { fs::remove(content / "clip.mp4"); }, "clip.mp4"},
        {"folder moved away", [&] { fs::rename(content, library / "moved"); }, "player.html"},
    };
    for (const Case& broken : cases) {
        SCOPED_TRACE(broken.name);
        broken.breakIt();
        // In a window of the Reader's own, whose navigator the way back leaves the screen by.
        Gtk::Window shell;
        Navigator& navigator = Navigator::install(shell, "Home", *Gtk::make_managed<Gtk::Label>(),
                                                  *Gtk::make_managed<Gtk::Box>());
        auto* shown = Gtk::make_managed<PlaybackScreen>(package, broken.document);
        bool closed = false;
        navigator.push(*shown, shown->title(), [&] { closed = true; });
        shell.present();
        test::runLoopUntil([&] { return shown->pageMissing(); });
        ASSERT_TRUE(shown->pageMissing());
        EXPECT_EQ(shown->error(), std::nullopt);
        Gtk::Label* text = test::findLabel(*shown, missing);
        Gtk::Button* back = test::findButton(*shown, "Back to My keepsakes");
        ASSERT_NE(text, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(test::shown(*text));
        EXPECT_TRUE(back->has_focus());
        // Nothing of the page stays behind the text.
        test::runLoopUntil([&] { return shown->webView() == nullptr; });
        EXPECT_EQ(shown->webView(), nullptr);

        test::press(*back);
        test::runLoopUntil([&] { return closed; });
        EXPECT_EQ(navigator.depth(), 1u);
        if (fs::exists(library / "moved")) fs::rename(library / "moved", content);
    }

    // A link of a page to one that has gone.
    fs::remove(content / "other.html");
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    run("document.getElementById('other').click();");
    test::runLoopUntil([&] { return screen->pageMissing(); });
    EXPECT_NE(test::findLabel(*screen, missing), nullptr);
}

// A picture missing inside a page is the page's affair: it plays without it.
TEST_F(PlaybackScreenTest, AMissingPictureInsideAPageLeavesThePagePlaying) {
    fs::remove(package->content() / "picture.jpg");
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    EXPECT_EQ(run("return [fixture.scriptRan, document.getElementById('picture').naturalWidth];"),
              "[true,0]");
    EXPECT_FALSE(screen->pageMissing());
    EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(view()), GTK_WIDGET(screen->gobj())));
}

// The page's alert, confirm and prompt are the Reader's own dialogs, modal to its window and
// titled with the keepsake's name, never with the server's address; each answers the page.
TEST_F(PlaybackScreenTest, ThePagesDialogsAreTheReadersTitledWithTheKeepsakesName) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    const std::string name = keepsakeName(*package);
    ASSERT_EQ(name.find("127.0.0.1"), std::string::npos);
    struct Case {
        const char* call;
        const char* message;
        std::string answerWith;  // a button, or "Escape"
        std::string typed;       // into a prompt's field first, unless empty
        const char* answer;
    };
    const Case cases[] = {
        {"alert('Lanterns are lit.')", "Lanterns are lit.", "OK", "", "[null]"},
        {"confirm('Keep this page?')", "Keep this page?", "OK", "", "[true]"},
        {"confirm('Keep this page?')", "Keep this page?", "Cancel", "", "[false]"},
        {"confirm('Keep this page?')", "Keep this page?", "Escape", "", "[false]"},
        {"prompt('Your name?', 'Ann')", "Your name?", "OK", "", R"(["Ann"])"},
        {"prompt('Your name?', 'Ann')", "Your name?", "OK", "Bea", R"(["Bea"])"},
        {"prompt('Your name?', 'Ann')", "Your name?", "Cancel", "Bea", "[null]"},
    };
    // Runs `script` in the page without waiting for it: the page waits for its dialog.
    auto start = [&](const std::string& script) {
        webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    };
    for (const Case& dialog : cases) {
        SCOPED_TRACE(std::string(dialog.call) + " answered with " + dialog.answerWith);
        start(std::string("window.answer = [") + dialog.call + "];");
        test::runLoopUntil([&] { return !test::dialogs(&window).empty(); });
        std::vector<Gtk::Window*> shown = test::dialogs(&window);
        ASSERT_EQ(shown.size(), 1u);
        Gtk::Window& asked = *shown.front();
        EXPECT_EQ(std::string(asked.get_title()), name);
        EXPECT_TRUE(asked.get_modal());
        EXPECT_EQ(asked.get_transient_for(), &window);
        EXPECT_NE(test::findLabel(asked, dialog.message), nullptr)
            << testing::PrintToString(test::labelTexts(asked));
        if (!dialog.typed.empty()) {
            std::vector<Gtk::Entry*> fields = test::findAll<Gtk::Entry>(asked);
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_TRUE(test::hasAccessibleLabel(*fields.front(), dialog.message));
            fields.front()->set_text(dialog.typed);
        }
        if (dialog.answerWith == "Escape") {
            ASSERT_TRUE(test::pressKey(asked, "Escape"));
        } else {
            Gtk::Button* button = test::findButton(asked, dialog.answerWith);
            ASSERT_NE(button, nullptr);
            test::press(*button);
        }
        EXPECT_EQ(run("return window.answer;"), dialog.answer);
        test::runLoopUntil([&] { return test::dialogs(&window).empty(); });
    }

    // A dialog still open when the page goes goes with it.
    start("alert('Still here?');");
    test::runLoopUntil([&] { return !test::dialogs(&window).empty(); });
    leave();
    test::runLoopUntil([&] { return test::dialogs(&window).empty(); });
    EXPECT_TRUE(test::dialogs(&window).empty());
}

// The context menu as the engine offers it, and as the Reader lets it show: what the page shows
// can be copied; nothing opens a window, saves a file or copies the server's address.
class ContextMenus {
public:
    explicit ContextMenus(WebKitWebView* view) : view_(view) {
        g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
        hook_ = g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
                                           recordOffered, this, nullptr);
        // After the Reader's own handler, which was connected when the view was made.
        handler_ = g_signal_connect(view, "context-menu", G_CALLBACK(recordShown), this);
    }
    ~ContextMenus() {
        g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook_);
        g_signal_handler_disconnect(view_, handler_);
    }

    using Actions = std::vector<WebKitContextMenuAction>;
    std::vector<Actions> offered;
    // What was under the pointer, for each menu offered: WebKitHitTestResultContext flags.
    std::vector<guint> contexts;
    // Null where the menu was not shown at all.
    std::vector<std::optional<Actions>> shown;

private:
    static Actions actionsOf(WebKitContextMenu* menu) {
        Actions actions;
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            actions.push_back(webkit_context_menu_item_is_separator(entry)
                                  ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                  : webkit_context_menu_item_get_stock_action(entry));
        }
        return actions;
    }
    static gboolean recordOffered(GSignalInvocationHint*, guint, const GValue* values,
                                  gpointer data) {
        auto* self = static_cast<ContextMenus*>(data);
        self->offered.push_back(actionsOf(WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1]))));
        self->contexts.push_back(webkit_hit_test_result_get_context(
            WEBKIT_HIT_TEST_RESULT(g_value_get_object(&values[2]))));
        self->shown.emplace_back();
        return TRUE;
    }
    static gboolean recordShown(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                gpointer data) {
        static_cast<ContextMenus*>(data)->shown.back() = actionsOf(menu);
        // The test reads the menu; no popup is needed.
        return TRUE;
    }

    WebKitWebView* view_;
    gulong hook_;
    gulong handler_;
};

TEST_F(PlaybackScreenTest, TheContextMenuKeepsOnlyWhatWorksHere) {
    window.set_default_size(900, 700);
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    ContextMenus menus(view());
    using Actions = ContextMenus::Actions;
    // A right click in the middle of the page's element `id`, or with its text selected first,
    // in the middle of that text: the element's box reaches beyond its text.
    auto rightClick = [&](const std::string& id, bool selectText) {
        auto box = nlohmann::json::parse(
            run("const element = document.getElementById('" + id + "');" +
                (selectText ? "getSelection().selectAllChildren(element);"
                              "const box = getSelection().getRangeAt(0).getBoundingClientRect();"
                            : "const box = element.getBoundingClientRect();") +
                "return [box.left + box.width / 2, box.top + box.height / 2];"));
        const std::size_t before = menus.offered.size();
        EXPECT_TRUE(test::clickAt(screen->webView()->widget(), box[0].get<double>(),
                                  box[1].get<double>(), 3));
        test::runLoopUntil([&] { return menus.offered.size() > before; });
        return menus.offered.size() > before;
    };
    auto offers = [](const Actions& actions, WebKitContextMenuAction action) {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };

    ASSERT_TRUE(rightClick("picture", false));
    ASSERT_TRUE(offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW));
    ASSERT_TRUE(offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK));
    ASSERT_TRUE(
        offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD));
    EXPECT_EQ(menus.shown.back(), Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD});

    // Another program on the display taking the primary selection clears the page's: the
    // selection is made again while that is what took it away.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(rightClick("heading", true));
        if (offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_COPY) ||
            run("return getSelection().toString();") != R"("")") {
            break;
        }
    }
    ASSERT_TRUE(offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_COPY))
        << "under the pointer: " << menus.contexts.back()
        << ", selected now: " << run("return getSelection().toString();");
    EXPECT_EQ(menus.shown.back(), Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY});

    // A link offers nothing that works here: no menu at all.
    ASSERT_TRUE(rightClick("other", false));
    ASSERT_TRUE(offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    ASSERT_TRUE(offers(menus.offered.back(), WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    EXPECT_EQ(menus.shown.back(), std::nullopt);
}

// Typing into the find bar highlights every match; closing it takes the highlights away.
TEST_F(PlaybackScreenTest, FindingHighlightsEveryMatchUntilTheBarCloses) {
    window.set_default_size(640, 480);
    ASSERT_NO_FATAL_FAILURE(play("other.html"));
    EXPECT_EQ(highlightedPixels(view()), 0u);
    ASSERT_TRUE(screen->openFind());
    std::vector<Gtk::SearchEntry*> entries = test::findAll<Gtk::SearchEntry>(*screen);
    ASSERT_EQ(entries.size(), 1u);
    // "The other page": three of them, the first selected and the other two highlighted.
    entries.front()->set_text("E");
    test::runLoopUntil([&] { return screen->findResult() == "1 of 3"; });
    test::runLoopUntil([&] { return highlightedPixels(view()) > 200; });
    ASSERT_TRUE(screen->findNext());
    EXPECT_EQ(screen->findResult(), "2 of 3");
    ASSERT_TRUE(screen->closeFind());
    EXPECT_FALSE(screen->findOpen());
    EXPECT_EQ(screen->findResult(), "");
    test::runLoopUntil([&] { return highlightedPixels(view()) == 0; });
}

// What the print dialog does once the user has chosen to print to a PDF file.
TEST_F(PlaybackScreenTest, PrintsThePageToAPdfFile) {
    ASSERT_NO_FATAL_FAILURE(play("other.html"));
    test::TemporaryDirectory folder;
    const fs::path pdf = folder / "The other page.pdf";
    std::optional<std::optional<std::string>> printed;
    screen->webView()->printToFile(
        pdf, [&](std::optional<std::string> failure) { printed = std::move(failure); });
    test::runLoopUntil([&] { return printed.has_value(); }, 60);
    EXPECT_EQ(*printed, std::nullopt);
    char* pdftotext = g_find_program_in_path("pdftotext");
    ASSERT_NE(pdftotext, nullptr) << "scripts/install-deps.sh installs pdftotext";
    test::ProgramRun text = test::runProgram({pdftotext, pdf.string(), "-"});
    g_free(pdftotext);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("The other page"));
}

TEST_F(PlaybackScreenTest, LeavingClosesTheServer) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // Read before leaving, since the view is gone afterwards.
    int port = portOf(webkit_web_view_get_uri(view()));
    // Without this check, a port that was never open would let the test pass.
    ASSERT_TRUE(accepts(port));
    leave();
    test::runLoopUntil([&] { return !accepts(port); });
}

TEST_F(PlaybackScreenTest, ALeftPageRunsNoMore) {
    ASSERT_NO_FATAL_FAILURE(play("player.html"));
    // Busy for 200 ms of every 250: even a page hidden and slowed to one timer a second would
    // still use a fifth of a second every second.
    run(R"js(setInterval(() => {
          const end = performance.now() + 200;
          while (performance.now() < end) {}
        }, 250);
        return 0;)js");
    // Taken while the page is shown, so the same processes are measured before and after leaving.
    const std::vector<pid_t> pages = pageProcesses();
    ASSERT_FALSE(pages.empty());
    // Compared with itself, on however busy a machine.
    const double shown = cpuSecondsInTwoSeconds(pages);
    // Makes sure the page was really busy; with a reading near zero the comparison below would
    // mean nothing.
    ASSERT_GT(shown, 0.1);

    leave();
    // Its timers, its scripts and its sound end with it, whether its process is kept or not.
    const gint64 closing = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    test::runLoopUntil([&] { return g_get_monotonic_time() >= closing; });
    // With a full core the page uses about 1.6 seconds in two, so the limit is 0.2. A page merely
    // slowed to one timer a second would still use 0.4 and fail.
    EXPECT_LT(cpuSecondsInTwoSeconds(pages), shown / 8);
}

TEST_F(PlaybackScreenTest, LeavingWhileStartingLeavesNoServerListening) {
    std::set<int> before = listeningPorts();
    open("player.html");
    // The loop has not turned since open, so the start is still under way when the screen is
    // destroyed.
    leave();
    // The package is shared with the server, which lives until it has been closed.
    test::runLoopUntil([&] { return package.use_count() == 1; });
    // Whole sets are compared, since the port of a server that never showed a page is not known
    // here.
    EXPECT_EQ(listeningPorts(), before);
}

}  // namespace
}  // namespace quorvane
