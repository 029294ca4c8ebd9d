#include "main/keepsake_library_panel.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "widgets/accessibility.h"
#include "widgets/text_label.h"

namespace quorvane {

KeepsakeRow::KeepsakeRow(const LibraryRow& row, std::function<void()> open,
                         std::function<void()> save, std::function<void()> remove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL),
      document_(row.document),
      title_(row.title),
      subtitle_(row.subtitle) {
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

KeepsakeRows::KeepsakeRows(std::shared_ptr<const KeepsakePackage> package, const Make& make)
    : Gtk::Box(Gtk::Orientation::VERTICAL), package_(std::move(package)) {
    property_accessible_role() = Gtk::Accessible::Role::LIST_ITEM;
    make(*this, package_);
}

Gtk::Widget* KeepsakeRows::firstControl() {
    auto* row = dynamic_cast<KeepsakeRow*>(get_first_child());
    return row != nullptr ? &row->openButton() : nullptr;
}

Gtk::Widget* KeepsakeRows::lastControl() {
    auto* row = dynamic_cast<KeepsakeRow*>(get_last_child());
    return row != nullptr ? &row->removeButton() : nullptr;
}

KeepsakeList::KeepsakeList(Glib::RefPtr<Gio::ListModel> keepsakes, KeepsakeRows::Make make)
    : Glib::ObjectBase("QuorvaneKeepsakeList"),
      keepsakes_(std::move(keepsakes)),
      make_(std::move(make)) {
    property_accessible_role() = Gtk::Accessible::Role::LIST;
    set_overflow(Gtk::Overflow::HIDDEN);
    keepsakes_->signal_items_changed().connect(
        [this](guint position, guint removed, guint added) {
            itemsChanged(position, removed, added);
        });
    itemsChanged(0, 0, keepsakes_->get_n_items());
    signal_unrealize().connect([this] {
        pageMoved_.disconnect();
        pageChanged_.disconnect();
        followed_.reset();
    });
    // A managed list is disposed before its C++ object goes: its rows go then.
    signal_destroy().connect([this] { release(); });
}

KeepsakeList::~KeepsakeList() { release(); }

void KeepsakeList::release() {
    if (gobj() == nullptr) return;  // already gone with its GTK object
    pageMoved_.disconnect();
    pageChanged_.disconnect();
    for (Item& item : items_) {
        if (item.rows != nullptr) item.rows->unparent();
        item.rows = nullptr;
    }
}

void KeepsakeList::itemsChanged(guint position, guint removed, guint added) {
    for (guint i = position; i < position + removed && i < items_.size(); ++i) {
        if (items_[i].rows != nullptr) items_[i].rows->unparent();
    }
    auto at = items_.begin() + std::min<std::size_t>(position, items_.size());
    at = items_.erase(at, at + std::min<std::size_t>(removed, items_.end() - at));
    std::vector<Item> fresh;
    for (guint i = position; i < position + added; ++i) {
        auto item = std::dynamic_pointer_cast<KeepsakeItem>(keepsakes_->get_object(i));
        fresh.push_back(Item{item ? item->package : nullptr});
    }
    items_.insert(at, fresh.begin(), fresh.end());
    queue_resize();
    refreshSoon();
}

int KeepsakeList::heightOf(const Item& item) const {
    if (item.height >= 0) return item.height;
    return item.package ? rowHeight_ * static_cast<int>(item.package->documents().size()) : 0;
}

Gtk::ScrolledWindow* KeepsakeList::page() const {
    return dynamic_cast<Gtk::ScrolledWindow*>(
        const_cast<KeepsakeList*>(this)->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
}

// The page moves the list without laying it out again: the rows that come into sight are made
// then.
void KeepsakeList::followPage() {
    Gtk::ScrolledWindow* scroller = page();
    Glib::RefPtr<Gtk::Adjustment> adjustment =
        scroller != nullptr ? scroller->get_vadjustment() : Glib::RefPtr<Gtk::Adjustment>();
    if (adjustment == followed_) return;
    pageMoved_.disconnect();
    pageChanged_.disconnect();
    followed_ = adjustment;
    if (!adjustment) return;
    pageMoved_ = adjustment->signal_value_changed().connect([this] { refreshSoon(); });
    pageChanged_ = adjustment->signal_changed().connect([this] { refreshSoon(); });
}

std::optional<KeepsakeList::Sight> KeepsakeList::sight() const {
    // The scroller's viewport holds the page: where the list starts in it.
    Gtk::ScrolledWindow* scroller = page();
    Gtk::Widget* viewport = scroller != nullptr ? scroller->get_child() : nullptr;
    Gtk::Widget* content = viewport != nullptr ? viewport->get_first_child() : nullptr;
    double x = 0;
    double y = 0;
    if (content == nullptr || !followed_ || !const_cast<KeepsakeList*>(this)->translate_coordinates(*content, 0, 0, x, y)) {
        return std::nullopt;
    }
    const double top = followed_->get_value() - y;
    return Sight{static_cast<int>(top), static_cast<int>(top + followed_->get_page_size())};
}

KeepsakeRows* KeepsakeList::withFocus() const {
    auto* window = dynamic_cast<const Gtk::Window*>(get_root());
    const Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    for (; focus != nullptr; focus = focus->get_parent()) {
        if (focus->get_parent() == this) {
            return const_cast<KeepsakeRows*>(dynamic_cast<const KeepsakeRows*>(focus));
        }
    }
    return nullptr;
}

Gtk::SizeRequestMode KeepsakeList::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void KeepsakeList::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                 int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = -1;
    naturalBaseline = -1;
    minimum = natural = 0;
    if (orientation == Gtk::Orientation::VERTICAL) {
        for (const Item& item : items_) natural += heightOf(item);
        minimum = natural;
        return;
    }
    for (const Item& item : items_) {
        if (item.rows == nullptr) continue;
        int rowMinimum = 0;
        int rowNatural = 0;
        int ignored = 0;
        item.rows->measure(orientation, -1, rowMinimum, rowNatural, ignored, ignored);
        minimum = std::max(minimum, rowMinimum);
        natural = std::max(natural, rowNatural);
    }
}

// Lays out the rows made, each keepsake at the height of those above it, measured or likely.
void KeepsakeList::size_allocate_vfunc(int width, int, int) {
    followPage();
    int y = 0;
    for (Item& item : items_) {
        if (item.rows != nullptr) {
            int minimum = 0;
            int natural = 0;
            int ignored = 0;
            item.rows->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored,
                               ignored);
            item.height = std::max(minimum, natural);
            if (const auto documents = item.package->documents().size(); documents > 0) {
                rowHeight_ = item.height / static_cast<int>(documents);
            }
            item.rows->size_allocate(Gtk::Allocation(0, y, width, item.height), -1);
        }
        y += heightOf(item);
    }
    // Rows are made and dropped out of the layout, which they would start again.
    if (y != height_ || !rowsInSightMade()) refreshSoon();
    height_ = y;
}

// Makes the rows of the keepsakes in sight, and a little past each edge so that they are there
// as they come into sight, and drops the others' (but the focus's).
void KeepsakeList::refresh() {
    // Without a page around it, the first rows are in sight.
    const Sight seen = sight().value_or(Sight{0, 1000});
    const int margin = std::max(100, (seen.bottom - seen.top) / 4);
    const KeepsakeRows* focused = withFocus();
    bool changed = false;
    int y = 0;
    for (Item& item : items_) {
        const int height = heightOf(item);
        const bool near = y + height > seen.top - margin && y < seen.bottom + margin;
        if (!near && item.rows != nullptr && item.rows != focused) {
            item.rows->unparent();
            item.rows = nullptr;
            changed = true;
        } else if (near && item.rows == nullptr && item.package) {
            item.rows = Gtk::make_managed<KeepsakeRows>(item.package, make_);
            item.rows->set_parent(*this);
            changed = true;
        }
        y += height;
    }
    if (changed || y != height_) queue_resize();
}

void KeepsakeList::refreshSoon() {
    if (refreshing_) return;
    refreshing_ = true;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            refreshing_ = false;
            refresh();
        },
        *this));
}

KeepsakeRows* KeepsakeList::rowsAt(guint position) {
    if (position >= items_.size()) return nullptr;
    Item& item = items_[position];
    if (item.rows == nullptr && item.package) {
        item.rows = Gtk::make_managed<KeepsakeRows>(item.package, make_);
        item.rows->set_parent(*this);
    }
    return item.rows;
}

std::optional<guint> KeepsakeList::positionOf(const Gtk::Widget& rows) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].rows == &rows) return static_cast<guint>(i);
    }
    return std::nullopt;
}

void KeepsakeList::scrollTo(guint position) {
    const std::optional<Sight> seen = sight();
    if (!seen || position >= items_.size()) return;
    int top = 0;
    for (guint i = 0; i < position; ++i) top += heightOf(items_[i]);
    const int bottom = top + heightOf(items_[position]);
    double move = 0;
    if (top < seen->top) {
        move = top - seen->top;
    } else if (bottom > seen->bottom) {
        move = std::min(bottom - seen->bottom, top - seen->top);
    }
    if (move != 0) followed_->set_value(followed_->get_value() + move);
}

guint KeepsakeList::keepsakesInAPage() const {
    const std::optional<Sight> seen = sight();
    if (!seen || items_.empty()) return 1;
    int total = 0;
    for (const Item& item : items_) total += heightOf(item);
    const int average = std::max(1, total / static_cast<int>(items_.size()));
    return static_cast<guint>(std::max(1, (seen->bottom - seen->top) / average));
}

std::vector<KeepsakeRows*> KeepsakeList::made() const {
    std::vector<KeepsakeRows*> found;
    for (const Item& item : items_) {
        if (item.rows != nullptr) found.push_back(item.rows);
    }
    return found;
}

bool KeepsakeList::rowsInSightMade() const {
    const std::optional<Sight> seen = sight();
    if (!seen || !get_mapped()) return true;
    int y = 0;
    for (const Item& item : items_) {
        const int height = heightOf(item);
        if (y + height > seen->top && y < seen->bottom && item.package && item.rows == nullptr) {
            return false;
        }
        y += height;
    }
    return true;
}

KeepsakeLibraryPanel::KeepsakeLibraryPanel(RowsOf rowsOf, Shows shows, RowAction open,
                                           RowAction save, RowAction remove,
                                           std::function<void()> check,
                                           std::function<void()> toggleDamagedOnly)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      rowsOf_(std::move(rowsOf)),
      shows_(std::move(shows)),
      open_(std::move(open)),
      save_(std::move(save)),
      remove_(std::move(remove)),
      keepsakes_(Gio::ListStore<KeepsakeItem>::create()),
      // The toolkit's custom filter, which gtkmm does not wrap yet.
      filter_(Glib::wrap(GTK_FILTER(gtk_custom_filter_new(
          +[](gpointer item, gpointer panel) -> gboolean {
              auto* keepsake = dynamic_cast<KeepsakeItem*>(
                  Glib::ObjectBase::_get_current_wrapper(static_cast<GObject*>(item)));
              return keepsake != nullptr &&
                     static_cast<KeepsakeLibraryPanel*>(panel)->shows_(*keepsake->package);
          },
          this, nullptr)))),
      shown_(Gtk::FilterListModel::create(keepsakes_, filter_)),
      view_(shown_, [this](Gtk::Box& rows, const std::shared_ptr<const KeepsakePackage>& package) {
          makeRows(rows, package);
      }) {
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

    // Always there, as tall as with its button, so that what a check finds moves no row.
    summaryLine_.add_css_class("check-summary");
    summaryLine_.set_spacing(12);
    summary_.set_xalign(0);
    summary_.set_hexpand(true);
    summary_.set_wrap(true);
    summary_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    summary_.add_css_class("small-text");
    summaryLine_.append(summary_);
    damagedOnly_.set_valign(Gtk::Align::CENTER);
    damagedOnly_.add_css_class("outlined-button");
    damagedOnly_.add_css_class("check-summary-button");
    damagedOnly_.set_label(damagedOnlyButtonLabel(false, 0));
    damagedOnly_.signal_clicked().connect(std::move(toggleDamagedOnly));
    damagedOnlyPlace_.add(damagedOnly_);
    damagedOnlyPlace_.add(noDamagedOnly_);
    damagedOnlyPlace_.set_valign(Gtk::Align::CENTER);
    summaryLine_.append(damagedOnlyPlace_);
    nameToolkitParts(summaryLine_);
    append(summaryLine_);
    append(divider_);

    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            const Gdk::ModifierType shift = Gdk::ModifierType::SHIFT_MASK;
            return moveFocus(key, (state & shift) == shift);
        },
        false);
    view_.add_controller(keys);
    view_.add_css_class("panel-list");
    setAccessibleLabel(view_, "My keepsakes");

    empty_ = &textLabel("Your saved keepsakes will appear here.", "panel-empty");
    empty_->set_xalign(0.5);
    list_.add_css_class("panel-rows");
    list_.append(*empty_);
    list_.append(view_);
    append(list_);
    showKeepsakes({}, std::nullopt);
    showCheckSummary(std::nullopt, false);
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
    empty_->set_visible(packages.empty());
    view_.set_visible(!packages.empty());
    count();
}

void KeepsakeLibraryPanel::showCheckSummary(const std::optional<CheckSummary>& summary,
                                            bool damagedOnly) {
    summary_.set_text(summary ? checkSummaryText(*summary) : notCheckedYetText);
    const bool damaged = summary && summary->damaged > 0;
    damagedOnlyPlace_.set_visible_child(damaged ? static_cast<Gtk::Widget&>(damagedOnly_)
                                                 : noDamagedOnly_);
    // Out of sight, the button still takes its room, but is no control to assistive
    // technologies.
    gtk_accessible_update_state(GTK_ACCESSIBLE(damagedOnly_.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                                !damaged, -1);
    if (damaged) damagedOnly_.set_label(damagedOnlyButtonLabel(damagedOnly, summary->damaged));
    if (damagedOnly == damagedOnlyShown_) return;
    damagedOnlyShown_ = damagedOnly;
    gtk_filter_changed(filter_->gobj(),
                       damagedOnly ? GTK_FILTER_CHANGE_MORE_STRICT : GTK_FILTER_CHANGE_LESS_STRICT);
    count();
}

// The badge counts the rows the list shows; while only the damaged keepsakes are, its tooltip
// and the heading's name say so.
void KeepsakeLibraryPanel::count() {
    std::size_t documents = 0;
    for (guint i = 0; i < keepsakes_->get_n_items(); ++i) {
        documents += keepsakes_->get_item(i)->package->documents().size();
    }
    std::size_t shown = 0;
    for (guint i = 0; i < shown_->get_n_items(); ++i) {
        auto item = std::dynamic_pointer_cast<KeepsakeItem>(shown_->get_object(i));
        if (item) shown += item->package->documents().size();
    }
    const std::string tooltip = shown_->get_n_items() == keepsakes_->get_n_items()
                                    ? savedKeepsakesTooltip(documents)
                                    : damagedShownTooltip(shown, documents);
    badge_.set_text(std::to_string(shown));
    badge_.set_tooltip_text(tooltip);
    setAccessibleLabel(heading_, "My keepsakes, " + tooltip);
}

bool KeepsakeLibraryPanel::focusRow(const KeepsakePackage& package, const std::string& document) {
    for (guint position = 0; position < shown_->get_n_items(); ++position) {
        auto item = std::dynamic_pointer_cast<KeepsakeItem>(shown_->get_object(position));
        if (!item || item->package->directory() != package.directory()) continue;
        KeepsakeRows* rows = view_.rowsAt(position);
        for (Gtk::Widget* row = rows->get_first_child(); row; row = row->get_next_sibling()) {
            auto* keepsake = dynamic_cast<KeepsakeRow*>(row);
            if (keepsake == nullptr || keepsake->document() != document) continue;
            if (!keepsake->openButton().grab_focus()) return false;
            view_.scrollTo(position);
            return true;
        }
        return false;
    }
    return false;
}

// Tab, Shift+Tab, Down, Up, Home, End, Page Up and Page Down inside the list. The toolkit's
// own moves visit only the rows that are made; these go on to the keepsakes out of sight, and
// the page scrolls to them. Down, Up and the others keep to the column they are in.
bool KeepsakeLibraryPanel::moveFocus(guint key, bool shift) {
    enum class Move { Tab, Up, Down, Home, End, PageUp, PageDown };
    std::optional<Move> move;
    switch (key) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            move = Move::Tab;
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            move = Move::Up;
            break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            move = Move::Down;
            break;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            move = Move::Home;
            break;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            move = Move::End;
            break;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            move = Move::PageUp;
            break;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            move = Move::PageDown;
            break;
        default:
            return false;
    }
    const bool tab = move == Move::Tab;
    const bool backward = tab ? key == GDK_KEY_ISO_Left_Tab || shift
                              : move == Move::Up || move == Move::Home || move == Move::PageUp;

    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    KeepsakeRow* row = nullptr;
    for (Gtk::Widget* widget = focus; widget != nullptr && row == nullptr;
         widget = widget->get_parent()) {
        row = dynamic_cast<KeepsakeRow*>(widget);
    }
    auto* rows = row != nullptr ? dynamic_cast<KeepsakeRows*>(row->get_parent()) : nullptr;
    const std::optional<guint> position = rows != nullptr ? view_.positionOf(*rows) : std::nullopt;
    if (!position) return false;
    const bool onRemove = focus == &row->removeButton();
    const bool onSave = focus == &row->saveButton();
    auto controlOf = [&](KeepsakeRow& target) -> Gtk::Widget& {
        if (tab) return backward ? target.removeButton() : target.openButton();
        if (onSave) return target.saveButton();
        return onRemove ? target.removeButton() : target.openButton();
    };
    auto focusIn = [&](guint to, bool lastRow) {
        KeepsakeRows* target = view_.rowsAt(to);
        auto* targetRow = target == nullptr ? nullptr
                                            : dynamic_cast<KeepsakeRow*>(
                                                  lastRow ? target->get_last_child()
                                                          : target->get_first_child());
        if (targetRow == nullptr || !controlOf(*targetRow).grab_focus()) return false;
        view_.scrollTo(to);
        return true;
    };
    const guint last = view_.size() - 1;
    switch (*move) {
        case Move::Home:
            return focusIn(0, false);
        case Move::End:
            return focusIn(last, true);
        case Move::PageUp:
            return focusIn(*position - std::min(*position, view_.keepsakesInAPage()), false);
        case Move::PageDown:
            return focusIn(std::min(last, *position + view_.keepsakesInAPage()), false);
        case Move::Tab:
            // Within a keepsake the toolkit's Tab does it.
            if (focus != (backward ? rows->firstControl() : rows->lastControl())) return false;
            break;
        case Move::Up:
        case Move::Down:
            if (auto* beside = dynamic_cast<KeepsakeRow*>(backward ? row->get_prev_sibling()
                                                                   : row->get_next_sibling())) {
                return controlOf(*beside).grab_focus();
            }
            break;
    }
    if (backward ? *position == 0 : *position >= last) return false;
    return focusIn(backward ? *position - 1 : *position + 1, backward);
}

bool KeepsakeLibraryPanel::rowsInSightMade() { return view_.rowsInSightMade(); }

void KeepsakeLibraryPanel::setRowsEnabled(bool open, bool change) {
    if (openEnabled_ == open && changeEnabled_ == change) return;
    openEnabled_ = open;
    changeEnabled_ = change;
    for (KeepsakeRow* row : rows()) row->setEnabled(open, change);
}

std::vector<KeepsakeRow*> KeepsakeLibraryPanel::rows() {
    std::vector<KeepsakeRow*> found;
    for (KeepsakeRows* rows : view_.made()) {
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
