#pragma once

#include <gtkmm/applicationwindow.h>

#include <memory>

#include "components/component_registry.h"

namespace quorvane::host {

// The main window. It takes back the size it had when it last closed, registers the native
// halves of the file picker and the web view, and hands its content to the application
// library. The file picker is the desktop's unless another one is given.
class MainWindow : public Gtk::ApplicationWindow {
public:
    MainWindow();
    explicit MainWindow(std::shared_ptr<FilePicker> filePicker);

private:
    bool saveState();
};

}  // namespace quorvane::host
