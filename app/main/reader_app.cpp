#include "main/reader_app.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <clocale>
#include <iostream>

#include "components/component_registry.h"
#include "library/library_listing.h"
#include "main/library_screen.h"
#include "main/navigator.h"
#include "main/reader_shortcuts.h"

namespace quorvane {
namespace {

// The window's library screen, for handing files to it.
const char* const libraryScreenKey = "quorvane-library-screen";

}  // namespace

void useReaderTheme(const Glib::RefPtr<Gdk::Display>& display) {
    if (!display || display->get_data("quorvane-theme") != nullptr) return;
    if (auto settings = Gtk::Settings::get_for_display(display)) {
        settings->property_gtk_application_prefer_dark_theme() = true;
    }
    auto theme = Gtk::CssProvider::create();
    theme->load_from_resource("/io/quorvane/Reader/theme.css");
    Gtk::StyleContext::add_provider_for_display(display, theme,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::IconTheme::get_for_display(display)->add_resource_path("/io/quorvane/Reader/icons");
    // The display keeps the provider; the mark only stops a second one being added.
    display->set_data("quorvane-theme", display.get());
}

void runReaderApp(Gtk::Window& window) {
    registerAppComponents(std::cerr, readerSupportDirectory);
    showReaderApp(window);
}

void showReaderApp(Gtk::Window& window) {
    // English (United States) is the Reader's only language: the toolkit's own words and the
    // system's error texts stay English, laid out left to right, whatever the user's settings.
    std::setlocale(LC_MESSAGES, "C");
    Gtk::Widget::set_default_direction(Gtk::TextDirection::LTR);
    window.set_title("Quorvane Reader");
    useReaderTheme(window.get_display());
    auto* home = Gtk::make_managed<LibraryScreen>();
    window.set_data(libraryScreenKey, home);
    Navigator& navigator =
        Navigator::install(window, LibraryScreen::title, *home, home->titleBarActions());
    installReaderShortcuts(window, navigator, *home);
}

void handOverFiles(Gtk::Window& window, std::vector<PickedFile> files) {
    // The library screen stays at the bottom of the navigator for the window's whole life.
    if (auto* home = static_cast<LibraryScreen*>(window.get_data(libraryScreenKey))) {
        home->model().handOver(std::move(files));
    }
}

}  // namespace quorvane
