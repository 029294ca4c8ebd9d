#pragma once

#include <gtkmm/widget.h>

#include <string>

namespace quorvane {

// What assistive technologies read for a control: its name, a longer description, and
// whether the content it opens and closes is shown.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);
void setAccessibleExpanded(Gtk::Widget& widget, bool expanded);

// Left out of what assistive technologies read: pictures that only decorate, the toolkit's own
// indicators, empty texts. Without this, the toolkit announces them by their class names.
void hideFromAssistiveTechnologies(Gtk::Widget& widget);

// Gives every part of `root` that the toolkit would announce by its class name a name a person
// understands, or leaves it out when it only decorates: pictures, check and expander
// indicators, scroll bars, text views, the pages of stacks and their switchers. Run it once a
// tree is built; parts added later need another run.
void nameToolkitParts(Gtk::Widget& root);

}  // namespace quorvane
