#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// What a pushed screen asks of the window besides its title.
struct ScreenOptions {
    std::string subtitle;     // under the title, unless empty
    bool fullScreen = false;  // F11 turns full screen on and off
};

// The window's stack of full screens under one title bar. The home screen stays at the
// bottom for the whole run; every pushed screen gets the back button, and popping it destroys
// it. Screens are managed widgets owned by the stack; the navigator lives as long as its
// window.
class Navigator {
public:
    // Takes over `window`'s title bar and content. `home` is the bottom screen; `homeActions`
    // sit at the trailing end of the title bar while it is on top. Both must be managed.
    static Navigator& install(Gtk::Window& window, const std::string& homeTitle, Gtk::Widget& home,
                              Gtk::Widget& homeActions);
    Navigator(const Navigator&) = delete;
    Navigator& operator=(const Navigator&) = delete;

    // Shows the managed `screen` on top under `title`. `closed` runs once the screen has been
    // popped and destroyed (not when the whole window goes). Alt+Left, Escape, Ctrl+W and the
    // mouse's back button leave it; Escape leaves full screen first, and leaving the screen
    // restores the window as it was.
    void push(Gtk::Widget& screen, const std::string& title, std::function<void()> closed = {},
              ScreenOptions options = {});
    // Leaves the top screen; does nothing on the home screen.
    void pop();

    std::size_t depth() const { return pushed_.size() + 1; }
    Gtk::Widget& top();
    Gtk::Button& backButton() { return *back_; }
    Gtk::Label& titleLabel() { return *title_; }
    Gtk::Label& subtitleLabel() { return *subtitle_; }

    // The navigator serving the window that holds `widget`, if any.
    static Navigator* of(const Gtk::Widget& widget);

private:
    struct Pushed {
        Gtk::Widget* screen;
        std::string title;
        std::function<void()> closed;
        ScreenOptions options;
    };

    Navigator(Gtk::Window& window, const std::string& homeTitle, Gtk::Widget& home,
              Gtk::Widget& homeActions);
    void showTop();
    void installBackShortcuts();
    // Escape, Ctrl+W and the like: out of full screen first, when that is where the window is.
    bool back(bool leavesFullScreenFirst);
    bool toggleFullScreen();

    Gtk::Window& window_;
    Gtk::Button* back_;
    Gtk::Label* title_;
    Gtk::Label* subtitle_;
    Gtk::Stack* stack_;
    std::string homeTitle_;
    Gtk::Widget& home_;
    Gtk::Widget& homeActions_;
    std::vector<Pushed> pushed_;
};

}  // namespace quorvane
