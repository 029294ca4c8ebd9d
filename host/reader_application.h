#pragma once

#include <gtkmm/application.h>

#include <memory>

#include "main_window.h"

namespace quorvane::host {

// Wires the Reader's one window into its application: activating shows the window, and files
// the program is opened with are handed to it. The window is made on first use. Closing it
// hides it and takes it out of the application, which then ends once no background work holds
// it; shown again before that (a second launch), it comes back as it was and is handed back to
// the application, so the run lasts until it is closed. Lives as long as the application runs.
class ReaderApplication {
public:
    // `filePicker` is the desktop's own chooser unless a test scripts the picking.
    explicit ReaderApplication(Gtk::Application& application,
                               std::shared_ptr<FilePicker> filePicker = nullptr);
    ReaderApplication(const ReaderApplication&) = delete;
    ReaderApplication& operator=(const ReaderApplication&) = delete;

    // The window, made or handed back to the application as needed.
    MainWindow& window();

private:
    Gtk::Application& application_;
    std::shared_ptr<FilePicker> filePicker_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace quorvane::host
