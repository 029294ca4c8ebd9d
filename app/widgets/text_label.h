#pragma once

#include <gtkmm/label.h>

#include <string>

namespace quorvane {

// A managed label of plain text (never markup) that wraps at word boundaries, or inside a long
// word, and starts at the left, styled by `cssClass`.
Gtk::Label& textLabel(const std::string& text, const char* cssClass);

}  // namespace quorvane
