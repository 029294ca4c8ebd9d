#pragma once

#include <gtkmm/window.h>

namespace quorvane {

// The application library's entry: gives the host's main window its title, theme and the
// library screen. The host passes nothing else.
void runReaderApp(Gtk::Window& window);

}  // namespace quorvane
