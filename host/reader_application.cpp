/*
 * Connects the application's activate and open signals to a single window made on demand. Both
 * handlers go through window(), so it exists and belongs to the application before it is
 * presented. They capture this, so the object has to outlive signal delivery.
 */
#include "reader_application.h"

#include <vector>

#include "components/picked_file.h"
#include "main/reader_app.h"

namespace quorvane::host {

ReaderApplication::ReaderApplication(Gtk::Application& application,
                                     std::shared_ptr<FilePicker> filePicker)
    : application_(application), filePicker_(std::move(filePicker)) {
    application_.signal_activate().connect([this] { window().present(); });
    application_.signal_open().connect(
        [this](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
            std::vector<PickedFile> picked;
            for (const auto& file : files) picked.push_back(pickedFile(file->gobj()));
            handOverFiles(window(), std::move(picked));
            window().present();
        });
}

MainWindow& ReaderApplication::window() {
    if (!window_) {
        window_ = filePicker_ ? std::make_unique<MainWindow>(filePicker_)
                              : std::make_unique<MainWindow>();
        // Closed, it is only hidden, so that it can be shown again as it was: a destroyed
        // window cannot.
        window_->set_hide_on_close(true);
    }
    // A window just made and one that left the application on closing both have no application
    // here, so this one test covers both.
    if (window_->get_application() == nullptr) application_.add_window(*window_);
    return *window_;
}

}  // namespace quorvane::host
