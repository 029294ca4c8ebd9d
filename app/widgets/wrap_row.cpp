/*
 * Flows children into lines with one routine, layOut(), which serves both height measuring and
 * allocation, so the height reported for a width agrees with the placement made at that width. The
 * children live in GTK's own sibling list, in the order they were appended, and hidden ones take
 * neither room nor spacing.
 */
#include "widgets/wrap_row.h"

#include <algorithm>

namespace quorvane {

WrapRow::WrapRow(int spacing) : Glib::ObjectBase("QuorvaneWrapRow"), spacing_(spacing) {
    // A managed row is disposed before its C++ object goes: let the children go then.
    signal_destroy().connect([this] { release(); });
    // A plain group to assistive technologies, not an unknown widget read by its class name.
    property_accessible_role() = Gtk::Accessible::Role::GROUP;
}

WrapRow::~WrapRow() { release(); }

// Unparents whatever children remain; running again after the destroy signal is harmless, as the
// list is then empty.
void WrapRow::release() {
    if (gobj() == nullptr) return;  // already gone with its GTK object
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void WrapRow::append(Gtk::Widget& child) { child.set_parent(*this); }

Gtk::SizeRequestMode WrapRow::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void WrapRow::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                            int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = -1;
    naturalBaseline = -1;
    minimum = 0;
    natural = 0;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // At least the widest child; at best all of them on one line.
        for (Gtk::Widget* child = const_cast<WrapRow*>(this)->get_first_child(); child;
             child = child->get_next_sibling()) {
            if (!child->get_visible()) continue;
            int childMinimum = 0;
            int childNatural = 0;
            int ignored = 0;
            child->measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
            minimum = std::max(minimum, childMinimum);
            // Spacing goes only between children: widths 50 and 70 with spacing 8 add up to 128.
            natural += (natural > 0 ? spacing_ : 0) + childNatural;
        }
        natural = std::max(natural, minimum);
        return;
    }
    // Without a width, 0 shrinks the children to their minimum widths and makes them wrap, which
    // gives the height of the tightest layout.
    minimum = natural = layOut(forSize < 0 ? 0 : forSize, false);
}

void WrapRow::size_allocate_vfunc(int width, int, int) { layOut(width, true); }

int WrapRow::layOut(int width, bool allocate) const {
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (Gtk::Widget* child = const_cast<WrapRow*>(this)->get_first_child(); child;
         child = child->get_next_sibling()) {
        if (!child->get_visible()) continue;
        int childMinimum = 0;
        int childWidth = 0;
        int ignored = 0;
        child->measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childWidth, ignored,
                       ignored);
        childWidth = std::max(childMinimum, std::min(childWidth, width));
        // x already includes the spacing after the previous child. With width 200 and spacing 10,
        // children of 90, 90 and 50 put the second at 100, ending at 190, while the third would
        // start at 200 and so wraps. The x > 0 test keeps an overwide first child from leaving an
        // empty line above it.
        if (x > 0 && x + childWidth > width) {
            x = 0;
            y += lineHeight + spacing_;
            lineHeight = 0;
        }
        int childHeight = 0;
        // The height is the natural one at the width just settled, so this has to follow the
        // clamping above.
        child->measure(Gtk::Orientation::VERTICAL, childWidth, ignored, childHeight, ignored,
                       ignored);
        if (allocate) child->size_allocate(Gtk::Allocation(x, y, childWidth, childHeight), -1);
        x += childWidth + spacing_;
        lineHeight = std::max(lineHeight, childHeight);
    }
    return y + lineHeight;
}

}  // namespace quorvane
