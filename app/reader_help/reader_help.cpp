/*
 * Turns the help content into cards that open and close. Each answer becomes a box of numbered
 * steps inside an expandable row, and the separate-files hint uses the same row with one joined
 * text. Heading clicks and outside callers both go through setExpanded, so the flag, the visible
 * content, the arrow and the accessible state change together.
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
    int number = 0;
    for (const std::string& step : answer.steps) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        row->add_css_class("help-step");
        // The counter rises before it is printed, so the first step reads "1." and the fourth
        // "4."; the content strings carry no numbers.
        Gtk::Label& numberLabel = textLabel(std::to_string(++number) + ".", "help-step-number");
        numberLabel.set_wrap(false);
        numberLabel.set_size_request(28, -1);
        // Keeps the number level with the first line when the step text wraps.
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

ExpandableRow::ExpandableRow(const std::string& title, Gtk::Widget& content)
    : Gtk::Box(Gtk::Orientation::VERTICAL), title_(title), content_(&content) {
    add_css_class("expandable-row");
    title_.set_wrap(true);
    title_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    title_.set_xalign(0);
    title_.set_hexpand(true);
    title_.add_css_class("expandable-title");
    arrow_.set_valign(Gtk::Align::CENTER);
    arrow_.add_css_class("expand-arrow");
    headingRow_.set_spacing(12);
    headingRow_.append(title_);
    headingRow_.append(arrow_);
    heading_.set_child(headingRow_);
    heading_.set_has_frame(false);
    heading_.add_css_class("expandable-heading");
    setAccessibleLabel(heading_, title);
    heading_.signal_clicked().connect([this] { setExpanded(!expanded_); });
    append(heading_);
    append(content);
    // The flag is already false; the call is needed to hide the content and give the arrow and the
    // accessible state their closed values.
    setExpanded(false);
}

void ExpandableRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    content_->set_visible(expanded);
    arrow_.set_from_icon_name(expanded ? "pan-up-symbolic" : "pan-down-symbolic");
    if (expanded) {
        add_css_class("expanded");
    } else {
        remove_css_class("expanded");
    }
    setAccessibleExpanded(heading_, expanded);
}

ReaderHelpScreen::ReaderHelpScreen() {
    add_css_class("help-screen");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_vexpand(true);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    column->add_css_class("help-column");
    column->append(textLabel("Your Reader on Linux", "headline-small"));
    column->append(textLabel("Choose a question below for simple steps.", "body-text"));
    for (const ReaderHelpSection& section : readerHelpSections()) {
        column->append(textLabel(section.title, "help-section-title"));
        for (const ReaderHelpAnswer& answer : section.answers) {
            auto* card = Gtk::make_managed<ExpandableRow>(answer.question, stepsOf(answer));
            card->add_css_class("help-card");
            // A borrowed pointer: the card is managed and belongs to the column, so it is valid
            // only while the column keeps it.
            cards_.push_back(card);
            column->append(*card);
        }
    }
    set_child(*Gtk::make_managed<CenteredColumn>(820, *column));
}

// The base class needs its content before this constructor's body runs, so a lambda called on the
// spot builds the label in the initializer list.
SeparateFilesHelp::SeparateFilesHelp()
    : ExpandableRow("Opening separate files?", []() -> Gtk::Widget& {
          std::string text;
          bool first = true;
          for (const std::string& line : separateFilesHelpLines()) {
              // The separator goes before each line but the first, so there is no trailing
              // newline.
              text += (first ? "" : "\n") + line;
              first = false;
          }
          return textLabel(text, "separate-files-text");
      }()) {
    add_css_class("separate-files-help");
}

}  // namespace quorvane
