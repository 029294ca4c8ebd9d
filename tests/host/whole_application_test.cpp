// The Reader's own main window, with everything real but the file picker, which is scripted
// to pick the sample keepsake the way a person would.
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/treeview.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "library/library_listing.h"
#include "main/library_screen.h"
#include "main/playback_screen.h"
#include "main/reader_web_view.h"
#include "main/ui_test_support.h"
#include "main_window.h"
#include "reader_application.h"
#include "window_state.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The support directory of this run: XDG_DATA_HOME points here before GLib first reads it.
test::TemporaryDirectory* dataHome = nullptr;

fs::path libraryRoot() { return dataHome->path() / "quorvane-reader" / "keepsakes"; }

// Picks the sample keepsake, or the given files, as soon as the picker opens.
class ScriptedFilePicker : public FilePicker {
public:
    ScriptedFilePicker() : files{{"Our Story.zip", std::string(SAMPLE_KEEPSAKE)}} {}
    explicit ScriptedFilePicker(std::vector<PickedFile> files) : files(std::move(files)) {}

    void pickFiles(Gtk::Window* parent, std::function<void(PickedFiles)> done) override {
        parents.push_back(parent);
        Glib::signal_idle().connect_once([done, files = files] { done(files); });
    }
    // Answers with `saveTo` as soon as the save dialog opens.
    void chooseSaveLocation(Gtk::Window* parent, const std::string&,
                            std::function<void(std::optional<fs::path>)> done) override {
        parents.push_back(parent);
        Glib::signal_idle().connect_once([done, file = saveTo] { done(file); });
    }
    std::vector<PickedFile> files;
    std::optional<fs::path> saveTo;
    std::vector<Gtk::Window*> parents;
};

class WholeApplication : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::initGtk(); }
    void TearDown() override {
        if (window) {
            test::closeDialogs(window.get());
            window.reset();
        }
        ComponentRegistry::shared().clear();
        test::settle();
    }

    std::unique_ptr<host::MainWindow> window;
};

TEST_F(WholeApplication, ImportsTheSampleListsItPlaysItAndItsPageSavesABookmark) {
    auto picker = std::make_shared<ScriptedFilePicker>();
    window = std::make_unique<host::MainWindow>(picker);
    window->present();
    LibraryScreen& screen = *test::findAll<LibraryScreen>(*window).front();
    test::runLoopUntil([&] { return !screen.model().busy(); });
    test::settle();
    ASSERT_TRUE(fs::is_directory(libraryRoot())) << screen.messageText().get_text();

    Gtk::Button* open = test::findButton(*window, "Open a keepsake");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->is_sensitive());
    test::press(screen.acknowledgment().checkBox());
    test::press(*open);
    Navigator& navigator = *Navigator::of(screen);
    test::runLoopUntil([&] { return navigator.depth() == 2; }, 60);
    ASSERT_EQ(picker->parents, std::vector<Gtk::Window*>{window.get()});

    // Listed, and playing.
    ASSERT_EQ(screen.model().packages().size(), 1u);
    fs::path keepsake = screen.model().packages().front()->directory();
    EXPECT_EQ(keepsake.parent_path(), libraryRoot());
    EXPECT_EQ(navigator.titleLabel().get_text(), "Our Story");
    EXPECT_FALSE(navigator.subtitleLabel().get_visible());
    auto* playback = dynamic_cast<PlaybackScreen*>(&navigator.top());
    ASSERT_NE(playback, nullptr);
    test::runLoopUntil([&] { return playback->webView() != nullptr || playback->error(); }, 60);
    ASSERT_FALSE(playback->error()) << *playback->error();
    WebKitWebView* view = playback->webView()->webView();
    // The page has asked for its bookmark and found none.
    test::runLoopUntil(
        [&] {
            return test::runPageScript(view, "return document.body.dataset.bookmark;") ==
                   "\"none\"";
        },
        60);
    EXPECT_EQ(test::runPageScript(view, "return document.body.dataset.page;"), "\"cover\"");
    // One page shows at a time, as the counter says.
    const std::string shownPages =
        "return [[...document.querySelectorAll('.page')].filter(p => p.getClientRects().length)"
        ".map(p => p.id), document.getElementById('position').textContent];";
    EXPECT_EQ(test::runPageScript(view, shownPages), R"([["cover"],"1 / 5"])");

    // Turning the page saves the reader's place.
    test::runPageScript(view, "document.getElementById('next').click();");
    test::runLoopUntil(
        [&] {
            return test::runPageScript(view, "return document.body.dataset.bookmark;") ==
                   "\"saved\"";
        },
        30);
    std::ifstream file(keepsake / "reader-bookmarks.json");
    std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string page = test::runPageScript(view, "return document.body.dataset.page;");
    EXPECT_NE(saved.find("\"pageId\":" + page), std::string::npos) << saved;
    EXPECT_EQ(test::runPageScript(view, shownPages), R"([["meadow"],"2 / 5"])");

    test::press(navigator.backButton());
    EXPECT_EQ(navigator.depth(), 1u);
    // The row is made as the list comes back into sight.
    test::runLoopUntil([&] { return test::findLabel(screen, "index") != nullptr; });
}

// The Reader with the desktop's own file chooser, driven with real key presses.
class RealFileChooser : public WholeApplication {
protected:
    // Starts the Reader with its native picker, ticks the box and opens the chooser.
    Gtk::Window& openChooser() {
        window = std::make_unique<host::MainWindow>();
        window->present();
        screen = test::findAll<LibraryScreen>(*window).front();
        test::runLoopUntil([&] { return !screen->model().busy(); });
        test::settle();
        keepsakesBefore = screen->model().packages().size();
        test::press(screen->acknowledgment().checkBox());
        test::press(*test::findButton(*window, "Open a keepsake"));
        test::runLoopUntil([&] { return test::dialogs(window.get()).size() == 1; });
        Gtk::Window* chooser = test::dialogs(window.get()).front();
        test::runLoopUntil([&] { return chooser->is_active(); });
        return *chooser;
    }

    // Types a location into the chooser's location field and presses Enter.
    void enterLocation(Gtk::Window& chooser, const std::string& location) {
        ASSERT_TRUE(test::pressKey(chooser, "<Control>l"));
        ASSERT_TRUE(test::typeText(chooser, location));
        ASSERT_TRUE(test::pressKey(chooser, "Return"));
    }

    // The picked download was imported as one new keepsake, is listed, and plays.
    void expectImportedAndPlaying() {
        Navigator& navigator = *Navigator::of(*screen);
        test::runLoopUntil([&] { return navigator.depth() == 2 || !screen->model().busy(); }, 60);
        ASSERT_EQ(navigator.depth(), 2u) << screen->messageText().get_text();
        ASSERT_EQ(screen->model().packages().size(), keepsakesBefore + 1);
        auto* playback = dynamic_cast<PlaybackScreen*>(&navigator.top());
        ASSERT_NE(playback, nullptr);
        test::runLoopUntil([&] { return playback->webView() != nullptr || playback->error(); },
                           60);
        ASSERT_FALSE(playback->error()) << *playback->error();
        WebKitWebView* view = playback->webView()->webView();
        test::runLoopUntil([&] { return !webkit_web_view_is_loading(view); }, 60);
        EXPECT_EQ(test::runPageScript(view, "return document.readyState;"), "\"complete\"");
    }

    LibraryScreen* screen = nullptr;
    std::size_t keepsakesBefore = 0;
};

TEST_F(RealFileChooser, ImportsTheZipWhoseLocationIsTyped) {
    Gtk::Window& chooser = openChooser();
    enterLocation(chooser, SAMPLE_KEEPSAKE);
    expectImportedAndPlaying();
    EXPECT_EQ(Navigator::of(*screen)->titleLabel().get_text(), "Our Story");
}

TEST_F(RealFileChooser, ImportsEverySeparateFileOfAFolderSelectedWithCtrlA) {
    test::TemporaryDirectory download;
    test::writeFile(download.path() / "first-dance.html",
                    "<link rel=stylesheet href=story.css><h1>Our first dance</h1>");
    test::writeFile(download.path() / "keepsake.plumexgift",
                    R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    fs::copy_file(fs::path(SAMPLE_SOURCES) / "css" / "story.css", download.path() / "story.css");

    Gtk::Window& chooser = openChooser();
    enterLocation(chooser, download.path().string());
    // The folder is listed in the background: select once all three files are shown.
    Gtk::TreeView* files = nullptr;
    test::runLoopUntil([&] {
        for (Gtk::TreeView* list : test::findAll<Gtk::TreeView>(chooser)) {
            if (list->get_mapped() && list->get_model() &&
                list->get_model()->children().size() == 3) {
                files = list;
            }
        }
        return files != nullptr;
    });
    // The location field keeps the focus: Tab moves on to the list of files, as a person would.
    for (int tabs = 0; tabs < 10 && chooser.get_focus() != files; ++tabs) {
        ASSERT_TRUE(test::pressKey(chooser, "Tab"));
    }
    ASSERT_EQ(chooser.get_focus(), files);
    ASSERT_TRUE(test::pressKey(chooser, "<Control>a"));
    EXPECT_EQ(files->get_selection()->count_selected_rows(), 3);
    // Enter in the list would open only the row under the cursor; the Open button takes them all.
    Gtk::Button* open = test::findButton(chooser, "Open");
    ASSERT_NE(open, nullptr);
    for (int tabs = 0; tabs < 20 && chooser.get_focus() != open; ++tabs) {
        ASSERT_TRUE(test::pressKey(chooser, "Tab"));
    }
    ASSERT_EQ(chooser.get_focus(), open);
    ASSERT_TRUE(test::pressKey(chooser, "Return"));
    expectImportedAndPlaying();
    fs::path content = screen->model().packages().back()->directory() / "content";
    EXPECT_THAT(test::listNames(content),
                testing::UnorderedElementsAre("first-dance.html", "keepsake.plumexgift",
                                              "story.css"));
}

// The application as the program runs it: closing its window while an import runs ends the
// process only once the library is whole again.
TEST_F(WholeApplication, ClosingDuringAnImportEndsWithTheLibraryWholeAndNoStagingFolder) {
    test::TemporaryDirectory download;
    test::writeFile(download.path() / "first-dance.html", "<video src=first-dance.mp4></video>");
    test::writeFile(download.path() / "keepsake.plumexgift",
                    R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    {
        // Large enough that the import is still running when the window closes.
        std::ofstream video(download.path() / "first-dance.mp4", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
        for (int i = 0; i < 768; ++i) video.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::vector<PickedFile> picked;
    for (const char* name : {"first-dance.html", "first-dance.mp4", "keepsake.plumexgift"}) {
        picked.push_back({name, (download.path() / name).string()});
    }
    auto picker = std::make_shared<ScriptedFilePicker>(picked);
    const std::size_t before = readLibrary(libraryRoot()).packages.size();

    auto application = Gtk::Application::create("io.quorvane.ReaderCloseTest",
                                                Gio::Application::Flags::NON_UNIQUE);
    // The Reader's own application: closed, its window is hidden with its screens alive, and
    // the running import ends in them.
    host::ReaderApplication reader(*application, picker);
    bool closedWhileImporting = false;
    application->signal_activate().connect([&] {
        Gtk::Window* window = &reader.window();
        // Ticks and opens once the library is ready, then closes as soon as the import runs.
        Glib::signal_timeout().connect(
            [&, window] {
                LibraryScreen& screen = *test::findAll<LibraryScreen>(*window).front();
                if (!screen.acknowledgment().checkBox().get_active() && !screen.model().busy() &&
                    picker->parents.empty()) {
                    test::press(screen.acknowledgment().checkBox());
                    test::press(*test::findButton(*window, "Open a keepsake"));
                    return true;
                }
                for (const std::string& name : test::listNames(libraryRoot())) {
                    if (name.starts_with(".import-")) {
                        closedWhileImporting = true;
                        window->close();
                        return false;
                    }
                }
                return true;
            },
            5);
    });
    // However the steps went, the run ends.
    Glib::signal_timeout().connect_once([&] { application->quit(); }, 60000);
    application->run(0, nullptr);
    ComponentRegistry::shared().clear();

    ASSERT_TRUE(closedWhileImporting);
    // After the close nothing appeared, such as the chooser of this keepsake's two documents.
    for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
        EXPECT_FALSE(shown->get_visible()) << "appeared after the close: " << shown->get_title();
    }
    // The import ran to its end: the whole keepsake is there, and no staging is left.
    PackageList library = readLibrary(libraryRoot()).packages;
    for (const std::string& name : test::listNames(libraryRoot())) {
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
    ASSERT_EQ(library.size(), before + 1);
    for (const auto& keepsake : library) {
        if (keepsake->title() != "first-dance") continue;
        EXPECT_EQ(keepsake->documents(),
                  (std::vector<std::string>{"first-dance.html", "first-dance.mp4"}));
        EXPECT_EQ(fs::file_size(keepsake->directory() / "content" / "first-dance.mp4"),
                  fs::file_size(download.path() / "first-dance.mp4"));
    }
}

// A second launch can come while a closed Reader still finishes work that holds it: the
// window shows again, and the run then lasts until that window is closed.
TEST_F(WholeApplication, AWindowShownAgainAfterItClosedKeepsTheRunGoingUntilItCloses) {
    auto application = Gtk::Application::create("io.quorvane.ReaderRelaunchTest",
                                                Gio::Application::Flags::NON_UNIQUE);
    host::ReaderApplication reader(*application);
    bool shownAgain = false;
    bool ranOnAfterTheWorkEnded = false;
    auto after = [](int milliseconds, std::function<void()> step) {
        Glib::signal_timeout().connect_once(std::move(step), milliseconds);
    };
    application->signal_activate().connect(
        [&] {
            if (shownAgain) return;
            // Work holds the application; its window closes.
            application->hold();
            reader.window().close();
            after(100, [&] {
                EXPECT_TRUE(application->get_windows().empty());
                // A second launch.
                shownAgain = true;
                application->activate();
                EXPECT_EQ(application->get_windows().size(), 1u);
                EXPECT_TRUE(reader.window().get_visible());
                // The work ends; the shown window keeps the run going until it closes.
                application->release();
                after(300, [&] {
                    ranOnAfterTheWorkEnded = true;
                    reader.window().close();
                });
            });
        });
    // However the steps went, the run ends.
    after(20000, [&] { application->quit(); });
    application->run(0, nullptr);

    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(ranOnAfterTheWorkEnded);
}

// With the toolkit's and the engine's own renderers (not the tests' faster settings) in a large
// window, every redraw takes longer than a frame on a busy machine; the keepsake still opens.
TEST_F(WholeApplication, OpensAKeepsakeInALargeWindowWhileEveryCoreIsBusy) {
    g_unsetenv("GSK_RENDERER");
    g_unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    window = std::make_unique<host::MainWindow>(std::make_shared<ScriptedFilePicker>());
    window->set_default_size(1270, 1000);
    window->present();
    LibraryScreen& screen = *test::findAll<LibraryScreen>(*window).front();
    test::runLoopUntil([&] { return !screen.model().busy(); });
    test::BusyMachine busy;
    test::press(screen.acknowledgment().checkBox());
    test::press(*test::findButton(*window, "Open a keepsake"));
    Navigator& navigator = *Navigator::of(screen);
    test::runLoopUntil([&] { return navigator.depth() == 2; }, 60);
    auto* playback = dynamic_cast<PlaybackScreen*>(&navigator.top());
    ASSERT_NE(playback, nullptr);
    test::runLoopUntil([&] { return playback->webView() != nullptr || playback->error(); }, 60);
    ASSERT_NE(playback->webView(), nullptr);
    WebKitWebView* view = playback->webView()->webView();
    test::runLoopUntil([&] { return !webkit_web_view_is_loading(view); }, 60);
}

TEST_F(WholeApplication, WindowTakesBackItsSizeFromTheLastRun) {
    const fs::path stateFile = dataHome->path() / "quorvane-reader" / "window-state.ini";
    host::saveWindowState(stateFile, host::WindowState{900, 640, false});
    window = std::make_unique<host::MainWindow>(std::make_shared<ScriptedFilePicker>());
    int width = 0;
    int height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 640);

    window->present();
    test::settle();
    window->set_default_size(1010, 700);
    window->close();
    test::settle();
    auto saved = host::loadWindowState(stateFile);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 1010);
    EXPECT_EQ(saved->height, 700);
    EXPECT_FALSE(saved->maximized);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
    quorvane::test::TemporaryDirectory data;
    quorvane::dataHome = &data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
