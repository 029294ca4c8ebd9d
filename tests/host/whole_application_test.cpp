// The Reader's own main window, with everything real but the file picker, which is scripted
// to pick the sample keepsake the way a person would.
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <fstream>

#include "main/library_screen.h"
#include "main/playback_screen.h"
#include "main/reader_web_view.h"
#include "main/ui_test_support.h"
#include "main_window.h"
#include "window_state.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The support directory of this run: XDG_DATA_HOME points here before GLib first reads it.
test::TemporaryDirectory* dataHome = nullptr;

fs::path libraryRoot() { return dataHome->path() / "quorvane-reader" / "keepsakes"; }

// Picks the sample keepsake as soon as the picker opens.
class ScriptedFilePicker : public FilePicker {
public:
    void pickFiles(Gtk::Window* parent, std::function<void(PickedFiles)> done) override {
        parents.push_back(parent);
        Glib::signal_idle().connect_once([done] {
            done(std::vector<PickedFile>{{"Our Story.zip", std::string(SAMPLE_KEEPSAKE)}});
        });
    }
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
    test::runLoopUntil([&] { return !screen.state()._busy; });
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
    ASSERT_EQ(screen.state()._packages.size(), 1u);
    fs::path keepsake = screen.state()._packages.front()->directory();
    EXPECT_EQ(keepsake.parent_path(), libraryRoot());
    EXPECT_EQ(navigator.titleLabel().get_text(), "index");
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

    test::press(navigator.backButton());
    EXPECT_EQ(navigator.depth(), 1u);
    EXPECT_NE(test::findLabel(screen.panel(), "index"), nullptr);
}

TEST_F(WholeApplication, WindowTakesBackItsSizeFromTheLastRun) {
    host::saveWindowState(host::windowStateFile(), host::WindowState{900, 640, false});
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
    auto saved = host::loadWindowState(host::windowStateFile());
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
