#include "components/picked_file.h"

#include <glib.h>

namespace quorvane {

PickedFile pickedFile(GFile* file) {
    char* path = g_file_get_path(file);
    char* name = path != nullptr ? g_file_get_basename(file) : g_file_get_parse_name(file);
    PickedFile picked{name, path != nullptr ? std::optional<std::string>(path) : std::nullopt};
    g_free(name);
    g_free(path);
    return picked;
}

}  // namespace quorvane
