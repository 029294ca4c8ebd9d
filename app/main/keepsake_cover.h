#pragma once

#include <cairo.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <memory>
#include <string>

#include "library/keepsake_covers.h"

namespace quorvane {

class ReaderWebView;

// A keepsake's cover in its row: the picture kept of its first page, read from the cache only
// once the row is in sight, or until there is one, the first letter of its name on its own
// colour. It only decorates: assistive technologies read the row's names, not it.
class CoverPicture : public Gtk::Widget {
public:
    CoverPicture();
    ~CoverPicture() override;

    void show(const KeepsakePackage& package);
    // Whether it shows a cover now, rather than the placeholder.
    bool showsCover() const { return static_cast<bool>(texture_); }
    const CoverPlaceholder& placeholder() const { return placeholder_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void load();

    std::string id_;
    CoverPlaceholder placeholder_;
    Glib::RefPtr<Gdk::Texture> texture_;
    bool looked_ = false;
    sigc::connection coverKept_;
};

// Keeps a picture of `view` as `package`'s cover, scaled to a row's picture, unless the keepsake
// has one: the first time it is opened, once its page has loaded and the view has painted.
void keepCoverOf(ReaderWebView& view, const std::shared_ptr<const KeepsakePackage>& package);

// `picture` as the PNG a cover is kept as.
std::string pngOf(cairo_surface_t* picture);

}  // namespace quorvane
