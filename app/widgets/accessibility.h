#pragma once

#include <gtkmm/widget.h>

#include <string>

namespace quorvane {

// What assistive technologies read for a control: its name, a longer description, and
// whether the content it opens and closes is shown.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);
void setAccessibleExpanded(Gtk::Widget& widget, bool expanded);

}  // namespace quorvane
