/*
 * Builds the guidance screen and the separate files hint out of the texts that reader_help_content
 * supplies. Each answer turns into a box of numbered steps, which becomes the content of one
 * expandable row; the rows go into the column from the layout file, and the column is centred
 * inside the scrolled window. Everything is built in the constructors, so a screen shows the texts
 * as they were read when it was made. Whether a row is open is kept by the expander alone; the
 * arrow and the style class follow it.
 */
#include "reader_help/reader_help.h"

#include <string>

#include "widgets/accessibility.h"
#include "widgets/centered_column.h"
#include "widgets/text_label.h"

namespace quorvane {
namespace {

// An answer's steps, each numbered beside its text.
Gtk::Widget& stepsOf(const ReaderHelpAnswer& answer) {
    auto* steps = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    steps->add_css_class("help-steps");
    // Counts from 1 within each answer, as it is raised before it is printed: the first step reads
    // "1.".
    int number = 0;
    for (const std::string& step : answer.steps) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        row->add_css_class("help-step");
        Gtk::Label& numberLabel = textLabel(std::to_string(++number) + ".", "help-step-number");
        numberLabel.set_wrap(false);
        // A shared minimum width lines up the step texts as long as the numbers fit in it; -1
        // leaves the height to the label.
        numberLabel.set_size_request(28, -1);
        numberLabel.set_valign(Gtk::Align::START);
        row->append(numberLabel);
        Gtk::Label& text = textLabel(step, "help-step-text");
        text.set_hexpand(true);
        row->append(text);
        steps->append(*row);
    }
    return *steps;
}

}  // namespace

ExpandableRow::ExpandableRow(const std::string& title, Gtk::Widget& content) : title_(title) {
    add_css_class("expandable-row");
    title_.set_wrap(true);
    title_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    title_.set_xalign(0);
    title_.set_hexpand(true);
    title_.add_css_class("expandable-title");
    arrow_.set_valign(Gtk::Align::CENTER);
    arrow_.add_css_class("expand-arrow");
    heading_.set_spacing(12);
    heading_.set_hexpand(true);
    heading_.append(title_);
    heading_.append(arrow_);
    set_label_widget(heading_);
    set_child(content);
    // The toolkit keeps the expanded state for assistive technologies; the name is the title's.
    setAccessibleLabel(*this, title);
    // The signal tells only of changes, so the call after it gives the closed row its first icon.
    property_expanded().signal_changed().connect([this] { showArrow(); });
    showArrow();
}

void ExpandableRow::showArrow() {
    bool expanded = get_expanded();
    arrow_.set_from_icon_name(expanded ? "pan-up-symbolic" : "pan-down-symbolic");
    if (expanded) {
        add_css_class("expanded");
    } else {
        remove_css_class("expanded");
    }
}

ReaderHelpScreen::ReaderHelpScreen() : layout_("reader_help_screen.ui") {
    add_css_class("help-screen");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_vexpand(true);

    auto& column = layout_.part<Gtk::Box>("column");
    for (const ReaderHelpSection& section : readerHelpSections()) {
        column.append(textLabel(section.title, "help-section-title"));
        for (const ReaderHelpAnswer& answer : section.answers) {
            auto* card = Gtk::make_managed<ExpandableRow>(answer.question, stepsOf(answer));
            card->add_css_class("help-card");
            // These pointers own nothing: the cards are managed and live as long as the column
            // holds them.
            cards_.push_back(card);
            column.append(*card);
        }
    }
    set_child(*Gtk::make_managed<CenteredColumn>(820, column));
}

SeparateFilesHelp::SeparateFilesHelp()
    : ExpandableRow("Opening separate files?", []() -> Gtk::Widget& {
          // Runs before the base class is constructed, which needs the finished label, so it must
          // not touch this object.
          std::string text;
          bool first = true;
          for (const std::string& line : separateFilesHelpLines()) {
              // The break goes before each line but the first: "a", "", "b" become "a", a blank
              // line and "b", with no break at the end.
              text += (first ? "" : "\n") + line;
              first = false;
          }
          return textLabel(text, "separate-files-text");
      }()) {
    add_css_class("separate-files-help");
}

}  // namespace quorvane
