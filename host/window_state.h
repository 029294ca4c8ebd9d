#pragma once

#include <filesystem>
#include <optional>

namespace quorvane::host {

// The main window's size and maximised state, kept between runs. This is the window's own
// state, not a setting of the Reader.
struct WindowState {
    int width;
    int height;
    bool maximized;
};

// `window-state.ini` in the Reader's support folder, as the registered directory provider
// names it; nothing when there is none, and then no state is kept.
std::optional<std::filesystem::path> windowStateFile();

// The state saved last, or nothing when there is none or it cannot be used.
std::optional<WindowState> loadWindowState(const std::filesystem::path& file);
// Replaces the file in one step; a failure only means the next start uses the default size.
void saveWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace quorvane::host
