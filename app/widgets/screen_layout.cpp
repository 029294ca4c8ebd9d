#include "widgets/screen_layout.h"

#include <stdexcept>

namespace quorvane {
namespace {

constexpr const char* resourceFolder = "/io/quorvane/Reader/";

}  // namespace

ScreenLayout::ScreenLayout(std::string file) : file_(std::move(file)) {
    try {
        builder_ = Gtk::Builder::create_from_resource(resourceFolder + file_);
    } catch (const Glib::Error& error) {
        throw std::logic_error(file_ + " does not build: " + error.what());
    }
}

Gtk::Widget* ScreenLayout::widget(const char* id, GType type) const {
    // Looked up and checked here: the builder's own lookup reports a wrong id as a critical.
    GObject* object = gtk_builder_get_object(builder_->gobj(), id);
    if (object == nullptr || !g_type_is_a(G_OBJECT_TYPE(object), type)) return nullptr;
    return Glib::wrap(GTK_WIDGET(object));
}

void ScreenLayout::missing(const char* id, GType type) const {
    throw std::logic_error(file_ + " has no " + g_type_name(type) + " \"" + id + "\"");
}

}  // namespace quorvane
