#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/picked_file.h"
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

// The line under the list for folders that could not be read; empty when there are none.
std::string unreadableFoldersText(std::size_t count);

// The library screen's state, free of widgets. Loading: busy, no root, no packages, no
// message; ready: root and packages; failed: the failure's text alone.
class LibraryState : public std::enable_shared_from_this<LibraryState> {
public:
    using SupportDirectory = std::function<std::optional<std::filesystem::path>()>;

    static std::shared_ptr<LibraryState> create(SupportDirectory supportDirectory);

    std::optional<std::filesystem::path> _libraryRoot;
    PackageList _packages;
    bool _busy = true;
    bool _termsAccepted = false;
    std::optional<std::string> _message;
    // Keepsake folders the last load could not read, and left as they were.
    std::size_t _unreadableFolders = 0;
    // Files handed over by the desktop, waiting to be imported; empty when none are.
    std::vector<PickedFile> _pending;

    // Called on the UI loop after every change, so the screen can redraw.
    std::function<void()> onChanged;

    // Reads the library off the UI loop. The result is applied on the loop, and only if the
    // state still exists then; every outcome ends in the state, none reaches the caller.
    void _load();

private:
    explicit LibraryState(SupportDirectory supportDirectory);
    SupportDirectory supportDirectory_;
};

}  // namespace quorvane
