#pragma once

#include <gtkmm/box.h>
#include <gtkmm/expander.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <vector>

#include "reader_help/reader_help_content.h"
#include "widgets/screen_layout.h"

namespace quorvane {

// A heading that opens and closes the content below it; it starts closed. Its arrow sits at the
// end of the heading, pointing down while closed and up while open.
class ExpandableRow : public Gtk::Expander {
public:
    ExpandableRow(const std::string& title, Gtk::Widget& content);

private:
    void showArrow();

    Gtk::Box heading_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label title_;
    Gtk::Image arrow_;
};

// The guidance and FAQ screen: every question on its own card, all closed when it opens.
class ReaderHelpScreen : public Gtk::ScrolledWindow {
public:
    ReaderHelpScreen();

    static constexpr const char* title = "Guidance and FAQ";
    const std::vector<ExpandableRow*>& cards() const { return cards_; }

private:
    // The heading above the cards, from reader_help_screen.ui.
    ScreenLayout layout_;
    std::vector<ExpandableRow*> cards_;
};

// The "Opening separate files?" hint under the library screen's instructions.
class SeparateFilesHelp : public ExpandableRow {
public:
    SeparateFilesHelp();
};

}  // namespace quorvane
