#pragma once

#include <gtkmm/shortcutswindow.h>
#include <gtkmm/window.h>

#include "main/library_screen.h"
#include "main/navigator.h"

namespace quorvane {

// The Reader's keys in `window`, wherever the focus is: Ctrl+O does what "Open a keepsake"
// does while that button can be pressed, Ctrl+Q closes the window as its close button does,
// F1 opens "Guidance and FAQ" and Ctrl+? lists every shortcut. While a keepsake plays, Ctrl+F,
// F3 and Ctrl+G find in its page, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom it and Ctrl+P prints
// it, before the page sees those keys. The navigator has its own.
void installReaderShortcuts(Gtk::Window& window, Navigator& navigator, LibraryScreen& home);

// The "Keyboard Shortcuts" window, over `parent`.
Gtk::ShortcutsWindow& showKeyboardShortcuts(Gtk::Window& parent);

}  // namespace quorvane
