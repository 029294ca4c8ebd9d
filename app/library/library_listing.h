#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "package_store/keepsake_package.h"

namespace quorvane {

using PackageList = std::vector<std::shared_ptr<const KeepsakePackage>>;

// Where the Reader keeps its own files: `$XDG_DATA_HOME/quorvane-reader`, or nothing when the
// system names no usable (absolute) user data directory.
std::optional<std::filesystem::path> readerSupportDirectory();

// What a library holds: its keepsakes, and how many of its keepsake folders could not be read
// (an empty folder, a half-copied backup, a folder the user made). Those are left as they are.
struct LibraryListing {
    PackageList packages;
    std::size_t unreadableFolders = 0;
};

// Every stored keepsake under `libraryRoot` (created private with its parents if missing, and
// closed to other users if it was open to them), in the file system's listing order. Only
// real directories whose names do not begin with "." count; one whose record cannot be read
// is counted and skipped. Fails only when the root cannot be made or listed.
LibraryListing readLibrary(const std::filesystem::path& libraryRoot);

}  // namespace quorvane
