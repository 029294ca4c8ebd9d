#include "window_state.h"

#include <glibmm/fileutils.h>
#include <glibmm/keyfile.h>

#include <system_error>

#include "components/component_registry.h"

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
        WindowState state{keys->get_integer(group, "width"), keys->get_integer(group, "height"),
                          keys->get_boolean(group, "maximized")};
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
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return;
    auto keys = Glib::KeyFile::create();
    keys->set_integer(group, "width", state.width);
    keys->set_integer(group, "height", state.height);
    keys->set_boolean(group, "maximized", state.maximized);
    try {
        // Written to a temporary file and renamed over the old one.
        keys->save_to_file(file.string());
    } catch (const Glib::Error&) {
    }
}

}  // namespace quorvane::host
