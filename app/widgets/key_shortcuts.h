#pragma once

#include <gtkmm/shortcutcontroller.h>

#include <functional>

namespace quorvane {

// Adds to `shortcuts` the key `trigger` (as GTK writes keys: "<Control>o", "F11") running
// `action`, which says whether it took the key; a key it leaves goes on to other handlers.
void addShortcut(Gtk::ShortcutController& shortcuts, const char* trigger,
                 std::function<bool()> action);

}  // namespace quorvane
