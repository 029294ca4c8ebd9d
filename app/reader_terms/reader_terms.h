#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>

#include "reader_terms/legal_links.h"
#include "widgets/screen_layout.h"

namespace quorvane {

// The one way the Reader opens an address outside itself: hands `url` to the system's browser
// or mail application. When nothing takes it, and `context` is still on screen, the "Open this
// link" dialog shows the address for copying over `context`'s window. `done` runs once the
// address was taken, or the dialog closed, or was skipped; nothing ever fails to the caller.
void openReaderLegalLink(Gtk::Widget& context, const std::string& url,
                         std::function<void()> done = {});

// The strip of legal links at the foot of the library screen; it scrolls sideways rather than
// wrapping when the window is narrower than its row.
class ReaderLegalFooter : public Gtk::ScrolledWindow {
public:
    ReaderLegalFooter();

    // A link button in the footer's link style; its press opens `url` bound to the button.
    static Gtk::Button& link(const std::string& label, const std::string& url);
    // The "Terms of Use" dialog over `context`'s window; `closed` runs when it closes.
    static void showTerms(Gtk::Widget& context, std::function<void()> closed = {});

private:
    // The row of links, from legal_footer.ui.
    ScreenLayout layout_;
};

// The agreement checkbox with its two reading links. It shows `accepted` and reports the
// user's choice to `onChanged` without changing what it shows; without `onChanged` the box is
// disabled, while the links still work.
class ReaderTermsAcknowledgment : public Gtk::Box {
public:
    ReaderTermsAcknowledgment(bool accepted, std::function<void(bool)> onChanged);

    // Shows the owner's current inputs.
    void set(bool accepted, std::function<void(bool)> onChanged);

    Gtk::CheckButton& checkBox() { return check_; }
    Gtk::Button& termsButton() { return terms_; }
    Gtk::Button& privacyButton() { return privacy_; }

private:
    // The box and the links, from terms_acknowledgment.ui.
    ScreenLayout layout_;
    Gtk::CheckButton& check_;
    Gtk::Button& terms_;
    Gtk::Button& privacy_;
    bool accepted_ = false;
    bool showing_ = false;
    std::function<void(bool)> onChanged_;
};

}  // namespace quorvane
