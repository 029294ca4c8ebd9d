#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// One document in the panel: pressing it opens the document, its bin button removes it.
class KeepsakeRow : public Gtk::Box {
public:
    KeepsakeRow(const std::string& title, const std::string& subtitle, std::function<void()> open,
                std::function<void()> remove);

    void setEnabled(bool enabled);
    Gtk::Button& openButton() { return open_; }
    Gtk::Button& removeButton() { return remove_; }
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }

private:
    std::string title_;
    std::string subtitle_;
    Gtk::Button open_;
    Gtk::Button remove_;
};

// "My keepsakes": a framed block whose heading opens and closes the list of rows below it.
// It starts open; the choice is not kept.
class KeepsakeLibraryPanel : public Gtk::Box {
public:
    KeepsakeLibraryPanel();

    // Shows `count` in the badge and `rows` (managed widgets) in order, replacing the last ones.
    void setRows(std::size_t count, const std::vector<Gtk::Widget*>& rows);

    bool expanded() const { return _expanded; }
    Gtk::Button& heading() { return heading_; }
    Gtk::Label& badge() { return badge_; }
    Gtk::Separator& divider() { return divider_; }
    const std::vector<Gtk::Widget*>& rows() const { return rows_; }

private:
    void redraw();

    bool _expanded = true;
    Gtk::Button heading_;
    Gtk::Box headingRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image arrow_;
    Gtk::Label title_;
    Gtk::Label badge_;
    Gtk::Separator divider_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL};
    std::vector<Gtk::Widget*> rows_;
};

}  // namespace quorvane
