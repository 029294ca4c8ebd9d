#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <vector>

#include "reader_help/reader_help_content.h"

namespace quorvane {

// A row that opens and closes the content below it; it starts closed.
class ExpandableRow : public Gtk::Box {
public:
    ExpandableRow(const std::string& title, Gtk::Widget& content);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    Gtk::Button& heading() { return heading_; }
    Gtk::Widget& content() { return *content_; }

private:
    Gtk::Button heading_;
    Gtk::Box headingRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label title_;
    Gtk::Image arrow_;
    Gtk::Widget* content_;
    bool expanded_ = false;
};

// The guidance and FAQ screen: every question on its own card, all closed when it opens.
class ReaderHelpScreen : public Gtk::ScrolledWindow {
public:
    ReaderHelpScreen();

    static constexpr const char* title = "Guidance and FAQ";
    const std::vector<ExpandableRow*>& cards() const { return cards_; }

private:
    std::vector<ExpandableRow*> cards_;
};

// The "Opening separate files?" hint under the library screen's instructions.
class SeparateFilesHelp : public ExpandableRow {
public:
    SeparateFilesHelp();
};

}  // namespace quorvane
