#include "widgets/reader_dialog.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>

#include "widgets/accessibility.h"

namespace quorvane {

ReaderDialog& ReaderDialog::create(Gtk::Window* parent, const std::string& title) {
    return *new ReaderDialog(parent, title);
}

ReaderDialog::ReaderDialog(Gtk::Window* parent, const std::string& title) {
    set_title(title);
    set_modal(true);
    if (parent != nullptr) set_transient_for(*parent);
    set_resizable(false);
    set_default_size(440, -1);
    set_hide_on_close(true);
    add_css_class("reader-dialog");
    // The title is drawn inside, as in a message dialog; the window keeps it for the system.
    auto* noTitleBar = Gtk::make_managed<Gtk::Box>();
    noTitleBar->set_visible(false);
    set_titlebar(*noTitleBar);

    content_.add_css_class("reader-dialog-content");
    content_.set_spacing(16);
    auto* heading = Gtk::make_managed<Gtk::Label>(title);
    heading->add_css_class("reader-dialog-title");
    heading->set_xalign(0);
    heading->set_wrap(true);
    content_.append(*heading);
    body_.set_vexpand(false);
    content_.append(body_);
    actions_.set_spacing(8);
    actions_.set_halign(Gtk::Align::END);
    content_.append(actions_);
    set_child(content_);
    // Bodies and actions are added after construction: the parts are named once it shows.
    signal_show().connect([this] { nameToolkitParts(*this); });

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Escape) return false;
            dismiss();
            return true;
        },
        false);
    add_controller(keys);

    // While the dialog is modal, presses anywhere else in the application are delivered here.
    auto outside = Gtk::GestureClick::create();
    outside->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    outside->signal_pressed().connect([this, gesture = outside.get()](int, double, double) {
        auto event = gesture->get_current_event();
        if (event && !isOwnSurface(const_cast<GdkSurface*>(event->get_surface()->gobj()))) {
            dismiss();
        }
    });
    add_controller(outside);

    signal_hide().connect([this] { finish(); });
}

bool ReaderDialog::isOwnSurface(GdkSurface* surface) const {
    GdkSurface* own = const_cast<ReaderDialog*>(this)->get_surface()->gobj();
    // Menus and popovers of the dialog's own widgets are popups of its surface.
    while (surface != nullptr && surface != own && GDK_IS_POPUP(surface)) {
        surface = gdk_popup_get_parent(GDK_POPUP(surface));
    }
    return surface == own;
}

void ReaderDialog::setBody(Gtk::Widget& body) { body_.append(body); }

Gtk::Button& ReaderDialog::addAction(const std::string& label, std::function<void()> chosen,
                                     bool suggested) {
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->add_css_class(suggested ? "suggested-action" : "reader-dialog-action");
    button->signal_clicked().connect([this, chosen = std::move(chosen)] {
        if (finished_) return;
        if (chosen) chosen();
        dismiss();
    });
    actions_.append(*button);
    if (suggested) {
        set_default_widget(*button);
        // Focus starts on the answer rather than on a selectable text, which would select it all.
        set_focus(*button);
    }
    return *button;
}

void ReaderDialog::dismiss() {
    if (get_visible()) {
        set_visible(false);  // finish() runs from the hide signal
    } else {
        finish();
    }
}

void ReaderDialog::finish() {
    if (finished_) return;
    finished_ = true;
    auto closed = std::move(closed_);
    if (closed) closed();
    // Deleted from the loop, after the signal that closed it has returned.
    Glib::signal_idle().connect_once([this] { delete this; });
}

}  // namespace quorvane
