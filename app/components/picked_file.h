#pragma once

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

}  // namespace quorvane
