#pragma once

#include <gtkmm/aboutdialog.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The components the Reader includes, each with the licence it is used under.
const std::vector<std::pair<std::string, std::string>>& includedComponents();

// The toolkit's licence page, over `parent`. It closes like any window and deletes itself.
Gtk::AboutDialog& showSoftwareLicenses(Gtk::Window& parent);

}  // namespace quorvane
