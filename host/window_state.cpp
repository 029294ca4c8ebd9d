/*
 * Finds, reads and writes the small key file that carries the main window's size and maximised
 * state from one run to the next. An absent, broken or out-of-range file loads as nothing, and a
 * failed save is dropped, so callers have no file errors to handle. Loading and saving share the
 * group and key names, which must change together.
 */
#include "window_state.h"

#include <glib.h>
#include <glibmm/fileutils.h>
#include <glibmm/keyfile.h>

#include "components/component_registry.h"
#include "files/file_io.h"

namespace quorvane::host {
namespace {

constexpr const char* group = "window";
// A size outside these bounds is not one this window ever had.
constexpr int smallest = 200;
constexpr int largest = 16384;

}  // namespace

std::optional<std::filesystem::path> windowStateFile() {
    std::optional<std::filesystem::path> support = ComponentRegistry::shared().supportDirectory();
    if (!support) return std::nullopt;
    return *support / "window-state.ini";
}

std::optional<WindowState> loadWindowState(const std::filesystem::path& file) {
    try {
        auto keys = Glib::KeyFile::create();
        keys->load_from_file(file.string());
        // A missing or malformed key throws a Glib::Error, as an unreadable file does, so no
        // half-filled state is returned.
        WindowState state{keys->get_integer(group, "width"), keys->get_integer(group, "height"),
                          keys->get_boolean(group, "maximized")};
        // Both bounds are allowed: 200 and 16384 pass, 199 and 16385 do not. One bad side discards
        // the maximised flag too.
        if (state.width < smallest || state.width > largest || state.height < smallest ||
            state.height > largest) {
            return std::nullopt;
        }
        return state;
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

void saveWindowState(const std::filesystem::path& file, const WindowState& state) {
    if (g_mkdir_with_parents(file.parent_path().c_str(), privateFolderMode) != 0) return;
    auto keys = Glib::KeyFile::create();
    keys->set_integer(group, "width", state.width);
    keys->set_integer(group, "height", state.height);
    keys->set_boolean(group, "maximized", state.maximized);
    // Written to a temporary file and renamed over the old one, for this user alone.
    const std::string data = keys->to_data();
    g_file_set_contents_full(file.c_str(), data.data(), static_cast<gssize>(data.size()),
                             G_FILE_SET_CONTENTS_CONSISTENT, privateFileMode, nullptr);
}

}  // namespace quorvane::host
