#pragma once

#include <giomm/liststore.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "widgets/centered_column.h"

namespace quorvane {

// A page that scrolls as one, with one scroll bar, around a list that may hold thousands of
// rows: a fixed part above the rows, the rows, and a fixed part below them are the items of one
// list view, so that the toolkit makes widgets only for the rows around the sight, moves the
// focus among them and scrolls to them. Every item is centred, at most `maxWidth` wide.
class ListPage : public Gtk::ScrolledWindow {
public:
    struct Rows {
        Glib::RefPtr<Gio::ListModel> model;
        // A row's widget, made once for each of the list's items and then given row after row.
        std::function<Gtk::Widget*()> make;
        // Shows `item` of the model in `row`, a widget `make` made; `unbind` lets it go again.
        std::function<void(Gtk::Widget& row, const Glib::RefPtr<Glib::ObjectBase>& item)> bind;
        std::function<void(Gtk::Widget& row)> unbind;
    };

    ListPage(int maxWidth, Gtk::Widget& above, Rows rows, Gtk::Widget& below);
    ~ListPage() override;

    Gtk::ListView& list() { return *list_; }
    // The widget of the row at `position` of the rows' model, made now when it was not,
    // scrolled into sight as little as it takes; null past the end.
    Gtk::Widget* showRow(guint position);
    // Scrolls the row at `position` into sight and hands its widget to `ready` once it is
    // made: now, or after the layout that scrolls to a row far from sight has made it. A later
    // call takes the place of one still waiting.
    void whenRowShown(guint position, std::function<void(Gtk::Widget& row)> ready);
    // The widgets of the rows in sight (or nearly), with their positions in the rows' model, in
    // order. The list keeps more, out of sight, to have them at hand.
    std::vector<std::pair<guint, Gtk::Widget*>> rowsInSight() const;
    // Every row's widget made now, in sight or not.
    std::vector<Gtk::Widget*> rowsMade() const;
    // Scrolls the page to its part above the rows, so that `widget` in it is in sight.
    void showAbove(Gtk::Widget& widget);
    // The focus coming in by Tab: to the first control of the part above, or by Shift+Tab to
    // the last of the part below, scrolled into sight; false when there is none.
    bool enter(bool fromTheEnd);

private:
    class Part;
    class RowColumn;
    class RowSlot;

    void keepContentInPlace();
    void bind(const Glib::RefPtr<Gtk::ListItem>& item);
    void unbind(const Glib::RefPtr<Gtk::ListItem>& item);
    void teardown(const Glib::RefPtr<Gtk::ListItem>& item);
    RowColumn* takeColumn();
    static RowSlot* slotOf(GtkListItem* item);
    // The widget of the row at `position`, made now, if the list shows that item now.
    Gtk::Widget* boundRow(guint position);

    int maxWidth_;
    Rows rows_;
    CenteredColumn aboveColumn_;
    CenteredColumn belowColumn_;
    Glib::RefPtr<Part> above_;
    Glib::RefPtr<Part> below_;
    Gtk::ListView* list_;
    // The list's items showing a row now.
    std::set<GtkListItem*> boundRows_;
    // Every row's widgets made, and those no row in sight holds now: they go from one row to
    // the next as the rows come into sight.
    std::vector<std::unique_ptr<RowColumn>> columns_;
    std::vector<RowColumn*> freeColumns_;
    // A row's height as last measured, for those whose widgets are not made.
    mutable int rowHeight_ = 72;
    // Where the sight starts in the page, and how tall it is, as last seen.
    double shownFrom_ = 0;
    double sightHeight_ = 0;
    // The frames a row asked for by `whenRowShown` is awaited on, while it is.
    guint awaitingRow_ = 0;
};

}  // namespace quorvane
