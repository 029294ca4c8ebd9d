#include "main/keepsake_library_panel.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "widgets/accessibility.h"
#include "widgets/text_label.h"

namespace quorvane {

KeepsakeRow::KeepsakeRow(const LibraryRow& row, std::function<void()> open,
                         std::function<void()> save, std::function<void()> remove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), title_(row.title), subtitle_(row.subtitle) {
    const std::string& title = title_;
    const std::string& subtitle = subtitle_;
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

    // Tab goes by the middle of each control: held in a box as tall as the row, each button
    // shares the open button's middle whatever the row's height, so they come after it.
    auto inColumn = [this](Gtk::Button& button) {
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        column->set_valign(Gtk::Align::FILL);
        column->append(button);
        append(*column);
    };
    save_.set_icon_name("document-save-symbolic");
    save_.set_has_frame(false);
    save_.set_valign(Gtk::Align::CENTER);
    save_.set_tooltip_text("Save a copy...");
    setAccessibleLabel(save_, saveCopyLabel(*row.package));
    save_.add_css_class("keepsake-row-save");
    save_.signal_clicked().connect(std::move(save));
    inColumn(save_);

    remove_.set_icon_name("user-trash-symbolic");
    remove_.set_has_frame(false);
    remove_.set_valign(Gtk::Align::CENTER);
    remove_.set_tooltip_text("Remove library copy");
    setAccessibleLabel(remove_, "Remove library copy");
    setAccessibleDescription(remove_, title + " \u00b7 " + subtitle);
    remove_.add_css_class("keepsake-row-remove");
    remove_.signal_clicked().connect(std::move(remove));
    inColumn(remove_);
}

void KeepsakeRow::setEnabled(bool open, bool change) {
    open_.set_sensitive(open);
    save_.set_sensitive(change);
    remove_.set_sensitive(change);
}

KeepsakeItem::KeepsakeItem(std::shared_ptr<const KeepsakePackage> package)
    : package(std::move(package)) {}

Glib::RefPtr<KeepsakeItem> KeepsakeItem::create(std::shared_ptr<const KeepsakePackage> package) {
    return Glib::make_refptr_for_instance(new KeepsakeItem(std::move(package)));
}

KeepsakeRows::KeepsakeRows(Gtk::ListItem& item, Make make)
    : Gtk::Box(Gtk::Orientation::VERTICAL), item_(&item), make_(std::move(make)) {
    signal_map().connect([this] { makeSoon(); });
}

void KeepsakeRows::hold(std::shared_ptr<const KeepsakePackage> package, int rowHeight) {
    package_ = std::move(package);
    set_size_request(-1, rowHeight * static_cast<int>(package_->documents().size()));
    if (get_mapped()) makeSoon();
}

void KeepsakeRows::clear() {
    while (Gtk::Widget* row = get_first_child()) remove(*row);
    package_.reset();
    made_ = false;
}

// The list maps every new item before its first layout leaves only those in sight mapped: the
// rows wait for that layout, and are made only if the item is still in sight then.
void KeepsakeRows::makeSoon() {
    if (made_ || !package_) return;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            if (get_mapped()) make();
        },
        *this));
}

Gtk::Widget* KeepsakeRows::firstControl() {
    auto* row = dynamic_cast<KeepsakeRow*>(get_first_child());
    return row != nullptr ? &row->openButton() : nullptr;
}

Gtk::Widget* KeepsakeRows::lastControl() {
    auto* row = dynamic_cast<KeepsakeRow*>(get_last_child());
    return row != nullptr ? &row->removeButton() : nullptr;
}

void KeepsakeRows::make() {
    if (made_ || !package_) return;
    made_ = true;
    set_size_request(-1, -1);
    make_(*this, package_);
}

KeepsakeLibraryPanel::KeepsakeLibraryPanel(RowsOf rowsOf, RowAction open, RowAction save,
                                           RowAction remove, std::function<void()> check)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      rowsOf_(std::move(rowsOf)),
      open_(std::move(open)),
      save_(std::move(save)),
      remove_(std::move(remove)),
      keepsakes_(Gio::ListStore<KeepsakeItem>::create()) {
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
    heading_.set_hexpand(true);
    heading_.add_css_class("panel-heading");
    heading_.signal_clicked().connect([this] {
        _expanded = !_expanded;
        redraw();
    });
    check_.set_label("Check my keepsakes");
    check_.set_valign(Gtk::Align::CENTER);
    check_.add_css_class("outlined-button");
    check_.add_css_class("panel-check");
    setAccessibleLabel(check_, "Check my keepsakes");
    check_.signal_clicked().connect(std::move(check));
    header_.append(heading_);
    header_.append(check_);
    append(header_);
    append(divider_);

    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_activatable(false);
        item->set_selectable(false);
        item->set_child(*Gtk::make_managed<KeepsakeRows>(
            *item.get(),
            [this](Gtk::Box& rows, const std::shared_ptr<const KeepsakePackage>& package) {
                makeRows(rows, package);
            }));
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto keepsake = std::dynamic_pointer_cast<KeepsakeItem>(item->get_item());
        auto* rows = dynamic_cast<KeepsakeRows*>(item->get_child());
        if (rows != nullptr && keepsake) rows->hold(keepsake->package, rowHeight_);
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* rows = dynamic_cast<KeepsakeRows*>(item->get_child())) rows->clear();
    });
    view_.set_model(Gtk::NoSelection::create(keepsakes_));
    view_.set_factory(factory);
    view_.add_css_class("panel-list");
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            const Gdk::ModifierType shift = Gdk::ModifierType::SHIFT_MASK;
            return moveFocus(key, (state & shift) == shift);
        },
        false);
    view_.add_controller(keys);
    setAccessibleLabel(view_, "My keepsakes");
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(560);
    scroller_.set_child(view_);
    nameToolkitParts(scroller_);

    empty_ = &textLabel("Your saved keepsakes will appear here.", "panel-empty");
    empty_->set_xalign(0.5);
    list_.add_css_class("panel-rows");
    list_.append(*empty_);
    list_.append(scroller_);
    append(list_);
    showKeepsakes({}, std::nullopt);
    redraw();
}

void KeepsakeLibraryPanel::makeRows(Gtk::Box& rows,
                                    const std::shared_ptr<const KeepsakePackage>& package) {
    for (const LibraryRow& row : rowsOf_(package)) {
        auto* widget = Gtk::make_managed<KeepsakeRow>(
            row, [this, row] { open_(row); }, [this, row] { save_(row); },
            [this, row] { remove_(row); });
        widget->setEnabled(openEnabled_, changeEnabled_);
        nameToolkitParts(*widget);
        rows.append(*widget);
        // Items whose rows are not made yet take the height of the rows made so far.
        int minimum = 0;
        int natural = 0;
        int ignored = 0;
        widget->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, ignored, ignored);
        if (natural > 0) rowHeight_ = natural;
    }
}

void KeepsakeLibraryPanel::showKeepsakes(const PackageList& packages,
                                         std::optional<KeepsakesMoved> moved) {
    if (!moved) moved = KeepsakesMoved{0, keepsakes_->get_n_items(), packages.size()};
    std::vector<Glib::RefPtr<KeepsakeItem>> added;
    for (std::size_t i = 0; i < moved->added; ++i) {
        added.push_back(KeepsakeItem::create(packages.at(moved->position + i)));
    }
    keepsakes_->splice(moved->position, moved->removed, added);

    std::size_t documents = 0;
    for (const auto& package : packages) documents += package->documents().size();
    badge_.set_text(std::to_string(documents));
    badge_.set_tooltip_text(savedKeepsakesTooltip(documents));
    setAccessibleLabel(heading_, "My keepsakes, " + savedKeepsakesTooltip(documents));
    empty_->set_visible(packages.empty());
    scroller_.set_visible(!packages.empty());
}

// Tab, Shift+Tab, Down and Up inside the list. The toolkit's own moves visit only the rows in
// sight; these go on to the next or previous keepsake, as they did when every row was made, and
// the list scrolls to it. Down and Up keep to the column they are in.
bool KeepsakeLibraryPanel::moveFocus(guint key, bool shift) {
    const bool tab = key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab || key == GDK_KEY_ISO_Left_Tab;
    const bool up = key == GDK_KEY_Up || key == GDK_KEY_KP_Up;
    if (!tab && !up && key != GDK_KEY_Down && key != GDK_KEY_KP_Down) return false;
    const bool backward = tab ? key == GDK_KEY_ISO_Left_Tab || shift : up;

    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    KeepsakeRow* row = nullptr;
    for (Gtk::Widget* widget = focus; widget != nullptr && row == nullptr;
         widget = widget->get_parent()) {
        row = dynamic_cast<KeepsakeRow*>(widget);
    }
    auto* rows = row != nullptr ? dynamic_cast<KeepsakeRows*>(row->get_parent()) : nullptr;
    if (rows == nullptr) return false;
    const bool onRemove = focus == &row->removeButton();
    const bool onSave = focus == &row->saveButton();
    auto controlOf = [&](KeepsakeRow& target) -> Gtk::Widget& {
        if (tab) return backward ? target.removeButton() : target.openButton();
        if (onSave) return target.saveButton();
        return onRemove ? target.removeButton() : target.openButton();
    };

    if (tab) {
        // Within a keepsake the toolkit's Tab does it.
        if (focus != (backward ? rows->firstControl() : rows->lastControl())) return false;
    } else if (auto* beside = dynamic_cast<KeepsakeRow*>(backward ? row->get_prev_sibling()
                                                                  : row->get_next_sibling())) {
        return controlOf(*beside).grab_focus();
    }
    const guint position = rows->position();
    if (backward ? position == 0 : position + 1 >= keepsakes_->get_n_items()) return false;
    KeepsakeRows* to = rowsAt(backward ? position - 1 : position + 1);
    // Into a keepsake in sight the toolkit's Tab does it too, in its own order.
    if (to == nullptr || (tab && to->get_mapped())) return false;
    to->make();
    auto* target =
        dynamic_cast<KeepsakeRow*>(backward ? to->get_last_child() : to->get_first_child());
    return target != nullptr && controlOf(*target).grab_focus();
}

std::vector<KeepsakeRows*> KeepsakeLibraryPanel::items() {
    std::vector<KeepsakeRows*> found;
    for (Gtk::Widget* item = view_.get_first_child(); item; item = item->get_next_sibling()) {
        if (auto* rows = dynamic_cast<KeepsakeRows*>(item->get_first_child())) {
            found.push_back(rows);
        }
    }
    return found;
}

bool KeepsakeLibraryPanel::rowsInSightMade() {
    std::vector<KeepsakeRows*> all = items();
    return std::none_of(all.begin(), all.end(), [](KeepsakeRows* rows) { return rows->waiting(); });
}

KeepsakeRows* KeepsakeLibraryPanel::rowsAt(guint position) {
    for (KeepsakeRows* rows : items()) {
        if (rows->position() == position) return rows;
    }
    return nullptr;
}

void KeepsakeLibraryPanel::setRowsEnabled(bool open, bool change) {
    if (openEnabled_ == open && changeEnabled_ == change) return;
    openEnabled_ = open;
    changeEnabled_ = change;
    for (KeepsakeRow* row : rows()) row->setEnabled(open, change);
}

std::vector<KeepsakeRow*> KeepsakeLibraryPanel::rows() {
    std::vector<KeepsakeRow*> found;
    for (KeepsakeRows* rows : items()) {
        for (Gtk::Widget* row = rows->get_first_child(); row; row = row->get_next_sibling()) {
            if (auto* keepsake = dynamic_cast<KeepsakeRow*>(row)) found.push_back(keepsake);
        }
    }
    return found;
}

void KeepsakeLibraryPanel::redraw() {
    arrow_.set_from_icon_name(_expanded ? "pan-down-symbolic" : "pan-end-symbolic");
    divider_.set_visible(_expanded);
    list_.set_visible(_expanded);
    setAccessibleExpanded(heading_, _expanded);
}

}  // namespace quorvane
