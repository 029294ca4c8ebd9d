/*
 * Wraps a plain function in a GTK callback action that ignores the widget and arguments and
 * returns the function's answer as the handled flag.
 */
#include "widgets/key_shortcuts.h"

namespace quorvane {

void addShortcut(Gtk::ShortcutController& shortcuts, const char* trigger,
                 std::function<bool()> action) {
    shortcuts.add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string(trigger),
        Gtk::CallbackAction::create(
            [action = std::move(action)](Gtk::Widget&, const Glib::VariantBase&) {
                return action();
            })));
}

}  // namespace quorvane
