#include "main/keepsake_library_panel.h"

#include "library/library_texts.h"
#include "widgets/accessibility.h"

namespace quorvane {

KeepsakeRow::KeepsakeRow(const std::string& title, const std::string& subtitle,
                         std::function<void()> open, std::function<void()> remove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), title_(title), subtitle_(subtitle) {
    add_css_class("keepsake-row");

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    content->set_spacing(16);
    auto* book = Gtk::make_managed<Gtk::Image>();
    book->set_from_icon_name("accessories-dictionary-symbolic");
    book->set_icon_size(Gtk::IconSize::LARGE);
    book->add_css_class("keepsake-row-icon");
    content->append(*book);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    texts->set_valign(Gtk::Align::CENTER);
    texts->set_hexpand(true);
    for (auto [text, cssClass] : {std::pair{title.c_str(), "keepsake-row-title"},
                                  std::pair{subtitle.c_str(), "keepsake-row-subtitle"}}) {
        auto* label = Gtk::make_managed<Gtk::Label>(text);
        label->add_css_class(cssClass);
        label->set_xalign(0);
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        label->set_lines(2);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        texts->append(*label);
    }
    content->append(*texts);
    open_.set_child(*content);
    open_.set_has_frame(false);
    open_.set_hexpand(true);
    open_.add_css_class("keepsake-row-open");
    setAccessibleLabel(open_, title);
    setAccessibleDescription(open_, subtitle);
    open_.signal_clicked().connect(std::move(open));
    append(open_);

    remove_.set_icon_name("user-trash-symbolic");
    remove_.set_has_frame(false);
    remove_.set_valign(Gtk::Align::CENTER);
    remove_.set_tooltip_text("Remove library copy");
    setAccessibleLabel(remove_, "Remove library copy");
    setAccessibleDescription(remove_, title + " \u00b7 " + subtitle);
    remove_.add_css_class("keepsake-row-remove");
    remove_.signal_clicked().connect(std::move(remove));
    append(remove_);
}

void KeepsakeRow::setEnabled(bool enabled) {
    open_.set_sensitive(enabled);
    remove_.set_sensitive(enabled);
}

KeepsakeLibraryPanel::KeepsakeLibraryPanel() : Gtk::Box(Gtk::Orientation::VERTICAL) {
    add_css_class("keepsake-panel");
    set_overflow(Gtk::Overflow::HIDDEN);

    arrow_.add_css_class("panel-arrow");
    title_.set_text("My keepsakes");
    title_.set_xalign(0);
    title_.set_hexpand(true);
    title_.add_css_class("panel-title");
    badge_.add_css_class("count-badge");
    badge_.set_size_request(44, 44);
    badge_.set_valign(Gtk::Align::CENTER);
    badge_.set_justify(Gtk::Justification::CENTER);
    headingRow_.set_spacing(12);
    headingRow_.append(arrow_);
    headingRow_.append(title_);
    headingRow_.append(badge_);
    heading_.set_child(headingRow_);
    heading_.set_has_frame(false);
    heading_.add_css_class("panel-heading");
    heading_.signal_clicked().connect([this] {
        _expanded = !_expanded;
        redraw();
    });
    append(heading_);
    append(divider_);
    list_.add_css_class("panel-rows");
    append(list_);
    setRows(0, {});
}

void KeepsakeLibraryPanel::setRows(std::size_t count, const std::vector<Gtk::Widget*>& rows) {
    for (Gtk::Widget* row : rows_) list_.remove(*row);
    rows_ = rows;
    for (Gtk::Widget* row : rows_) list_.append(*row);
    badge_.set_text(std::to_string(count));
    badge_.set_tooltip_text(savedKeepsakesTooltip(count));
    setAccessibleLabel(heading_, "My keepsakes, " + savedKeepsakesTooltip(count));
    redraw();
}

void KeepsakeLibraryPanel::redraw() {
    arrow_.set_from_icon_name(_expanded ? "pan-down-symbolic" : "pan-end-symbolic");
    divider_.set_visible(_expanded);
    list_.set_visible(_expanded);
    setAccessibleExpanded(heading_, _expanded);
}

}  // namespace quorvane
