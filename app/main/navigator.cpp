#include "main/navigator.h"

#include <gtkmm/gestureclick.h>

#include "widgets/accessibility.h"
#include "widgets/key_shortcuts.h"
#include "widgets/screen_layout.h"

namespace quorvane {
namespace {

constexpr const char* navigatorKey = "quorvane-navigator";

// GLib calls this when the window's object data is cleared, which ties the navigator's life to the
// window's.
void deleteNavigator(gpointer navigator) { delete static_cast<Navigator*>(navigator); }

}  // namespace

Navigator& Navigator::install(Gtk::Window& window, const std::string& homeTitle, Gtk::Widget& home,
                              Gtk::Widget& homeActions) {
    auto* navigator = new Navigator(window, homeTitle, home, homeActions);
    g_object_set_data_full(G_OBJECT(window.gobj()), navigatorKey, navigator, deleteNavigator);
    return *navigator;
}

// Null when the widget is not inside a window yet, when its root is not a Gtk::Window, or when no
// navigator was installed there.
Navigator* Navigator::of(const Gtk::Widget& widget) {
    auto* root = const_cast<Gtk::Widget&>(widget).get_root();
    if (root == nullptr) return nullptr;
    auto* window = dynamic_cast<Gtk::Window*>(root);
    if (window == nullptr) return nullptr;
    return static_cast<Navigator*>(g_object_get_data(G_OBJECT(window->gobj()), navigatorKey));
}

Navigator::Navigator(Gtk::Window& window, const std::string& homeTitle, Gtk::Widget& home,
                     Gtk::Widget& homeActions)
    : window_(window), homeTitle_(homeTitle), home_(home), homeActions_(homeActions) {
    // The window keeps the bar and the stack; the layout goes once they are in it.
    const ScreenLayout layout("navigator.ui");
    back_ = &layout.part<Gtk::Button>("back");
    title_ = &layout.part<Gtk::Label>("title");
    subtitle_ = &layout.part<Gtk::Label>("subtitle");
    stack_ = &layout.part<Gtk::Stack>("screens");
    auto& bar = layout.part<Gtk::HeaderBar>("title-bar");
    back_->signal_clicked().connect([this] { pop(); });
    bar.pack_end(homeActions_);
    window.set_titlebar(bar);

    stack_->add(home_);
    stack_->get_page(home_)->property_title() = homeTitle_;
    window.set_child(*stack_);

    installBackShortcuts();
    showTop();
    nameToolkitParts(window);
}

void Navigator::installBackShortcuts() {
    // Alt+Left is the desktop's shortcut for Back; Escape and Ctrl+W close what is on top. As
    // in a browser, Back, Ctrl+W and F11 are the Reader's whatever has the focus: a page never
    // sees them. Escape goes to the focused widget first, so that a page can close its own
    // dialog with it; only a press nothing there took leaves full screen or the screen.
    Gtk::ShortcutController& readerKeys =
        addWindowShortcuts(window_, Gtk::PropagationPhase::CAPTURE);
    addShortcut(readerKeys, "<Alt>Left", [this] { return back(false); });
    addShortcut(readerKeys, "<Control>w", [this] { return back(false); });
    addShortcut(readerKeys, "F11", [this] { return toggleFullScreen(); });
    Gtk::ShortcutController& leftKeys = addWindowShortcuts(window_, Gtk::PropagationPhase::BUBBLE);
    addShortcut(leftKeys, "Escape", [this] { return back(true); });

    // The mouse's back button (button 8), wherever the pointer is in the window.
    auto mouseBack = Gtk::GestureClick::create();
    mouseBack->set_button(8);
    mouseBack->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    mouseBack->signal_pressed().connect([this, gesture = mouseBack.get()](int, double, double) {
        if (back(false)) gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    window_.add_controller(mouseBack);
}

// The result tells whether anything was done, so on the home screen the key or click is not taken.
// With one full-screen page pushed, the first Escape only leaves full screen and the second pops;
// Alt+Left pops at once, and pop() ends full screen.
bool Navigator::back(bool leavesFullScreenFirst) {
    if (leavesFullScreenFirst && window_.is_fullscreen()) {
        window_.unfullscreen();
        return true;
    }
    if (pushed_.empty()) return false;
    pop();
    return true;
}

bool Navigator::toggleFullScreen() {
    if (pushed_.empty() || !pushed_.back().options.fullScreen) return false;
    if (window_.is_fullscreen()) {
        window_.unfullscreen();
    } else {
        window_.fullscreen();
    }
    return true;
}

Gtk::Widget& Navigator::top() { return pushed_.empty() ? home_ : *pushed_.back().screen; }

void Navigator::push(Gtk::Widget& screen, const std::string& title, std::function<void()> closed,
                     ScreenOptions options) {
    stack_->add(screen);
    stack_->get_page(screen)->property_title() = title;
    nameToolkitParts(*stack_);
    pushed_.push_back(Pushed{&screen, title, std::move(closed), std::move(options)});
    showTop();
}

void Navigator::pop() {
    if (pushed_.empty()) return;
    // Moved out first, because the widget pointer and `closed` are still needed after the entry is
    // gone.
    Pushed leaving = std::move(pushed_.back());
    pushed_.pop_back();
    // A screen's full screen, its own or its page's, ends with it.
    if (window_.is_fullscreen()) window_.unfullscreen();
    // The entry is already off `pushed_`, so this shows the screen below before the leaving one is
    // removed.
    showTop();
    // The stack holds the only reference: removing the screen destroys it.
    stack_->remove(*leaving.screen);
    // Runs last, when the stack and title bar are consistent again, so it may push or pop itself.
    // An empty function would throw if called.
    if (leaving.closed) leaving.closed();
}

void Navigator::showTop() {
    bool home = pushed_.empty();
    stack_->set_visible_child(top());
    title_->set_text(home ? homeTitle_ : pushed_.back().title);
    subtitle_->set_text(home ? "" : pushed_.back().options.subtitle);
    subtitle_->set_visible(!subtitle_->get_text().empty());
    back_->set_visible(!home);
    homeActions_.set_visible(home);
}

}  // namespace quorvane
