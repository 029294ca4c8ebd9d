#include "main/reader_app.h"

#include <gtkmm/settings.h>

#include "main/library_screen.h"

namespace quorvane {

void runReaderApp(Gtk::Window& window) {
    window.set_title("Quorvane Reader");
    if (auto settings = Gtk::Settings::get_default()) {
        settings->property_gtk_application_prefer_dark_theme() = true;
    }
    window.set_child(*Gtk::make_managed<LibraryScreen>(readerSupportDirectory));
}

}  // namespace quorvane
