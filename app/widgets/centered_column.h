#pragma once

#include <gtkmm/widget.h>

namespace quorvane {

// Holds one child centred in the width it is given, never wider than `maxWidth`; narrower
// windows give the child their whole width.
class CenteredColumn : public Gtk::Widget {
public:
    CenteredColumn(int maxWidth, Gtk::Widget& child);
    ~CenteredColumn() override;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Widget* child() const;
    int childWidth(int width) const;
    void release();

    int maxWidth_;
};

}  // namespace quorvane
