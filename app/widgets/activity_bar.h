#pragma once

#include <gtkmm/drawingarea.h>

namespace quorvane {

// An indeterminate progress line: a short block that keeps sliding along its track while the
// bar is on screen. It moves on a low-priority timer rather than the frame clock, so drawing it
// never holds back the results of the work it stands for, which arrive as idle callbacks.
class ActivityBar {
public:
    // A managed widget with the progress-bar role and no value.
    static Gtk::DrawingArea& create(const char* accessibleLabel);
};

}  // namespace quorvane
