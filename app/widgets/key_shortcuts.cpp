/*
 * Attaches keyboard shortcuts to a window: one function adds the controller, the other ties a key
 * to a plain function in it.
 */
#include "widgets/key_shortcuts.h"

namespace quorvane {

Gtk::ShortcutController& addWindowShortcuts(Gtk::Window& window, Gtk::PropagationPhase phase) {
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::GLOBAL);
    shortcuts->set_propagation_phase(phase);
    // The window now holds the controller, so the returned reference is good only while it stays
    // attached.
    window.add_controller(shortcuts);
    return *shortcuts;
}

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
