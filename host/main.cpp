#include <gtkmm/application.h>

#include "package_store/file_io.h"
#include "reader_application.h"

int main(int argc, char* argv[]) {
    // Before anything opens a file: a check of a large library, the server and the toolkit
    // share one process's descriptors.
    quorvane::raiseOpenFileLimit();
    // One Reader per session: a second launch hands its files to the first over the session
    // bus and exits. Without a session bus every launch runs on its own.
    auto application =
        Gtk::Application::create("io.quorvane.Reader", Gio::Application::Flags::HANDLES_OPEN);
    quorvane::host::ReaderApplication reader(*application);
    return application->run(argc, argv);
}
