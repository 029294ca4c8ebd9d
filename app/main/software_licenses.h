#pragma once

#include <gtkmm/aboutdialog.h>

namespace quorvane {

// The toolkit's licence page, over `parent`. It closes like any window and deletes itself.
Gtk::AboutDialog& showSoftwareLicenses(Gtk::Window& parent);

}  // namespace quorvane
