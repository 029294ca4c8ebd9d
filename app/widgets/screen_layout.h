#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/widget.h>

#include <string>

namespace quorvane {

// The fixed layout of a screen, or of a part of one: the widgets that its GtkBuilder file among
// the Reader's resources describes, found by their ids. It holds the file's top-level widgets
// while it lives; those its owner puts in a window live on with the window.
class ScreenLayout {
public:
    // Builds `file` ("library_screen.ui"). A file the resources lack, or one that does not
    // build, is a fault of the build: std::logic_error says which file, and why.
    explicit ScreenLayout(std::string file);

    // The widget `id`, a Part; std::logic_error names the file and the id when the file holds
    // no such widget.
    template <typename Part>
    Part& part(const char* id) const {
        auto* found = dynamic_cast<Part*>(widget(id, Part::get_base_type()));
        if (found == nullptr) missing(id, Part::get_base_type());
        return *found;
    }

    const std::string& file() const { return file_; }

private:
    // The widget `id` if it is a `type`, else null.
    Gtk::Widget* widget(const char* id, GType type) const;
    [[noreturn]] void missing(const char* id, GType type) const;

    std::string file_;
    Glib::RefPtr<Gtk::Builder> builder_;
};

}  // namespace quorvane
