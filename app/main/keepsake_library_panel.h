#pragma once

#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/library_model.h"
#include "library/library_order.h"
#include "library/library_texts.h"
#include "main/keepsake_cover.h"
#include "widgets/list_page.h"
#include "widgets/screen_layout.h"

namespace quorvane {

// One document in the panel: pressing it opens the document, its save button saves a copy of
// its keepsake, its bin button removes it. The list gives one row widget one document after
// another as it scrolls.
class KeepsakeRow : public Gtk::Box {
public:
    using Action = std::function<void(const LibraryRow&)>;
    // How the focus comes to a row from another: by Tab, by Shift+Tab, or down or up a column.
    enum class Arrival { Forward, Backward, Column };
    KeepsakeRow(Action open, Action save, Action remove, Arrival& arrival);

    // Shows `row`, whose document the buttons now act on.
    void show(const LibraryRow& row);
    // The row press opens; the save and remove buttons change or copy what is stored.
    void setEnabled(bool open, bool change);
    Gtk::Button& openButton() { return open_; }
    CoverPicture& cover() { return cover_; }
    Gtk::Button& saveButton() { return save_; }
    Gtk::Button& removeButton() { return remove_; }
    const LibraryRow& row() const { return row_; }
    const std::string& document() const { return row_.document; }
    const std::string& title() const { return row_.title; }
    const std::string& subtitle() const { return row_.subtitle; }

protected:
    // The focus comes to the row's first control by Tab, its last by Shift+Tab, and by the keys
    // that move along the list to the control in the column it was in: Down from a save button
    // goes to the next row's save button.
    bool grab_focus_vfunc() override;

private:
    void draw();

    // Told by the list as a key moves the focus, and forgotten once used.
    Arrival& arrival_;
    LibraryRow row_;
    bool drawn_ = false;
    Gtk::Button open_;
    CoverPicture cover_;
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Button save_;
    Gtk::Button remove_;
};

// One keepsake in the panel's list.
class KeepsakeItem : public Glib::Object {
public:
    static Glib::RefPtr<KeepsakeItem> create(std::shared_ptr<const KeepsakePackage> package);

    const std::shared_ptr<const KeepsakePackage> package;
    // What a search looks in, folded when a search first asks: most runs search nothing, and
    // a library of thousands starts without folding them all.
    const std::string& searchable() const;
    // What `order` compares; the title's key is made, by the user's locale, when the title
    // order first asks.
    const KeepsakeOrderKeys& keys(LibraryOrder order) const;
    // The content's size, measured for a record that does not tell it.
    bool sized() const { return sized_; }
    void measured(std::uint64_t size) const;
    // Whether the search and the damaged-only choice let it show, as last decided.
    mutable bool shown = true;

private:
    explicit KeepsakeItem(std::shared_ptr<const KeepsakePackage> package);

    mutable std::optional<std::string> searchable_;
    mutable KeepsakeOrderKeys keys_;
    mutable bool titleKeyed_ = false;
    mutable bool sized_ = false;
};

// One document of a keepsake, as an item of the list: the rows of the keepsakes shown are the
// items of one list, in the chosen order.
class KeepsakeRowItem : public Glib::Object {
public:
    static Glib::RefPtr<KeepsakeRowItem> create(LibraryRow row,
                                                Glib::RefPtr<const KeepsakeItem> keepsake);

    const LibraryRow row;
    const Glib::RefPtr<const KeepsakeItem> keepsake;

private:
    KeepsakeRowItem(LibraryRow row, Glib::RefPtr<const KeepsakeItem> keepsake);
};

// "My keepsakes": a framed block whose heading opens and closes the list of rows below it, with
// "Check my keepsakes" beside the heading and the line that sums up the last check under it.
// It starts open; the choice is not kept. The panel is the head of the block; its rows and
// its end are items of the page's list after it (rows()), so that the page, which scrolls as
// one, makes only the rows in sight; a change of one keepsake remakes only its rows.
class KeepsakeLibraryPanel : public Gtk::Box {
public:
    using RowAction = KeepsakeRow::Action;
    // The rows of a keepsake as they are to be drawn now.
    using RowsOf =
        std::function<std::vector<LibraryRow>(const std::shared_ptr<const KeepsakePackage>&)>;

    using Shows = std::function<bool(const KeepsakePackage&)>;

    KeepsakeLibraryPanel(RowsOf rowsOf, Shows shows, RowAction open, RowAction save,
                         RowAction remove, std::function<void()> check,
                         std::function<void()> toggleDamagedOnly);

    // The rows as the page's list takes them, and the end of the panel's block, below them.
    ListPage::Rows rows();
    Gtk::Widget& end() { return end_; }
    // The page the rows are in, once it holds them.
    void showIn(ListPage& page);

    // Shows `packages`: only the keepsakes `moved` names are replaced, every one when it is
    // absent. The badge counts the documents of those the list shows.
    void showKeepsakes(const PackageList& packages, std::optional<KeepsakesMoved> moved);
    // The line under the heading: what the last check found, with the button that shows only
    // the damaged keepsakes or all again. Asks again which keepsakes the list shows.
    void showCheckSummary(const std::optional<CheckSummary>& summary, bool damagedOnly);
    // Moves the focus to `document`'s row of `package`'s keepsake, scrolled into sight, once
    // the list has made that row; false when the list does not show it.
    bool focusRow(const KeepsakePackage& package, const std::string& document);
    // Every row press (`open`), and every save and remove button (`change`), those made later
    // too.
    void setRowsEnabled(bool open, bool change);
    Gtk::Button& checkButton() { return check_; }

    // The search field above the heading: the list shows the keepsakes with every word typed
    // in their title or a document's name. Ctrl+F and typing in the list bring the focus there.
    Gtk::SearchEntry& searchField() { return search_; }
    void focusSearch();
    void clearSearch();
    // What shows when nothing matches: "No keepsakes match “...”." and its "Clear search".
    Gtk::Label& noMatchText() { return noMatchText_; }
    Gtk::Button& clearSearchButton() { return clearSearch_; }

    // The sort menu beside the heading, and the order it shows the keepsakes in. A choice made
    // there is told to `chosen`.
    Gtk::MenuButton& sortButton() { return sort_; }
    LibraryOrder order() const { return order_; }
    void setOrder(LibraryOrder order);
    void onOrderChosen(std::function<void(LibraryOrder)> chosen) {
        orderChosen_ = std::move(chosen);
    }
    // Scrolls the page to the first row of `package`'s keepsake, without moving the focus;
    // false when the list does not show it.
    bool scrollToKeepsake(const KeepsakePackage& package);

    bool expanded() const { return _expanded; }
    Gtk::Button& heading() { return heading_; }
    Gtk::Label& badge() { return badge_; }
    Gtk::Separator& divider() { return divider_; }
    Gtk::Label& summaryText() { return summary_; }
    Gtk::Button& damagedOnlyButton() { return damagedOnly_; }
    // Every keepsake, in the order on disk.
    const Glib::RefPtr<Gio::ListStore<KeepsakeItem>>& keepsakes() const { return keepsakes_; }
    // The rows in sight, in list order.
    std::vector<KeepsakeRow*> rowsInSight();

private:
    void redraw();
    void count();
    // Whether the list shows the rows of `item` now (but for a closed panel).
    bool shows(const KeepsakeItem& item) const;
    bool jumpToEnd(guint key);
    void noteKey(guint key, Gdk::ModifierType state);
    bool keyInList(guint key, Gdk::ModifierType state);
    void searchChanged();
    // Decides again whether each keepsake shows, then shows their rows; after `change`, only
    // the keepsakes it can turn are asked again.
    void refilter(GtkFilterChange change);
    // Puts the keepsakes in the chosen order, then shows their rows.
    void arrange();
    // The rows of the keepsakes shown, in the chosen order: the list changes in one step, from
    // the first row that changed to the last, and the rows around them stay the same items.
    void showRows();
    // Measures, off the UI loop, the keepsakes whose size the order needs and their records
    // do not tell.
    void prepareOrder();
    // Where the first row of `package`'s keepsake is among the rows shown.
    std::optional<guint> positionOf(const KeepsakePackage& package) const;

    RowsOf rowsOf_;
    Shows shows_;
    RowAction open_;
    RowAction save_;
    RowAction remove_;
    bool _expanded = true;
    bool openEnabled_ = true;
    bool changeEnabled_ = true;
    // How the key being handled moves the focus between rows.
    KeepsakeRow::Arrival arrival_ = KeepsakeRow::Arrival::Forward;
    bool damagedOnlyShown_ = false;
    // The fixed parts, from keepsake_library_panel.ui.
    ScreenLayout layout_;
    Gtk::Button& heading_;
    Gtk::Button& check_;
    Gtk::Image& arrow_;
    Gtk::Label& badge_;
    Gtk::Label& summary_;
    // Holds the button, or the room it takes when it is not needed.
    Gtk::Stack& damagedOnlyPlace_;
    Gtk::Box& noDamagedOnly_;
    Gtk::Button& damagedOnly_;
    Gtk::Separator& divider_;
    Gtk::Label* empty_;
    Gtk::Box& noMatch_;
    Gtk::Label& noMatchText_;
    Gtk::Button& clearSearch_;
    Gtk::SearchEntry& search_;
    std::string searchedText_;
    LibrarySearch searched_;
    Gtk::MenuButton& sort_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> orderAction_;
    LibraryOrder order_ = LibraryOrder::OnDisk;
    std::function<void(LibraryOrder)> orderChosen_;
    bool measuring_ = false;
    // The documents of every keepsake: the rows the list shows without a search.
    std::size_t documents_ = 0;
    Gtk::Box& end_;
    Glib::RefPtr<Gio::ListStore<KeepsakeItem>> keepsakes_;
    // Every keepsake with its rows, in the order on disk, and in the chosen order.
    struct Listed {
        Glib::RefPtr<KeepsakeItem> keepsake;
        std::vector<Glib::RefPtr<KeepsakeRowItem>> rows;
    };
    std::vector<Listed> listed_;
    std::vector<const Listed*> ordered_;
    // The rows shown, as the page's list takes them and as a vector to compare new ones with.
    Glib::RefPtr<Gio::ListStore<KeepsakeRowItem>> shownRows_;
    std::vector<Glib::RefPtr<KeepsakeRowItem>> shown_;
    ListPage* page_ = nullptr;
};

}  // namespace quorvane
