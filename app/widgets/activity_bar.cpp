/*
 * Builds a drawing area that paints itself from one shared number, the block's position as a
 * fraction of its trip. The draw function reads that number, while a timeout that runs between map
 * and unmap advances it and asks for a redraw. The lambdas hold the position and the timer
 * connection through shared pointers, so both outlive create().
 */
#include "widgets/activity_bar.h"

#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>

#include <cmath>
#include <memory>

#include "widgets/accessibility.h"

namespace quorvane {
namespace {

constexpr int stepMilliseconds = 40;
constexpr double blockShare = 0.3;  // of the track
// Share of the whole trip per tick: 1 / 0.015 is about 67 ticks of 40 ms, so one pass takes about
// 2.7 seconds.
constexpr double stepShare = 0.015;

void roundedBar(const Cairo::RefPtr<Cairo::Context>& cairo, double x, double width, double height) {
    double radius = height / 2;
    cairo->begin_new_sub_path();
    cairo->arc(x + width - radius, radius, radius, -M_PI / 2, M_PI / 2);
    cairo->arc(x + radius, radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo->close_path();
}

}  // namespace

Gtk::DrawingArea& ActivityBar::create(const char* accessibleLabel) {
    // The role can only be given when the widget is made.
    auto* area = Glib::wrap(GTK_DRAWING_AREA(g_object_new(
        GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_PROGRESS_BAR, nullptr)));
    Gtk::manage(area);
    area->add_css_class("activity-bar");
    area->set_content_height(4);
    area->set_hexpand(true);
    setAccessibleLabel(*area, accessibleLabel);

    auto position = std::make_shared<double>(0.0);
    area->set_draw_func(
        [area, position](const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) {
            Gdk::RGBA colour = area->get_style_context()->get_color();
            cairo->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(),
                                   colour.get_alpha() * 0.18);
            roundedBar(cairo, 0, width, height);
            cairo->fill();
            // The block enters on the left and leaves on the right, clipped to the track.
            double block = width * blockShare;
            // Position 0 puts the block just off the left edge and 1 would put it just past the
            // right: at a width of 100 the block is 30, and position 0.5 gives x = 130 * 0.5 - 30
            // = 35.
            double x = (width + block) * *position - block;
            // fill() consumed the first path, so the track is traced again for the clip.
            roundedBar(cairo, 0, width, height);
            cairo->clip();
            cairo->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(),
                                   colour.get_alpha());
            roundedBar(cairo, x, block, height);
            cairo->fill();
        });

    auto timer = std::make_shared<sigc::connection>();
    area->signal_map().connect([area, position, timer] {
        *timer = Glib::signal_timeout().connect(
            [area, position] {
                *position = std::fmod(*position + stepShare, 1.0);
                area->queue_draw();
                return true;
            },
            stepMilliseconds, Glib::PRIORITY_LOW);
    });
    // The position outlives the timer, so the next map resumes where the block stood.
    area->signal_unmap().connect([timer] { timer->disconnect(); });
    return *area;
}

}  // namespace quorvane
