#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keepsake/keepsake_package.h"

namespace quorvane {

using PackageList = std::vector<std::shared_ptr<const KeepsakePackage>>;

// Where the Reader keeps its own files: `$XDG_DATA_HOME/quorvane-reader`, or nothing when the
// system names no usable (absolute) user data directory.
std::optional<std::filesystem::path> readerSupportDirectory();

// The folders of a library that hold no keepsake the Reader can show, by their names as text,
// in listing order. Those are left as they are.
struct UnreadableFolders {
    // Keepsake folders whose record is missing or cannot be read (a damaged record, a
    // half-copied backup, a folder that cannot be opened).
    std::vector<std::string> keepsakes;
    // Folders that hold nothing of a keepsake: an empty folder, one the user made.
    std::vector<std::string> others;

    bool empty() const { return keepsakes.empty() && others.empty(); }
    bool operator==(const UnreadableFolders&) const = default;
};

// What a library holds: its keepsakes, and the folders it could not read.
struct LibraryListing {
    PackageList packages;
    UnreadableFolders unreadable;
};

// Every stored keepsake under `libraryRoot` (created private with its parents if missing, and
// closed to other users if it was open to them), in the file system's listing order. Only
// real directories whose names do not begin with "." count; one whose record cannot be read
// is named and skipped. Fails only when the root cannot be made or listed.
LibraryListing readLibrary(const std::filesystem::path& libraryRoot);

}  // namespace quorvane
