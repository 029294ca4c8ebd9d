#include "main_window.h"

#include "main/reader_app.h"
#include "native_components.h"
#include "window_state.h"

namespace quorvane::host {

MainWindow::MainWindow() : MainWindow(nativeFilePicker()) {}

MainWindow::MainWindow(std::shared_ptr<FilePicker> filePicker) {
    set_default_size(960, 760);
    set_size_request(360, 480);
    signal_close_request().connect([this] { return saveState(); }, false);

    ComponentRegistry& registry = ComponentRegistry::shared();
    registry.registerNativeFilePicker(std::move(filePicker));
    registry.registerNativeWebView(systemLinkOpener());
    runReaderApp(*this);

    // Only now is there a directory provider to say where the state is kept.
    std::optional<std::filesystem::path> stateFile = windowStateFile();
    if (auto state = stateFile ? loadWindowState(*stateFile) : std::nullopt) {
        set_default_size(state->width, state->height);
        if (state->maximized) maximize();
    }
}

bool MainWindow::saveState() {
    int width = 0;
    int height = 0;
    // The default size follows the user's resizing and is the unmaximised size.
    get_default_size(width, height);
    if (std::optional<std::filesystem::path> stateFile = windowStateFile()) {
        saveWindowState(*stateFile, WindowState{width, height, is_maximized()});
    }
    return false;
}

}  // namespace quorvane::host
