#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>

namespace quorvane {

// A modal dialog over `parent`: its title at the top, a body, and action buttons at the end.
// Escape, the window's own close control and a click outside the dialog close it as if no
// action had been chosen. It deletes itself once closed; `closed` runs once, after the chosen
// action's own callback.
class ReaderDialog : public Gtk::Window {
public:
    static ReaderDialog& create(Gtk::Window* parent, const std::string& title);

    // `body` must be managed.
    void setBody(Gtk::Widget& body);
    // A button that runs `chosen` and closes the dialog; "suggested" marks the default answer.
    Gtk::Button& addAction(const std::string& label, std::function<void()> chosen = {},
                           bool suggested = false);
    void onClosed(std::function<void()> closed) { closed_ = std::move(closed); }

    // Closes as if dismissed: no action runs.
    void dismiss();

private:
    ReaderDialog(Gtk::Window* parent, const std::string& title);
    bool isOwnSurface(GdkSurface* surface) const;
    void finish();

    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    Gtk::Box body_{Gtk::Orientation::VERTICAL};
    Gtk::Box actions_{Gtk::Orientation::HORIZONTAL};
    std::function<void()> closed_;
    bool finished_ = false;
};

}  // namespace quorvane
