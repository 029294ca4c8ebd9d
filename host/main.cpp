#include <gtkmm/application.h>

#include "reader_application.h"

int main(int argc, char* argv[]) {
    // One Reader per session: a second launch hands its files to the first over the session
    // bus and exits. Without a session bus every launch runs on its own.
    auto application =
        Gtk::Application::create("io.quorvane.Reader", Gio::Application::Flags::HANDLES_OPEN);
    quorvane::host::ReaderApplication reader(*application);
    return application->run(argc, argv);
}
