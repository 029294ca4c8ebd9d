#include <gtkmm/application.h>

#include "main_window.h"

int main(int argc, char* argv[]) {
    // Quits when the last window closes.
    auto application = Gtk::Application::create("io.quorvane.Reader");
    return application->make_window_and_run<quorvane::host::MainWindow>(argc, argv);
}
