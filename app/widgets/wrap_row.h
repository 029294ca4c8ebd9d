#pragma once

#include <gtkmm/widget.h>

namespace quorvane {

// Children side by side at their natural widths, `spacing` apart, continuing on the next line
// when the width runs short.
class WrapRow : public Gtk::Widget {
public:
    explicit WrapRow(int spacing);
    ~WrapRow() override;

    void append(Gtk::Widget& child);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    // Lays the children out in `width`, allocating them when `allocate`; returns the height.
    int layOut(int width, bool allocate) const;
    void release();

    int spacing_;
};

}  // namespace quorvane
