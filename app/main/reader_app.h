#pragma once

#include <gtkmm/window.h>

#include <vector>

#include "components/picked_file.h"

namespace quorvane {

// The application library's entry, called by the host with its main window: registers App's
// halves of the platform components, then shows the Reader in the window. The host passes
// nothing else.
void runReaderApp(Gtk::Window& window);

// The Reader in `window`, with whatever components are registered: the title, the language, the
// dark theme, and the navigator with the library screen at its bottom.
void showReaderApp(Gtk::Window& window);

// The Reader's stylesheet and icons on `display`: its colours, type and spacing, which every
// screen is drawn in. Once per display; later calls change nothing.
void useReaderTheme(const Glib::RefPtr<Gdk::Display>& display);

// Files the desktop handed to the Reader shown in `window` (its command line, a second launch):
// they become the library screen's pending download.
void handOverFiles(Gtk::Window& window, std::vector<PickedFile> files);

}  // namespace quorvane
