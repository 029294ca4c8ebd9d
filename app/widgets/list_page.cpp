#include "widgets/list_page.h"

#include <glibmm/main.h>
#include <gtkmm/flattenlistmodel.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>

#include <algorithm>
#include <utility>

namespace quorvane {

// The part above or below the rows, as an item of the page's list: the same widget whichever
// of the list's items shows it.
class ListPage::Part : public Glib::Object {
public:
    static Glib::RefPtr<Part> create(Gtk::Widget& column) {
        return Glib::make_refptr_for_instance(new Part(column));
    }

    Gtk::Widget& column;
    GtkListItem* holder = nullptr;

private:
    explicit Part(Gtk::Widget& column) : Glib::ObjectBase(typeid(Part)), column(column) {}
};

namespace {

// The focus enters a page's list by Tab at its first control and by Shift+Tab at its last, as
// it enters a page; a plain list view takes it back to the item it last left from.
GtkWidgetClass* listViewClass = nullptr;
GQuark pageQuark() { return g_quark_from_static_string("quorvane-list-page"); }

// The first control (or the last) beneath `widget` that can take the focus, in tree order.
GtkWidget* focusableEnd(GtkWidget* widget, bool last) {
    if (!gtk_widget_get_visible(widget) || !gtk_widget_is_sensitive(widget)) return nullptr;
    if (gtk_widget_get_focusable(widget)) return widget;
    for (GtkWidget* child = last ? gtk_widget_get_last_child(widget)
                                 : gtk_widget_get_first_child(widget);
         child != nullptr;
         child = last ? gtk_widget_get_prev_sibling(child) : gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = focusableEnd(child, last)) return found;
    }
    return nullptr;
}

GType pageListViewType() {
    static const GType type = [] {
        GTypeQuery list{};
        g_type_query(GTK_TYPE_LIST_VIEW, &list);
        return g_type_register_static_simple(
            GTK_TYPE_LIST_VIEW, "QuorvanePageListView", list.class_size,
            +[](gpointer klass, gpointer) {
                listViewClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
                GTK_WIDGET_CLASS(klass)->focus = +[](GtkWidget* list, GtkDirectionType direction) {
                    const bool tab =
                        direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
                    auto* page =
                        static_cast<ListPage*>(g_object_get_qdata(G_OBJECT(list), pageQuark()));
                    if (tab && page != nullptr && gtk_widget_get_focus_child(list) == nullptr) {
                        return page->enter(direction == GTK_DIR_TAB_BACKWARD) ? TRUE : FALSE;
                    }
                    return listViewClass->focus(list, direction);
                };
            },
            list.instance_size, nullptr, GTypeFlags{});
    }();
    return type;
}

// One list model after another, as one.
Glib::RefPtr<Gio::ListModel> oneAfterAnother(
    const std::vector<Glib::RefPtr<Gio::ListModel>>& models) {
    GListStore* store = g_list_store_new(G_TYPE_LIST_MODEL);
    for (const auto& model : models) g_list_store_append(store, model->gobj());
    return Glib::wrap(G_LIST_MODEL(gtk_flatten_list_model_new(G_LIST_MODEL(store))));
}

template <class T>
Glib::RefPtr<Gio::ListModel> onlyItem(const Glib::RefPtr<T>& item) {
    auto store = Gio::ListStore<T>::create();
    store->append(item);
    return store;
}

}  // namespace

// A row's widget in the column every item of the page shares.
class ListPage::RowColumn : public CenteredColumn {
public:
    RowColumn(int maxWidth, Gtk::Widget& row) : CenteredColumn(maxWidth, row) {}
    Gtk::Widget& row() { return *get_first_child(); }
};

// What the list holds for a row: light, for the list makes a new one for each row that comes
// near its sight, and keeps a couple of hundred. It takes a row's widgets from the page only
// once it is in sight (or to take the focus), and gives them back when it leaves the sight.
class ListPage::RowSlot : public Gtk::Widget {
public:
    explicit RowSlot(ListPage& page) : Glib::ObjectBase("QuorvaneListRowSlot"), page_(page) {
        // A plain group to assistive technologies, not an unknown widget read by its class name.
        property_accessible_role() = Gtk::Accessible::Role::GROUP;
        signal_unmap().connect([this] {
            if (gtk_widget_get_focus_child(GTK_WIDGET(gobj())) == nullptr) empty();
        });
        // A managed slot is disposed before its C++ object goes: its row goes back then.
        signal_destroy().connect([this] { empty(); });
    }
    ~RowSlot() override {
        if (gobj() != nullptr) empty();
    }

    void show(const Glib::RefPtr<Glib::ObjectBase>& item) {
        item_ = item;
        if (column_ != nullptr) page_.rows_.bind(column_->row(), item_);
    }
    void fill() {
        if (column_ != nullptr || !item_) return;
        column_ = page_.takeColumn();
        page_.rows_.bind(column_->row(), item_);
        column_->set_parent(*this);
    }
    void empty() {
        if (column_ == nullptr) return;
        page_.rows_.unbind(column_->row());
        column_->unparent();
        page_.freeColumns_.push_back(column_);
        column_ = nullptr;
    }
    Gtk::Widget* row() { return column_ != nullptr ? &column_->row() : nullptr; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
    }
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override {
        minimumBaseline = naturalBaseline = -1;
        if (column_ == nullptr) {
            // The height its row most likely has: the last one measured.
            minimum = natural = orientation == Gtk::Orientation::VERTICAL ? page_.rowHeight_ : 0;
            return;
        }
        column_->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
        if (orientation == Gtk::Orientation::VERTICAL) page_.rowHeight_ = natural;
    }
    // The list lays out only the items in sight (or nearly).
    void size_allocate_vfunc(int width, int height, int) override {
        if (column_ == nullptr) {
            fill();
            if (column_ == nullptr) return;
            int minimum = 0;
            int natural = 0;
            int ignored = 0;
            column_->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
            // Next time at its own height, if its row's is another.
            if (natural != height) queue_resize();
        }
        column_->size_allocate(Gtk::Allocation(0, 0, width, height), -1);
    }
    // The list gives the focus to its items, which give it to the row.
    bool grab_focus_vfunc() override {
        fill();
        return column_ != nullptr && column_->row().grab_focus();
    }

private:
    ListPage& page_;
    Glib::RefPtr<Glib::ObjectBase> item_;
    RowColumn* column_ = nullptr;
};

ListPage::ListPage(int maxWidth, Gtk::Widget& above, Rows rows, Gtk::Widget& below)
    : maxWidth_(maxWidth),
      rows_(std::move(rows)),
      aboveColumn_(maxWidth, above),
      belowColumn_(maxWidth, below),
      above_(Part::create(aboveColumn_)),
      below_(Part::create(belowColumn_)) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        // A row is pressed through its own controls; the list selects nothing.
        item->set_selectable(false);
        item->set_activatable(false);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) { bind(item); });
    factory->signal_unbind().connect(
        [this](const Glib::RefPtr<Gtk::ListItem>& item) { unbind(item); });
    factory->signal_teardown().connect(
        [this](const Glib::RefPtr<Gtk::ListItem>& item) { teardown(item); });
    auto items = oneAfterAnother({onlyItem(above_), rows_.model, onlyItem(below_)});
    GtkWidget* list = GTK_WIDGET(g_object_new(pageListViewType(), nullptr));
    g_object_set_qdata(G_OBJECT(list), pageQuark(), this);
    list_ = Gtk::manage(Glib::wrap(GTK_LIST_VIEW(list)));
    list_->set_model(Gtk::NoSelection::create(items));
    list_->set_factory(factory);
    list_->add_css_class("list-page");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_child(*list_);
    keepContentInPlace();
}

// The list keeps the row it is anchored to at the same fraction of its height: when the sight
// grows or shrinks (what shows below the page comes or goes), every row would move. The page
// stays where it was instead, as a plain page does, and the list takes its anchor there.
void ListPage::keepContentInPlace() {
    Glib::RefPtr<Gtk::Adjustment> sight = get_vadjustment();
    sight->signal_value_changed().connect([this] { shownFrom_ = get_vadjustment()->get_value(); });
    sight->signal_changed().connect([this] {
        Glib::RefPtr<Gtk::Adjustment> sight = get_vadjustment();
        const double height = std::exchange(sightHeight_, sight->get_page_size());
        if (height == 0 || height == sightHeight_ || sight->get_value() == shownFrom_) return;
        const double highest = std::max(sight->get_lower(), sight->get_upper() - sightHeight_);
        sight->set_value(std::clamp(shownFrom_, sight->get_lower(), highest));
        // The list does not hear of it while it lays itself out.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this] { g_signal_emit_by_name(get_vadjustment()->gobj(), "value-changed"); }, *this));
    });
}

ListPage::~ListPage() {
    // Every item lets go of its widgets while the page is still whole.
    g_object_set_qdata(G_OBJECT(list_->gobj()), pageQuark(), nullptr);
    list_->set_factory({});
}

void ListPage::showAbove(Gtk::Widget& widget) {
    gtk_widget_activate_action(GTK_WIDGET(list_->gobj()), "list.scroll-to-item", "u", 0);
    // Once laid out, as little more as it takes to bring `widget` whole into sight.
    add_tick_callback(sigc::track_obj(
        [this, &widget, frames = 0](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
            double x = 0;
            double y = 0;
            // The first frame lays the part out where the list now shows it.
            if (frames++ == 0 || widget.get_height() == 0 ||
                !widget.translate_coordinates(*this, 0, 0, x, y)) {
                return frames < 10;
            }
            Glib::RefPtr<Gtk::Adjustment> sight = get_vadjustment();
            if (y < 0) sight->set_value(sight->get_value() + y);
            if (y + widget.get_height() > get_height()) {
                sight->set_value(sight->get_value() + y + widget.get_height() - get_height());
            }
            return false;
        },
        *this));
}

bool ListPage::enter(bool fromTheEnd) {
    const guint items = g_list_model_get_n_items(G_LIST_MODEL(list_->get_model()->gobj()));
    gtk_widget_activate_action(GTK_WIDGET(list_->gobj()), "list.scroll-to-item", "u",
                               fromTheEnd ? items - 1 : 0);
    Gtk::Widget& part = fromTheEnd ? belowColumn_ : aboveColumn_;
    GtkWidget* control = focusableEnd(GTK_WIDGET(part.gobj()), fromTheEnd);
    return control != nullptr && gtk_widget_grab_focus(control);
}

void ListPage::bind(const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto part = std::dynamic_pointer_cast<Part>(item->get_item())) {
        if (part->holder != nullptr && part->holder != item->gobj()) {
            gtk_list_item_set_child(part->holder, nullptr);
        }
        part->holder = item->gobj();
        item->set_child(part->column);
        return;
    }
    auto* slot = dynamic_cast<RowSlot*>(item->get_child());
    if (slot == nullptr) {
        slot = Gtk::make_managed<RowSlot>(*this);
        item->set_child(*slot);
    }
    boundRows_.insert(item->gobj());
    slot->show(item->get_item());
}

void ListPage::unbind(const Glib::RefPtr<Gtk::ListItem>& item) {
    for (const auto& part : {above_, below_}) {
        if (part->holder != item->gobj()) continue;
        part->holder = nullptr;
        item->unset_child();
        return;
    }
    boundRows_.erase(item->gobj());
}

void ListPage::teardown(const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* slot = dynamic_cast<RowSlot*>(item->get_child())) slot->empty();
}

ListPage::RowColumn* ListPage::takeColumn() {
    if (freeColumns_.empty()) {
        columns_.push_back(std::make_unique<RowColumn>(maxWidth_, *rows_.make()));
        freeColumns_.push_back(columns_.back().get());
    }
    RowColumn* column = freeColumns_.back();
    freeColumns_.pop_back();
    return column;
}

ListPage::RowSlot* ListPage::slotOf(GtkListItem* item) {
    return dynamic_cast<RowSlot*>(Glib::wrap(gtk_list_item_get_child(item)));
}

Gtk::Widget* ListPage::showRow(guint position) {
    if (position >= rows_.model->get_n_items()) return nullptr;
    // The part above is the list's first item.
    const guint item = position + 1;
    gtk_widget_activate_action(GTK_WIDGET(list_->gobj()), "list.scroll-to-item", "u", item);
    return boundRow(position);
}

Gtk::Widget* ListPage::boundRow(guint position) {
    const guint item = position + 1;
    for (GtkListItem* bound : boundRows_) {
        if (gtk_list_item_get_position(bound) != item) continue;
        RowSlot* slot = slotOf(bound);
        if (slot == nullptr) return nullptr;
        slot->fill();
        return slot->row();
    }
    return nullptr;
}

void ListPage::whenRowShown(guint position, std::function<void(Gtk::Widget& row)> ready) {
    if (awaitingRow_ != 0) {
        list_->remove_tick_callback(awaitingRow_);
        awaitingRow_ = 0;
    }
    if (Gtk::Widget* row = showRow(position)) {
        ready(*row);
        return;
    }
    if (position >= rows_.model->get_n_items()) return;
    // The list makes the items it scrolled to as it lays itself out, on a frame to come: on a
    // busy machine, not the next one.
    awaitingRow_ = list_->add_tick_callback([this, position, ready = std::move(ready), frames = 0](
                                                const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        Gtk::Widget* row = boundRow(position);
        if (row == nullptr && ++frames < 60) return true;
        awaitingRow_ = 0;
        if (row != nullptr) ready(*row);
        return false;
    });
}

std::vector<std::pair<guint, Gtk::Widget*>> ListPage::rowsInSight() const {
    std::vector<std::pair<guint, Gtk::Widget*>> rows;
    auto& page = const_cast<ListPage&>(*this);
    for (GtkListItem* bound : boundRows_) {
        RowSlot* slot = slotOf(bound);
        // The list keeps more items than it shows, hidden or just beyond the sight.
        double x = 0;
        double y = 0;
        if (slot == nullptr || slot->row() == nullptr || !slot->is_drawable() ||
            !slot->translate_coordinates(page, 0, 0, x, y) || y + slot->get_height() <= 0 ||
            y >= page.get_height()) {
            continue;
        }
        rows.emplace_back(gtk_list_item_get_position(bound) - 1, slot->row());
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

std::vector<Gtk::Widget*> ListPage::rowsMade() const {
    std::vector<Gtk::Widget*> rows;
    for (GtkListItem* bound : boundRows_) {
        RowSlot* slot = slotOf(bound);
        if (slot != nullptr && slot->row() != nullptr) rows.push_back(slot->row());
    }
    return rows;
}

}  // namespace quorvane
