#include "components/picked_file.h"

#include <glib.h>

namespace quorvane {

PickedFile pickedFile(GFile* file) {
    char* path = g_file_get_path(file);
    // The name is shown and read aloud: the display form of a path's bytes, which need not be
    // UTF-8 (names from old archives and USB sticks).
    char* name = path != nullptr ? g_filename_display_basename(path) : g_file_get_parse_name(file);
    PickedFile picked{name, path != nullptr ? std::optional<std::string>(path) : std::nullopt};
    g_free(name);
    g_free(path);
    return picked;
}

}  // namespace quorvane
