#pragma once

#include <giomm/liststore.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/library_model.h"
#include "library/library_texts.h"

namespace quorvane {

// One document in the panel: pressing it opens the document, its save button saves a copy of
// its keepsake, its bin button removes it.
class KeepsakeRow : public Gtk::Box {
public:
    KeepsakeRow(const LibraryRow& row, std::function<void()> open, std::function<void()> save,
                std::function<void()> remove);

    // The row press opens; the save and remove buttons change or copy what is stored.
    void setEnabled(bool open, bool change);
    Gtk::Button& openButton() { return open_; }
    Gtk::Button& saveButton() { return save_; }
    Gtk::Button& removeButton() { return remove_; }
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }

private:
    std::string title_;
    std::string subtitle_;
    Gtk::Button open_;
    Gtk::Button save_;
    Gtk::Button remove_;
};

// The rows of one keepsake in the list. The list view keeps far more items than are in sight;
// an item's rows are made when it first comes into sight or the focus moves into it, and until
// then it takes the height its rows will most likely have.
class KeepsakeRows : public Gtk::Box {
public:
    using Make = std::function<void(Gtk::Box&, const std::shared_ptr<const KeepsakePackage>&)>;
    // `item` is the list's item that holds these rows.
    KeepsakeRows(Gtk::ListItem& item, Make make);

    // Holds `package`, each of its rows taking `rowHeight` until they are made.
    void hold(std::shared_ptr<const KeepsakePackage> package, int rowHeight);
    void clear();
    void make();
    // In sight with its rows still to be made.
    bool waiting() const { return package_ && !made_ && get_mapped(); }

    // Where the keepsake is in the list.
    guint position() const { return item_->get_position(); }
    // The first row's open button and the last row's remove button, once made.
    Gtk::Widget* firstControl();
    Gtk::Widget* lastControl();

private:
    void makeSoon();

    Gtk::ListItem* item_;
    Make make_;
    std::shared_ptr<const KeepsakePackage> package_;
    bool made_ = false;
};

// One keepsake in the panel's list.
class KeepsakeItem : public Glib::Object {
public:
    static Glib::RefPtr<KeepsakeItem> create(std::shared_ptr<const KeepsakePackage> package);

    const std::shared_ptr<const KeepsakePackage> package;

private:
    explicit KeepsakeItem(std::shared_ptr<const KeepsakePackage> package);
};

// "My keepsakes": a framed block whose heading opens and closes the list of rows below it, with
// "Check my keepsakes" beside the heading. It starts open; the choice is not kept. The list is a list view over the keepsakes, so rows
// are made only for the keepsakes in sight (and a few around them, as the toolkit keeps), and
// a change of one keepsake remakes only its rows; a long list scrolls inside the panel.
class KeepsakeLibraryPanel : public Gtk::Box {
public:
    using RowAction = std::function<void(const LibraryRow&)>;
    // The rows of a keepsake as they are to be drawn now.
    using RowsOf =
        std::function<std::vector<LibraryRow>(const std::shared_ptr<const KeepsakePackage>&)>;

    KeepsakeLibraryPanel(RowsOf rowsOf, RowAction open, RowAction save, RowAction remove,
                         std::function<void()> check);

    // Shows `packages`: only the keepsakes `moved` names are replaced, every one when it is
    // absent. The badge counts their documents.
    void showKeepsakes(const PackageList& packages, std::optional<KeepsakesMoved> moved);
    // Every row press (`open`), and every save and remove button (`change`), those made later
    // too.
    void setRowsEnabled(bool open, bool change);
    Gtk::Button& checkButton() { return check_; }

    bool expanded() const { return _expanded; }
    Gtk::Button& heading() { return heading_; }
    Gtk::Label& badge() { return badge_; }
    Gtk::Separator& divider() { return divider_; }
    // The keepsakes the list holds, in order.
    const Glib::RefPtr<Gio::ListStore<KeepsakeItem>>& keepsakes() const { return keepsakes_; }
    // The rows made now, in list order.
    std::vector<KeepsakeRow*> rows();
    // Whether every keepsake in sight shows its rows: they are made just after the layout that
    // brings it into sight.
    bool rowsInSightMade();

private:
    void redraw();
    bool moveFocus(guint key, bool shift);
    // The list's items now made, in list order.
    std::vector<KeepsakeRows*> items();
    KeepsakeRows* rowsAt(guint position);
    void makeRows(Gtk::Box& rows, const std::shared_ptr<const KeepsakePackage>& package);

    RowsOf rowsOf_;
    RowAction open_;
    RowAction save_;
    RowAction remove_;
    bool _expanded = true;
    bool openEnabled_ = true;
    bool changeEnabled_ = true;
    // The height of a row as last made, for the items whose rows are not made yet.
    int rowHeight_ = 56;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    Gtk::Button heading_;
    Gtk::Button check_;
    Gtk::Box headingRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image arrow_;
    Gtk::Label title_;
    Gtk::Label badge_;
    Gtk::Separator divider_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL};
    Gtk::Label* empty_;
    Gtk::ScrolledWindow scroller_;
    Glib::RefPtr<Gio::ListStore<KeepsakeItem>> keepsakes_;
    Gtk::ListView view_;
};

}  // namespace quorvane
