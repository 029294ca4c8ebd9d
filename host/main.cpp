#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include "main/reader_app.h"

namespace {

// The main window: it only hands its content to the application library.
class MainWindow : public Gtk::ApplicationWindow {
public:
    MainWindow() {
        set_default_size(960, 720);
        quorvane::runReaderApp(*this);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    // Quits when the last window closes.
    auto application = Gtk::Application::create("io.quorvane.Reader");
    return application->make_window_and_run<MainWindow>(argc, argv);
}
