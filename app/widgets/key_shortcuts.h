#pragma once

#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

#include <functional>

namespace quorvane {

// A new set of shortcuts for the whole of `window`. With PropagationPhase::CAPTURE they take
// their keys before the widget with the focus sees them, a web page included; with BUBBLE
// they get only the keys that widget left.
Gtk::ShortcutController& addWindowShortcuts(Gtk::Window& window, Gtk::PropagationPhase phase);

// Adds to `shortcuts` the key `trigger` (as GTK writes keys: "<Control>o", "F11") running
// `action`, which says whether it took the key; a key it leaves goes on to other handlers.
void addShortcut(Gtk::ShortcutController& shortcuts, const char* trigger,
                 std::function<bool()> action);

}  // namespace quorvane
