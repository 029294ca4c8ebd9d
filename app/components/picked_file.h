#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// One file the user picked; `localPath` is absent for a file that is not on this device.
struct PickedFile {
    std::string name;
    std::optional<std::string> localPath;
};
// Nothing when the user cancelled the picker.
using PickedFiles = std::optional<std::vector<PickedFile>>;

// A file as the desktop hands it over (chooser, drop, command line): its name, and its local
// path when it has one; a file elsewhere is named by its address. Read through GIO's own
// interface, since glibmm has no class for most file implementations (GLocalFile among them).
PickedFile pickedFile(GFile* file);

}  // namespace quorvane
