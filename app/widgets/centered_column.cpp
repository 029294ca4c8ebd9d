/*
 * Sizes and places one child by hand, reporting a height that depends on the width. Measuring the
 * height and allocating both go through childWidth(), so the child is measured at the width it
 * will be given. The child is parented directly in the constructor, so release() has to unparent
 * it before the widget is gone.
 */
#include "widgets/centered_column.h"

#include <algorithm>

namespace quorvane {

CenteredColumn::CenteredColumn(int maxWidth, Gtk::Widget& child)
    : Glib::ObjectBase("QuorvaneCenteredColumn"), maxWidth_(maxWidth) {
    child.set_parent(*this);
    // A managed column is disposed before its C++ object goes: its child goes then.
    signal_destroy().connect([this] { release(); });
    // A plain group to assistive technologies, not an unknown widget read by its class name.
    property_accessible_role() = Gtk::Accessible::Role::GROUP;
}

CenteredColumn::~CenteredColumn() { release(); }

// Called from both the destroy signal and the destructor; whichever comes second finds no GTK
// object or no child left.
void CenteredColumn::release() {
    if (gobj() == nullptr) return;  // already gone with its GTK object
    while (Gtk::Widget* widget = get_first_child()) widget->unparent();
}

Gtk::Widget* CenteredColumn::child() const {
    return const_cast<CenteredColumn*>(this)->get_first_child();
}

Gtk::SizeRequestMode CenteredColumn::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

int CenteredColumn::childWidth(int width) const {
    int minimum = 0;
    int natural = 0;
    int ignored = 0;
    child()->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    // The child's minimum wins over both limits: with maxWidth_ 600, a width of 1000 gives 600 and
    // 400 gives 400, but a child needing 700 gets 700.
    return std::max(minimum, std::min(width, maxWidth_));
}

void CenteredColumn::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum,
                                   int& natural, int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = -1;
    naturalBaseline = -1;
    minimum = natural = 0;
    if (child() == nullptr) return;
    int ignored = 0;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        child()->measure(orientation, -1, minimum, natural, ignored, ignored);
        natural = std::max(minimum, std::min(natural, maxWidth_));
        return;
    }
    child()->measure(orientation, forSize < 0 ? -1 : childWidth(forSize), minimum, natural, ignored,
                     ignored);
}

void CenteredColumn::size_allocate_vfunc(int width, int height, int) {
    if (child() == nullptr) return;
    int inner = childWidth(width);
    // A child wider than the column starts at 0 instead of a negative offset.
    child()->size_allocate(Gtk::Allocation(std::max(0, (width - inner) / 2), 0, inner, height), -1);
}

}  // namespace quorvane
