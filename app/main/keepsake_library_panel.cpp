#include "main/keepsake_library_panel.h"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/background.h"
#include "widgets/accessibility.h"

namespace quorvane {

KeepsakeRow::KeepsakeRow(Action open, Action save, Action remove, Arrival& arrival)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), arrival_(arrival) {
    add_css_class("keepsake-row");

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    content->set_spacing(16);
    cover_.set_valign(Gtk::Align::CENTER);
    content->append(cover_);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    texts->set_valign(Gtk::Align::CENTER);
    texts->set_hexpand(true);
    for (auto [label, cssClass] : {std::pair{&title_, "keepsake-row-title"},
                                   std::pair{&subtitle_, "keepsake-row-subtitle"}}) {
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
    open_.signal_clicked().connect([this, open = std::move(open)] { open(row_); });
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
    save_.add_css_class("keepsake-row-save");
    save_.signal_clicked().connect([this, save = std::move(save)] { save(row_); });
    inColumn(save_);

    remove_.set_icon_name("user-trash-symbolic");
    remove_.set_has_frame(false);
    remove_.set_valign(Gtk::Align::CENTER);
    remove_.set_tooltip_text("Remove library copy");
    setAccessibleLabel(remove_, "Remove library copy");
    remove_.add_css_class("keepsake-row-remove");
    remove_.signal_clicked().connect([this, remove = std::move(remove)] { remove(row_); });
    inColumn(remove_);
    nameToolkitParts(*this);
    signal_map().connect([this] { draw(); });
}

void KeepsakeRow::show(const LibraryRow& row) {
    row_ = row;
    // The list keeps many more rows than it shows, out of sight and out of what assistive
    // technologies read: those take their texts when they come into sight.
    drawn_ = false;
    if (get_mapped()) draw();
}

void KeepsakeRow::draw() {
    if (drawn_ || !row_.package) return;
    drawn_ = true;
    const LibraryRow& row = row_;
    cover_.show(*row.package);
    title_.set_text(row.title);
    subtitle_.set_text(row.subtitle);
    setAccessibleLabel(open_, row.title);
    setAccessibleDescription(open_, row.subtitle);
    setAccessibleLabel(save_, saveCopyLabel(*row.package));
    setAccessibleDescription(remove_, row.title + " \u00b7 " + row.subtitle);
}

void KeepsakeRow::setEnabled(bool open, bool change) {
    open_.set_sensitive(open);
    save_.set_sensitive(change);
    remove_.set_sensitive(change);
}

bool KeepsakeRow::grab_focus_vfunc() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    const Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    auto column = [focus](const char* cssClass) {
        return focus != nullptr && focus->has_css_class(cssClass);
    };
    const Arrival arrival = std::exchange(arrival_, Arrival::Forward);
    Gtk::Button* target = &open_;
    if (arrival == Arrival::Backward ||
        (arrival == Arrival::Column && column("keepsake-row-remove"))) {
        target = &remove_;
    } else if (arrival == Arrival::Column && column("keepsake-row-save")) {
        target = &save_;
    }
    return target->grab_focus() || open_.grab_focus();
}

// Row and keepsake items are plain GObjects: glibmm looks a type of their own up by its name
// for each of the thousands made.
KeepsakeRowItem::KeepsakeRowItem(LibraryRow row, Glib::RefPtr<const KeepsakeItem> keepsake)
    : row(std::move(row)), keepsake(std::move(keepsake)) {}

Glib::RefPtr<KeepsakeRowItem> KeepsakeRowItem::create(LibraryRow row,
                                                      Glib::RefPtr<const KeepsakeItem> keepsake) {
    return Glib::make_refptr_for_instance(new KeepsakeRowItem(std::move(row), std::move(keepsake)));
}

KeepsakeItem::KeepsakeItem(std::shared_ptr<const KeepsakePackage> package)
    : package(std::move(package)),
      keys_{"", this->package->facts().added, this->package->facts().size.value_or(0)},
      sized_(this->package->facts().size.has_value()) {}

const std::string& KeepsakeItem::searchable() const {
    if (!searchable_) searchable_ = searchableText(*package);
    return *searchable_;
}

const KeepsakeOrderKeys& KeepsakeItem::keys(LibraryOrder order) const {
    if (order == LibraryOrder::Title && !titleKeyed_) {
        keys_.title = naturalOrderKey(package->title());
        titleKeyed_ = true;
    }
    return keys_;
}

void KeepsakeItem::measured(std::uint64_t size) const {
    keys_.size = size;
    sized_ = true;
}

// A new GObject starts with one reference, and make_refptr_for_instance takes that one over
// without adding another.
Glib::RefPtr<KeepsakeItem> KeepsakeItem::create(std::shared_ptr<const KeepsakePackage> package) {
    return Glib::make_refptr_for_instance(new KeepsakeItem(std::move(package)));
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
      layout_("keepsake_library_panel.ui"),
      heading_(layout_.part<Gtk::Button>("heading")),
      check_(layout_.part<Gtk::Button>("check")),
      arrow_(layout_.part<Gtk::Image>("arrow")),
      badge_(layout_.part<Gtk::Label>("badge")),
      summary_(layout_.part<Gtk::Label>("summary")),
      damagedOnlyPlace_(layout_.part<Gtk::Stack>("damaged-only-place")),
      noDamagedOnly_(layout_.part<Gtk::Box>("no-damaged-only")),
      damagedOnly_(layout_.part<Gtk::Button>("damaged-only")),
      divider_(layout_.part<Gtk::Separator>("divider")),
      empty_(&layout_.part<Gtk::Label>("empty")),
      noMatch_(layout_.part<Gtk::Box>("no-match")),
      noMatchText_(layout_.part<Gtk::Label>("no-match-text")),
      clearSearch_(layout_.part<Gtk::Button>("clear-search")),
      search_(layout_.part<Gtk::SearchEntry>("search")),
      sort_(layout_.part<Gtk::MenuButton>("sort")),
      end_(layout_.part<Gtk::Box>("end")),
      keepsakes_(Gio::ListStore<KeepsakeItem>::create()),
      shownRows_(Gio::ListStore<KeepsakeRowItem>::create()) {
    add_css_class("keepsake-panel");
    set_overflow(Gtk::Overflow::HIDDEN);

    heading_.signal_clicked().connect([this] {
        _expanded = !_expanded;
        redraw();
    });
    check_.signal_clicked().connect(std::move(check));
    search_.signal_changed().connect([this] { searchChanged(); });
    search_.signal_stop_search().connect([this] { clearSearch(); });
    search_.signal_search_started().connect([this] { focusSearch(); });
    append(search_);

    // The orders as a menu of choices, the chosen one ticked.
    auto menu = Gio::Menu::create();
    for (const LibraryOrderChoice& choice : libraryOrders()) {
        auto item = Gio::MenuItem::create(choice.label, "");
        item->set_action_and_target("panel.order",
                                    Glib::Variant<Glib::ustring>::create(choice.key));
        menu->append_item(item);
    }
    actions_ = Gio::SimpleActionGroup::create();
    orderAction_ = actions_->add_action_radio_string(
        "order",
        [this](const Glib::ustring& key) {
            const std::optional<LibraryOrder> order = libraryOrderFromKey(key.raw());
            if (!order) return;
            setOrder(*order);
            if (orderChosen_) orderChosen_(*order);
        },
        libraryOrderChoice(order_).key);
    insert_action_group("panel", actions_);
    sort_.set_menu_model(menu);
    append(layout_.part<Gtk::Box>("header"));

    damagedOnly_.set_label(damagedOnlyButtonLabel(false, 0));
    damagedOnly_.signal_clicked().connect(std::move(toggleDamagedOnly));
    auto& summaryLine = layout_.part<Gtk::Box>("summary-line");
    nameToolkitParts(summaryLine);
    append(summaryLine);
    append(divider_);

    append(*empty_);
    clearSearch_.signal_clicked().connect([this] {
        clearSearch();
        search_.grab_focus();
    });
    append(noMatch_);
    showKeepsakes({}, std::nullopt);
    showCheckSummary(std::nullopt, false);
    setOrder(order_);
    redraw();
}

ListPage::Rows KeepsakeLibraryPanel::rows() {
    return ListPage::Rows{
        .model = shownRows_,
        .make = [this]() -> Gtk::Widget* {
            return Gtk::make_managed<KeepsakeRow>(open_, save_, remove_, arrival_);
        },
        .bind =
            [this](Gtk::Widget& widget, const Glib::RefPtr<Glib::ObjectBase>& item) {
                auto& row = dynamic_cast<KeepsakeRow&>(widget);
                row.show(std::dynamic_pointer_cast<KeepsakeRowItem>(item)->row);
                row.setEnabled(openEnabled_, changeEnabled_);
            },
        .unbind = [](Gtk::Widget&) {},
    };
}

void KeepsakeLibraryPanel::showIn(ListPage& page) {
    page_ = &page;
    setAccessibleLabel(page.list(), "My keepsakes");
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            noteKey(key, state);
            const auto modifiers = Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                                   Gdk::ModifierType::ALT_MASK;
            return (state & modifiers) == Gdk::ModifierType{} && jumpToEnd(key);
        },
        false);
    page.list().add_controller(keys);
    // Typing in the list searches; the field takes the letters once it is in the page's widgets.
    auto typing = Gtk::EventControllerKey::create();
    typing->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) { return keyInList(key, state); }, false);
    page.list().add_controller(typing);
    search_.set_key_capture_widget(page.list());
}

void KeepsakeLibraryPanel::showKeepsakes(const PackageList& packages,
                                         std::optional<KeepsakesMoved> moved) {
    if (!moved) moved = KeepsakesMoved{0, listed_.size(), packages.size()};
    std::vector<Glib::RefPtr<KeepsakeItem>> added;
    std::vector<Listed> addedListed;
    for (std::size_t i = 0; i < moved->added; ++i) {
        const auto& package = packages.at(moved->position + i);
        Listed listed{KeepsakeItem::create(package), {}};
        listed.keepsake->shown = shows(*listed.keepsake);
        for (LibraryRow& row : rowsOf_(package)) {
            listed.rows.push_back(KeepsakeRowItem::create(std::move(row), listed.keepsake));
        }
        added.push_back(listed.keepsake);
        addedListed.push_back(std::move(listed));
    }
    keepsakes_->splice(moved->position, moved->removed, added);
    const auto at = listed_.begin() + static_cast<std::ptrdiff_t>(moved->position);
    listed_.insert(listed_.erase(at, at + static_cast<std::ptrdiff_t>(moved->removed)),
                   std::make_move_iterator(addedListed.begin()),
                   std::make_move_iterator(addedListed.end()));
    // The keepsakes listed already keep their order among themselves: the new take their places.
    arrange();
    documents_ = 0;
    for (const auto& package : packages) documents_ += package->documents().size();
    empty_->set_visible(packages.empty() && _expanded);
    prepareOrder();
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
    refilter(damagedOnly ? GTK_FILTER_CHANGE_MORE_STRICT : GTK_FILTER_CHANGE_LESS_STRICT);
    count();
}

// The badge counts the rows the list shows; while only the damaged keepsakes are, its tooltip
// and the heading's name say so.
bool KeepsakeLibraryPanel::shows(const KeepsakeItem& item) const {
    return (searched_.empty() || searched_.matches(item.searchable())) && shows_(*item.package);
}

void KeepsakeLibraryPanel::count() {
    // A closed panel shows no row, but counts those it would.
    std::size_t shown = 0;
    for (const Listed& listed : listed_) {
        if (listed.keepsake->shown) shown += listed.rows.size();
    }
    const bool searching = !searched_.empty();
    const std::string tooltip = searching           ? searchShownText(shown, documents_)
                                : damagedOnlyShown_ ? damagedShownTooltip(shown, documents_)
                                                    : savedKeepsakesTooltip(documents_);
    badge_.set_text(std::to_string(shown));
    badge_.set_tooltip_text(tooltip);
    setAccessibleLabel(heading_, "My keepsakes, " + tooltip);
    setAccessibleDescription(search_, searching ? tooltip : "");
    const bool noMatch = searching && shown == 0 && keepsakes_->get_n_items() > 0;
    if (noMatch) noMatchText_.set_text(noKeepsakesMatchText(searchedText_));
    noMatch_.set_visible(noMatch && _expanded);
}

void KeepsakeLibraryPanel::searchChanged() {
    const std::string typed = search_.get_text();
    if (typed == searchedText_) return;
    // Each letter more only narrows what shows, each letter less only widens it.
    const GtkFilterChange change = typed.starts_with(searchedText_) ? GTK_FILTER_CHANGE_MORE_STRICT
                                   : searchedText_.starts_with(typed)
                                       ? GTK_FILTER_CHANGE_LESS_STRICT
                                       : GTK_FILTER_CHANGE_DIFFERENT;
    searchedText_ = typed;
    searched_ = LibrarySearch(typed);
    refilter(change);
    count();
}

void KeepsakeLibraryPanel::refilter(GtkFilterChange change) {
    for (const Listed& listed : listed_) {
        KeepsakeItem& item = *listed.keepsake;
        // A stricter filter can only hide some of those shown, a less strict one only show some
        // of the others.
        if ((change == GTK_FILTER_CHANGE_MORE_STRICT && !item.shown) ||
            (change == GTK_FILTER_CHANGE_LESS_STRICT && item.shown)) {
            continue;
        }
        item.shown = shows(item);
    }
    showRows();
}

void KeepsakeLibraryPanel::clearSearch() {
    if (!search_.get_text().empty()) search_.set_text("");
}

void KeepsakeLibraryPanel::focusSearch() {
    if (page_ != nullptr) page_->showAbove(search_);
    search_.grab_focus();
    search_.set_position(-1);
}

bool KeepsakeLibraryPanel::keyInList(guint key, Gdk::ModifierType state) {
    if (key == GDK_KEY_Escape && !search_.get_text().empty()) {
        clearSearch();
        return true;
    }
    const auto commands = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK;
    const gunichar typed = gdk_keyval_to_unicode(key);
    // A letter typed far down the list: the field comes into the page's widgets to take it.
    if ((state & commands) == Gdk::ModifierType{} && g_unichar_isgraph(typed) &&
        !search_.get_realized() && page_ != nullptr) {
        page_->showAbove(search_);
    }
    return false;
}

void KeepsakeLibraryPanel::arrange() {
    ordered_.clear();
    ordered_.reserve(listed_.size());
    for (const Listed& listed : listed_) ordered_.push_back(&listed);
    // Those the order does not tell apart keep the order on disk.
    if (order_ != LibraryOrder::OnDisk) {
        std::stable_sort(ordered_.begin(), ordered_.end(),
                         [this](const Listed* a, const Listed* b) {
                             return compareKeepsakes(order_, a->keepsake->keys(order_),
                                                     b->keepsake->keys(order_)) < 0;
                         });
    }
    showRows();
}

void KeepsakeLibraryPanel::showRows() {
    std::vector<Glib::RefPtr<KeepsakeRowItem>> rows;
    if (_expanded) {
        rows.reserve(shown_.size());
        for (const Listed* listed : ordered_) {
            if (listed->keepsake->shown) {
                rows.insert(rows.end(), listed->rows.begin(), listed->rows.end());
            }
        }
    }
    const auto sameAtStart =
        std::mismatch(rows.begin(), rows.end(), shown_.begin(), shown_.end()).first - rows.begin();
    const auto most =
        static_cast<std::ptrdiff_t>(std::min(rows.size(), shown_.size())) - sameAtStart;
    const auto sameAtEnd =
        std::mismatch(rows.rbegin(), rows.rbegin() + most, shown_.rbegin()).first - rows.rbegin();
    const auto removed = static_cast<std::ptrdiff_t>(shown_.size()) - sameAtStart - sameAtEnd;
    if (removed > 0 || static_cast<std::ptrdiff_t>(rows.size()) > sameAtStart + sameAtEnd) {
        shownRows_->splice(static_cast<guint>(sameAtStart), static_cast<guint>(removed),
                           {rows.begin() + sameAtStart, rows.end() - sameAtEnd});
    }
    shown_ = std::move(rows);
}

void KeepsakeLibraryPanel::prepareOrder() {
    std::vector<std::shared_ptr<const KeepsakePackage>> unsized;
    for (const Listed& listed : listed_) {
        const KeepsakeItem& item = *listed.keepsake;
        if (order_ == LibraryOrder::Largest && !item.sized()) unsized.push_back(item.package);
    }
    if (unsized.empty() || measuring_) return;
    // Keepsakes added before their records told their size are measured once, off the loop,
    // and take their places when that is done.
    measuring_ = true;
    using Sizes = std::vector<std::pair<std::filesystem::path, std::uint64_t>>;
    runInBackground<Sizes>(
        [unsized] {
            Sizes sizes;
            for (const auto& package : unsized) {
                sizes.emplace_back(package->directory(), contentSize(package->content()));
            }
            return sizes;
        },
        sigc::track_obj(
            [this](Outcome<Sizes> outcome) {
                measuring_ = false;
                if (!outcome.value) return;
                std::map<std::filesystem::path, std::uint64_t> sizes(outcome.value->begin(),
                                                                     outcome.value->end());
                for (const Listed& listed : listed_) {
                    const KeepsakeItem& item = *listed.keepsake;
                    auto found = sizes.find(item.package->directory());
                    if (item.sized() || found == sizes.end()) continue;
                    item.measured(found->second);
                }
                if (order_ == LibraryOrder::Largest) arrange();
                prepareOrder();
            },
            *this));
}

void KeepsakeLibraryPanel::setOrder(LibraryOrder order) {
    const bool changed = order != order_;
    order_ = order;
    const LibraryOrderChoice& choice = libraryOrderChoice(order);
    orderAction_->change_state(Glib::ustring(choice.key));
    // What it sorts by, as the button says and assistive technologies read it.
    const std::string label = std::string("Sort: ") + choice.label;
    sort_.set_label(label);
    setAccessibleLabel(sort_, label);
    prepareOrder();
    if (changed) arrange();
}

std::optional<guint> KeepsakeLibraryPanel::positionOf(const KeepsakePackage& package) const {
    for (std::size_t position = 0; position < shown_.size(); ++position) {
        if (shown_[position]->keepsake->package->directory() == package.directory()) {
            return static_cast<guint>(position);
        }
    }
    return std::nullopt;
}

bool KeepsakeLibraryPanel::scrollToKeepsake(const KeepsakePackage& package) {
    const std::optional<guint> position = positionOf(package);
    return page_ != nullptr && position && page_->showRow(*position) != nullptr;
}

bool KeepsakeLibraryPanel::focusRow(const KeepsakePackage& package, const std::string& document) {
    const std::optional<guint> first = positionOf(package);
    if (page_ == nullptr || !first) return false;
    const std::vector<std::string>& documents = package.documents();
    auto at = std::find(documents.begin(), documents.end(), document);
    if (at == documents.end()) return false;
    page_->whenRowShown(*first + static_cast<guint>(at - documents.begin()),
                        [document](Gtk::Widget& widget) {
                            // The list may have changed while the row was being made.
                            auto* row = dynamic_cast<KeepsakeRow*>(&widget);
                            if (row != nullptr && row->document() == document) {
                                row->openButton().grab_focus();
                            }
                        });
    return true;
}

// The toolkit gives a row the focus in the same way whichever key moves it there: the row asks
// how it comes.
void KeepsakeLibraryPanel::noteKey(guint key, Gdk::ModifierType state) {
    const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
    const bool tab = key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab || key == GDK_KEY_ISO_Left_Tab;
    if (tab) {
        arrival_ = shift || key == GDK_KEY_ISO_Left_Tab ? KeepsakeRow::Arrival::Backward
                                                        : KeepsakeRow::Arrival::Forward;
        return;
    }
    for (guint along : {GDK_KEY_Up, GDK_KEY_KP_Up, GDK_KEY_Down, GDK_KEY_KP_Down, GDK_KEY_Page_Up,
                        GDK_KEY_KP_Page_Up, GDK_KEY_Page_Down, GDK_KEY_KP_Page_Down, GDK_KEY_Home,
                        GDK_KEY_KP_Home, GDK_KEY_End, GDK_KEY_KP_End}) {
        if (key == along) arrival_ = KeepsakeRow::Arrival::Column;
    }
}

// Home and End go to the first and the last row; the toolkit's own go to the page's first and
// last items, which are the parts above and below the rows.
bool KeepsakeLibraryPanel::jumpToEnd(guint key) {
    const bool home = key == GDK_KEY_Home || key == GDK_KEY_KP_Home;
    if (!home && key != GDK_KEY_End && key != GDK_KEY_KP_End) return false;
    // The panel itself may be out of sight, and out of the page's widgets.
    auto* window = dynamic_cast<Gtk::Window*>(page_->get_root());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    while (focus != nullptr && dynamic_cast<KeepsakeRow*>(focus) == nullptr) {
        focus = focus->get_parent();
    }
    const guint rows = static_cast<guint>(shown_.size());
    if (focus == nullptr || rows == 0) return false;
    page_->whenRowShown(home ? 0 : rows - 1, [](Gtk::Widget& target) { target.grab_focus(); });
    return true;
}

void KeepsakeLibraryPanel::setRowsEnabled(bool open, bool change) {
    if (openEnabled_ == open && changeEnabled_ == change) return;
    openEnabled_ = open;
    changeEnabled_ = change;
    if (page_ == nullptr) return;
    for (Gtk::Widget* row : page_->rowsMade()) {
        dynamic_cast<KeepsakeRow&>(*row).setEnabled(open, change);
    }
}

std::vector<KeepsakeRow*> KeepsakeLibraryPanel::rowsInSight() {
    std::vector<KeepsakeRow*> found;
    if (page_ == nullptr) return found;
    for (auto [position, widget] : page_->rowsInSight()) {
        if (auto* row = dynamic_cast<KeepsakeRow*>(widget)) found.push_back(row);
    }
    return found;
}

void KeepsakeLibraryPanel::redraw() {
    arrow_.set_from_icon_name(_expanded ? "pan-down-symbolic" : "pan-end-symbolic");
    divider_.set_visible(_expanded);
    empty_->set_visible(_expanded && keepsakes_->get_n_items() == 0);
    refilter(GTK_FILTER_CHANGE_DIFFERENT);
    count();
    setAccessibleExpanded(heading_, _expanded);
}

}  // namespace quorvane
