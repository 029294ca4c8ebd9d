#pragma once

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "components/component_registry.h"
#include "main/library_screen.h"
#include "main/navigator.h"
#include "support/test_support.h"

typedef struct _WebKitWebView WebKitWebView;

// Helpers for tests that drive the real widgets under a display (Xvfb in the test script).
namespace quorvane::test {

// Runs `body` as the body of a function in the page of `view` (in the script world `world`, or
// the page's own), waits for it, and gives back its result as JSON text, or "error: <message>".
std::string runPageScript(WebKitWebView* view, const std::string& body,
                          const char* world = nullptr);

// Starts GTK once per process.
void initGtk();

// Runs the main loop until nothing is pending (or a moment has passed), a few rounds over.
void settle();

// Every widget of type T under `root` (itself included), in tree order.
template <class T>
std::vector<T*> findAll(Gtk::Widget& root) {
    std::vector<T*> found;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
        if (auto* match = dynamic_cast<T*>(&widget)) found.push_back(match);
        for (Gtk::Widget* child = widget.get_first_child(); child;
             child = child->get_next_sibling()) {
            visit(*child);
        }
    };
    visit(root);
    return found;
}

// The texts of every label under `widget`, in tree order.
std::vector<std::string> labelTexts(Gtk::Widget& widget);
// The first label showing exactly `text`, or null.
Gtk::Label* findLabel(Gtk::Widget& root, std::string_view text);
// The first button whose own labels read exactly `text`, or null.
Gtk::Button* findButton(Gtk::Widget& root, std::string_view text);

// Whether the widget is on screen now: visible, and every container above it shown too.
bool shown(Gtk::Widget& widget);

// Activates a control as the keyboard would, after checking it can be used.
void press(Gtk::Widget& widget);

// Shown dialogs (every visible window except `main`), in the order they were opened.
std::vector<Gtk::Window*> dialogs(const Gtk::Window* main);
Gtk::Window* dialogTitled(std::string_view title);
// Closes every window but `main` and lets the loop settle.
void closeDialogs(const Gtk::Window* main);

// A real pointer click (through the X server) at a point of `target` that `dialog` does not
// cover. Returns false when there is no X display to click on.
bool clickOutside(Gtk::Window& dialog, Gtk::Window& target);
// A real pointer click in the middle of `widget`. False when there is no X display.
bool clickOn(Gtk::Widget& widget);
// A real click of the pointer's `button` (1 the primary, 3 the secondary) at the point (`x`,
// `y`) of `widget`. False when there is no X display.
bool clickAt(Gtk::Widget& widget, double x, double y, unsigned button = 1);

// Real key presses through the X server into `window`, which gets the keyboard focus first:
// a key as GTK writes accelerators ("<Control>l", "Return"), or text typed character by
// character. Return false when there is no X display or a key is not on the keyboard.
bool pressKey(Gtk::Window& window, const std::string& accelerator);
bool typeText(Gtk::Window& window, const std::string& text);

// Every widget that Tab reaches in `window`, going once round its focus chain.
std::vector<Gtk::Widget*> reachedByTab(Gtk::Window& window);
// Whether assistive technologies get a name for `widget`: its own label text or a set label.
bool hasName(Gtk::Widget& widget);

// The accessible name, description and expanded state as assistive technologies read them.
::testing::AssertionResult hasAccessibleLabel(Gtk::Widget& widget, const std::string& label);
::testing::AssertionResult hasAccessibleDescription(Gtk::Widget& widget,
                                                   const std::string& description);
::testing::AssertionResult isAccessiblyExpanded(Gtk::Widget& widget, bool expanded);

// Processes that keep every core busy while this lives, as a build or a browser does.
class BusyMachine {
public:
    BusyMachine();
    ~BusyMachine();

private:
    std::vector<int> children_;
};

// The file picker the tests answer for the user.
class FakeFilePicker : public FilePicker {
public:
    void pickFiles(Gtk::Window* parent, std::function<void(PickedFiles)> done) override {
        parents.push_back(parent);
        pending = std::move(done);
    }
    // Answers the open picker as the user would.
    void answer(PickedFiles files) {
        ASSERT_TRUE(pending) << "the picker is not open";
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(files));
    }
    bool open() const { return static_cast<bool>(pending); }

    void chooseSaveLocation(Gtk::Window* parent, const std::string& suggestedName,
                            std::function<void(std::optional<std::filesystem::path>)> done) override {
        parents.push_back(parent);
        suggested.push_back(suggestedName);
        pendingSave = std::move(done);
    }
    // Answers the open save dialog as the user would.
    void answerSave(std::optional<std::filesystem::path> file) {
        ASSERT_TRUE(pendingSave) << "the save dialog is not open";
        auto done = std::move(pendingSave);
        pendingSave = nullptr;
        done(std::move(file));
    }

    std::vector<Gtk::Window*> parents;
    std::function<void(PickedFiles)> pending;
    std::vector<std::string> suggested;
    std::function<void(std::optional<std::filesystem::path>)> pendingSave;
};

// The system's open-address service as the tests make it answer.
class FakeLinkOpener : public LinkOpener {
public:
    void openLink(const std::string& url, Gtk::Window*, std::function<void(bool)> done) override {
        opened.push_back(url);
        if (deferred) {
            waiting.push_back(std::move(done));
        } else {
            done(succeeds);
        }
    }

    bool succeeds = true;
    bool deferred = false;
    std::vector<std::string> opened;
    std::deque<std::function<void(bool)>> waiting;
};

// A window with the whole Reader in it, the fakes above registered through the component
// registry, and a temporary support directory.
class ReaderWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initGtk(); }
    void SetUp() override;
    void TearDown() override;

    // Registers the fakes and shows the Reader; `supportDirectory` defaults to the temporary one.
    void start(DirectoryProvider supportDirectory = {});
    // Waits for the library to load and its rows in sight to be made, the page scrolled to the
    // list when it has keepsakes.
    void waitUntilReady();
    // Waits for the next frame of the window, whose layout makes the keepsake list's rows that
    // came into sight.
    void waitForRows();

    Navigator& navigator() { return *Navigator::of(*window->get_child()); }
    LibraryScreen& screen() { return *library; }
    const LibraryModel& model() { return library->model(); }

    // A keepsake written straight into the library (before start, to be loaded with it).
    std::filesystem::path storeKeepsake(const std::string& id, const std::string& title,
                                        const std::vector<std::string>& documents);
    // Separate files of a download the import accepts, as the picker returns them.
    std::vector<PickedFile> download(const std::vector<std::string>& pages);
    std::filesystem::path libraryRoot() const { return support / "keepsakes"; }

    TemporaryDirectory support;
    TemporaryDirectory downloads;
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeLinkOpener> opener = std::make_shared<FakeLinkOpener>();
    std::ostringstream console;
    std::unique_ptr<Gtk::Window> window;
    LibraryScreen* library = nullptr;
};

}  // namespace quorvane::test
