#include <gtkmm/application.h>

#include <memory>
#include <vector>

#include "main/reader_app.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
    // One Reader per session: a second launch hands its files to the first over the session
    // bus and exits. Without a session bus every launch runs on its own.
    auto application =
        Gtk::Application::create("io.quorvane.Reader", Gio::Application::Flags::HANDLES_OPEN);
    // The window is made on first use; the application quits when it closes.
    std::unique_ptr<quorvane::host::MainWindow> window;
    auto mainWindow = [&]() -> quorvane::host::MainWindow& {
        if (!window) {
            window = std::make_unique<quorvane::host::MainWindow>();
            application->add_window(*window);
        }
        return *window;
    };
    application->signal_activate().connect([&] { mainWindow().present(); });
    application->signal_open().connect(
        [&](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
            std::vector<quorvane::PickedFile> picked;
            for (const auto& file : files) picked.push_back(quorvane::pickedFile(file->gobj()));
            quorvane::handOverFiles(mainWindow(), std::move(picked));
            mainWindow().present();
        });
    return application->run(argc, argv);
}
