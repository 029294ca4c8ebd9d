#pragma once

#include <giomm/liststore.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/filter.h>
#include <gtkmm/filterlistmodel.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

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
    const std::string& document() const { return document_; }
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }

private:
    std::string document_;
    std::string title_;
    std::string subtitle_;
    Gtk::Button open_;
    Gtk::Button save_;
    Gtk::Button remove_;
};

// The rows of one keepsake in the list, made when it comes into sight or the focus moves
// into it.
class KeepsakeRows : public Gtk::Box {
public:
    using Make = std::function<void(Gtk::Box&, const std::shared_ptr<const KeepsakePackage>&)>;
    KeepsakeRows(std::shared_ptr<const KeepsakePackage> package, const Make& make);

    const std::shared_ptr<const KeepsakePackage>& package() const { return package_; }
    // The first row's open button and the last row's remove button.
    Gtk::Widget* firstControl();
    Gtk::Widget* lastControl();

private:
    std::shared_ptr<const KeepsakePackage> package_;
};

// The keepsakes' list as a part of the page, which scrolls it with everything else: it is as
// tall as all its rows, but holds the rows of only the keepsakes in sight in the page's
// scroller (and of the one with the focus). The others take the height their rows will most
// likely have until they come into sight.
class KeepsakeList : public Gtk::Widget {
public:
    KeepsakeList(Glib::RefPtr<Gio::ListModel> keepsakes, KeepsakeRows::Make make);
    ~KeepsakeList() override;

    guint size() const { return static_cast<guint>(items_.size()); }
    // The rows of the keepsake at `position`, made now when they were not; null past the end.
    KeepsakeRows* rowsAt(guint position);
    // Where `rows` are in the list; none when they are not its own.
    std::optional<guint> positionOf(const Gtk::Widget& rows) const;
    // Scrolls the page as little as it takes to bring the keepsake at `position` into sight.
    void scrollTo(guint position);
    // How many keepsakes the page's scroller shows at once, at least one.
    guint keepsakesInAPage() const;
    // The rows made now, in list order.
    std::vector<KeepsakeRows*> made() const;
    // Whether the keepsakes in sight all have their rows: they do once the list is laid out.
    bool rowsInSightMade() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    struct Item {
        std::shared_ptr<const KeepsakePackage> package;
        int height = -1;  // as last measured; -1 until then
        KeepsakeRows* rows = nullptr;
    };
    struct Sight {
        int top;
        int bottom;
    };

    void itemsChanged(guint position, guint removed, guint added);
    int heightOf(const Item& item) const;
    // The part of the list the page shows now, in the list's own coordinates.
    std::optional<Sight> sight() const;
    Gtk::ScrolledWindow* page() const;
    void followPage();
    void refresh();
    void refreshSoon();
    KeepsakeRows* withFocus() const;
    void release();

    Glib::RefPtr<Gio::ListModel> keepsakes_;
    KeepsakeRows::Make make_;
    std::vector<Item> items_;
    // The height of a row as last measured, for the keepsakes not yet in sight.
    int rowHeight_ = 56;
    int height_ = 0;
    bool refreshing_ = false;
    Glib::RefPtr<Gtk::Adjustment> followed_;
    sigc::connection pageMoved_;
    sigc::connection pageChanged_;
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
// "Check my keepsakes" beside the heading and the line that sums up the last check under it.
// It starts open; the choice is not kept. Rows are made only for the keepsakes in sight, and a
// change of one keepsake remakes only its rows; the list scrolls with the page around it.
class KeepsakeLibraryPanel : public Gtk::Box {
public:
    using RowAction = std::function<void(const LibraryRow&)>;
    // The rows of a keepsake as they are to be drawn now.
    using RowsOf =
        std::function<std::vector<LibraryRow>(const std::shared_ptr<const KeepsakePackage>&)>;

    using Shows = std::function<bool(const KeepsakePackage&)>;

    KeepsakeLibraryPanel(RowsOf rowsOf, Shows shows, RowAction open, RowAction save,
                         RowAction remove, std::function<void()> check,
                         std::function<void()> toggleDamagedOnly);

    // Shows `packages`: only the keepsakes `moved` names are replaced, every one when it is
    // absent. The badge counts the documents of those the list shows.
    void showKeepsakes(const PackageList& packages, std::optional<KeepsakesMoved> moved);
    // The line under the heading: what the last check found, with the button that shows only
    // the damaged keepsakes or all again. Asks again which keepsakes the list shows.
    void showCheckSummary(const std::optional<CheckSummary>& summary, bool damagedOnly);
    // Moves the focus to `document`'s row of `package`'s keepsake, scrolled into sight; false
    // when the list does not show it.
    bool focusRow(const KeepsakePackage& package, const std::string& document);
    // Every row press (`open`), and every save and remove button (`change`), those made later
    // too.
    void setRowsEnabled(bool open, bool change);
    Gtk::Button& checkButton() { return check_; }

    bool expanded() const { return _expanded; }
    Gtk::Button& heading() { return heading_; }
    Gtk::Label& badge() { return badge_; }
    Gtk::Separator& divider() { return divider_; }
    Gtk::Label& summaryText() { return summary_; }
    Gtk::Button& damagedOnlyButton() { return damagedOnly_; }
    // Every keepsake, in order, and those the list shows.
    const Glib::RefPtr<Gio::ListStore<KeepsakeItem>>& keepsakes() const { return keepsakes_; }
    const Glib::RefPtr<Gtk::FilterListModel>& shownKeepsakes() const { return shown_; }
    // The rows made now, in list order.
    std::vector<KeepsakeRow*> rows();
    // Whether every keepsake in sight shows its rows: they are made just after the layout that
    // brings it into sight.
    bool rowsInSightMade();

private:
    void redraw();
    void count();
    bool moveFocus(guint key, bool shift);
    void makeRows(Gtk::Box& rows, const std::shared_ptr<const KeepsakePackage>& package);

    RowsOf rowsOf_;
    Shows shows_;
    RowAction open_;
    RowAction save_;
    RowAction remove_;
    bool _expanded = true;
    bool openEnabled_ = true;
    bool changeEnabled_ = true;
    // The height of a row as last made, for the items whose rows are not made yet.
    int rowHeight_ = 56;
    bool damagedOnlyShown_ = false;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    Gtk::Button heading_;
    Gtk::Button check_;
    Gtk::Box headingRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image arrow_;
    Gtk::Label title_;
    Gtk::Label badge_;
    Gtk::Box summaryLine_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label summary_;
    // Holds the button, or the room it takes when it is not needed.
    Gtk::Stack damagedOnlyPlace_;
    Gtk::Box noDamagedOnly_;
    Gtk::Button damagedOnly_;
    Gtk::Separator divider_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL};
    Gtk::Label* empty_;
    Glib::RefPtr<Gio::ListStore<KeepsakeItem>> keepsakes_;
    Glib::RefPtr<Gtk::Filter> filter_;
    Glib::RefPtr<Gtk::FilterListModel> shown_;
    KeepsakeList view_;
};

}  // namespace quorvane
