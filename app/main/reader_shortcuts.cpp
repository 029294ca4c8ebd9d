#include "main/reader_shortcuts.h"

#include <glibmm/main.h>
#include <gtkmm/builder.h>

#include <functional>

#include "main/playback_screen.h"
#include "reader_help/reader_help.h"
#include "widgets/key_shortcuts.h"

namespace quorvane {

void installReaderShortcuts(Gtk::Window& window, Navigator& navigator, LibraryScreen& home) {
    Gtk::ShortcutController& shortcuts = addWindowShortcuts(window, Gtk::PropagationPhase::BUBBLE);
    // Only where the button itself could be pressed: on the library screen, past the terms box
    // and with no import running.
    addShortcut(shortcuts, "<Control>o", [&navigator, &home] {
        Gtk::Button& open = home.importButton();
        if (navigator.depth() != 1 || !open.is_sensitive() || !open.is_visible()) return false;
        open.activate();
        return true;
    });
    addShortcut(shortcuts, "F1", [&navigator] {
        if (dynamic_cast<ReaderHelpScreen*>(&navigator.top()) == nullptr) {
            navigator.push(*Gtk::make_managed<ReaderHelpScreen>(), ReaderHelpScreen::title);
        }
        return true;
    });
    addShortcut(shortcuts, "<Control>question", [&window] {
        showKeyboardShortcuts(window);
        return true;
    });
    // Quitting is the Reader's whatever has the focus, a page included.
    Gtk::ShortcutController& readerFirst =
        addWindowShortcuts(window, Gtk::PropagationPhase::CAPTURE);
    addShortcut(readerFirst, "<Control>q", [&window] {
        window.close();
        return true;
    });
    // Finding, zooming and printing, as in a browser: the page never sees these keys while it
    // plays. Escape closes the find bar first, whatever has the focus; with the bar closed it
    // goes to the page, and then to the navigator.
    using Action = bool (PlaybackScreen::*)();
    const std::pair<const char*, Action> playbackKeys[] = {
        {"<Control>f", &PlaybackScreen::openFind},
        {"F3", &PlaybackScreen::findNext},
        {"<Control>g", &PlaybackScreen::findNext},
        {"<Shift>F3", &PlaybackScreen::findPrevious},
        {"<Control><Shift>g", &PlaybackScreen::findPrevious},
        {"Escape", &PlaybackScreen::closeFind},
        {"<Control>plus", &PlaybackScreen::zoomIn},
        {"<Control>equal", &PlaybackScreen::zoomIn},
        {"<Control>KP_Add", &PlaybackScreen::zoomIn},
        {"<Control>minus", &PlaybackScreen::zoomOut},
        {"<Control>KP_Subtract", &PlaybackScreen::zoomOut},
        {"<Control>0", &PlaybackScreen::resetZoom},
        {"<Control>KP_0", &PlaybackScreen::resetZoom},
        {"<Control>p", &PlaybackScreen::print},
    };
    for (const auto& [trigger, action] : playbackKeys) {
        addShortcut(readerFirst, trigger, [&navigator, action = action] {
            auto* playback = dynamic_cast<PlaybackScreen*>(&navigator.top());
            return playback != nullptr && (playback->*action)();
        });
    }
    // Screen readers announce the keys with the controls they stand for.
    gtk_accessible_update_property(GTK_ACCESSIBLE(home.importButton().gobj()),
                                   GTK_ACCESSIBLE_PROPERTY_KEY_SHORTCUTS, "Control+O", -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(home.helpButton().gobj()),
                                   GTK_ACCESSIBLE_PROPERTY_KEY_SHORTCUTS, "F1", -1);
}

Gtk::ShortcutsWindow& showKeyboardShortcuts(Gtk::Window& parent) {
    auto builder = Gtk::Builder::create_from_resource("/io/quorvane/Reader/shortcuts.ui");
    auto* shortcuts = builder->get_widget<Gtk::ShortcutsWindow>("shortcuts");
    shortcuts->set_transient_for(parent);
    shortcuts->set_modal(true);
    shortcuts->set_hide_on_close(true);
    // A window from a builder is the caller's to delete: once it is hidden.
    shortcuts->signal_hide().connect(
        [shortcuts] { Glib::signal_idle().connect_once([shortcuts] { delete shortcuts; }); });
    shortcuts->present();
    return *shortcuts;
}

}  // namespace quorvane
