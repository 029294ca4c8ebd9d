#include "main/keepsake_cover.h"

#include <cairo.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/background.h"
#include "main/reader_web_view.h"
#include "widgets/accessibility.h"

namespace quorvane {
namespace {

// The covers read so far, by keepsake id; null where a keepsake has none. A row scrolled back
// into sight takes its cover from here rather than from the disk.
struct Covers {
    std::unordered_map<std::string, Glib::RefPtr<Gdk::Texture>> read;
    // The ids whose pictures are being taken now.
    std::set<std::string> taking;
    sigc::signal<void(const std::string&)> kept;
};

Covers& covers() {
    static Covers* const all = new Covers;  // for the whole run, even past the end of main
    return *all;
}

// A few hundred rows' worth, then it starts again.
constexpr std::size_t coversHeld = 600;

std::string idOf(const KeepsakePackage& package) { return package.directory().filename().string(); }

Glib::RefPtr<Gdk::Texture> readCover(const std::filesystem::path& file) {
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return {};
    try {
        return Gdk::Texture::create_from_filename(file.string());
    } catch (const Glib::Error&) {
        return {};  // a damaged cache: the placeholder shows
    }
}

// `shot` scaled to cover a row's picture, its top kept where the shapes differ, as PNG.
std::string coverPng(GdkTexture* shot) {
    const int width = gdk_texture_get_width(shot);
    const int height = gdk_texture_get_height(shot);
    const int stride = width * 4;
    std::vector<guchar> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    // Downloaded as cairo's own ARGB32, premultiplied in the machine's order.
    gdk_texture_download(shot, pixels.data(), static_cast<gsize>(stride));
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_surface_t* cover =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, coverWidth, coverHeight);
    cairo_t* cr = cairo_create(cover);
    const double scale = std::max(static_cast<double>(coverWidth) / width,
                                  static_cast<double>(coverHeight) / height);
    cairo_translate(cr, (coverWidth - width * scale) / 2, 0);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png = pngOf(cover);
    cairo_surface_destroy(cover);
    cairo_surface_destroy(source);
    return png;
}

// A picture being taken of a view.
struct Taking {
    WebKitWebView* view;  // held until the picture is taken
    std::shared_ptr<const KeepsakePackage> package;
    GdkFrameClock* clock = nullptr;
    gulong painted = 0;
    gulong gone = 0;

    void stopWaiting() {
        g_signal_handler_disconnect(clock, painted);
        g_signal_handler_disconnect(view, gone);
    }
};

void tookPicture(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Taking> taking(static_cast<Taking*>(data));
    const std::string id = idOf(*taking->package);
    GdkTexture* shot =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    g_object_unref(taking->view);
    if (shot == nullptr) {
        covers().taking.erase(id);
        return;
    }
    auto png = std::make_shared<std::string>(coverPng(shot));
    g_object_unref(shot);
    runOffLoop([folder = coverFolder(), package = taking->package,
                png] { keepCover(folder, *package, *png); },
               [id, png] {
                   covers().taking.erase(id);
                   try {
                       covers().read[id] = Gdk::Texture::create_from_bytes(
                           Glib::Bytes::create(png->data(), png->size()));
                   } catch (const Glib::Error&) {
                       return;
                   }
                   covers().kept.emit(id);
               });
}

void takePicture(Taking* taking) {
    webkit_web_view_get_snapshot(taking->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, tookPicture, taking);
}

}  // namespace

std::string pngOf(cairo_surface_t* picture) {
    std::string png;
    cairo_surface_write_to_png_stream(
        picture,
        +[](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

CoverPicture::CoverPicture() : Glib::ObjectBase("QuorvaneCoverPicture") {
    add_css_class("keepsake-cover");
    hideFromAssistiveTechnologies(*this);
    signal_map().connect([this] { load(); });
    coverKept_ = covers().kept.connect([this](const std::string& id) {
        if (id != id_) return;
        looked_ = false;
        if (get_mapped()) load();
    });
}

CoverPicture::~CoverPicture() { coverKept_.disconnect(); }

void CoverPicture::show(const KeepsakePackage& package) {
    id_ = idOf(package);
    placeholder_ = coverPlaceholder(package);
    texture_.reset();
    looked_ = false;
    if (get_mapped()) load();
    queue_draw();
}

void CoverPicture::load() {
    if (looked_ || id_.empty()) return;
    looked_ = true;
    Covers& all = covers();
    auto found = all.read.find(id_);
    if (found == all.read.end()) {
        if (all.read.size() >= coversHeld) all.read.clear();
        found = all.read.emplace(id_, readCover(coverFolder() / (id_ + ".png"))).first;
    }
    texture_ = found->second;
    queue_draw();
}

Gtk::SizeRequestMode CoverPicture::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void CoverPicture::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                 int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? coverWidth : coverHeight;
    minimumBaseline = naturalBaseline = -1;
}

void CoverPicture::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* drawing = snapshot->gobj();
    const float width = static_cast<float>(get_width());
    const float height = static_cast<float>(get_height());
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &bounds, 6);
    gtk_snapshot_push_rounded_clip(drawing, &rounded);
    if (texture_) {
        gtk_snapshot_append_texture(drawing, texture_->gobj(), &bounds);
    } else {
        const std::uint32_t colour = placeholder_.colour;
        const GdkRGBA background{((colour >> 16) & 0xff) / 255.0f, ((colour >> 8) & 0xff) / 255.0f,
                                 (colour & 0xff) / 255.0f, 1};
        gtk_snapshot_append_color(drawing, &background, &bounds);
        Glib::RefPtr<Pango::Layout> letter = create_pango_layout(placeholder_.letter);
        Pango::FontDescription font("Georgia, serif 20");
        font.set_weight(Pango::Weight::BOLD);
        letter->set_font_description(font);
        int letterWidth = 0;
        int letterHeight = 0;
        letter->get_pixel_size(letterWidth, letterHeight);
        graphene_point_t at =
            GRAPHENE_POINT_INIT((width - letterWidth) / 2, (height - letterHeight) / 2);
        gtk_snapshot_save(drawing);
        gtk_snapshot_translate(drawing, &at);
        const GdkRGBA white{1, 1, 1, 0.92f};
        gtk_snapshot_append_layout(drawing, letter->gobj(), &white);
        gtk_snapshot_restore(drawing);
    }
    gtk_snapshot_pop(drawing);
}

void keepCoverOf(ReaderWebView& view, const std::shared_ptr<const KeepsakePackage>& package) {
    const std::string id = idOf(*package);
    if (covers().taking.count(id) != 0 || hasCover(coverFolder(), *package)) return;
    covers().taking.insert(id);
    auto* taking = new Taking{WEBKIT_WEB_VIEW(g_object_ref(view.webView())), package};
    taking->clock = gtk_widget_get_frame_clock(GTK_WIDGET(taking->view));
    if (taking->clock == nullptr) {
        takePicture(taking);
        return;
    }
    // Once the view has painted the loaded page; a view that goes first leaves no cover.
    taking->painted =
        g_signal_connect_swapped(taking->clock, "after-paint", G_CALLBACK(+[](Taking* taking) {
                                     taking->stopWaiting();
                                     takePicture(taking);
                                 }),
                                 taking);
    taking->gone =
        g_signal_connect_swapped(taking->view, "unrealize", G_CALLBACK(+[](Taking* taking) {
                                     taking->stopWaiting();
                                     covers().taking.erase(idOf(*taking->package));
                                     g_object_unref(taking->view);
                                     delete taking;
                                 }),
                                 taking);
    gtk_widget_queue_draw(GTK_WIDGET(taking->view));
}

}  // namespace quorvane
