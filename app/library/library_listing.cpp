#include "library/library_listing.h"

#include <glib.h>
#include <sys/stat.h>

#include <system_error>

#include "common/failures.h"
#include "package_store/file_io.h"

namespace quorvane {

std::optional<std::filesystem::path> readerSupportDirectory() {
    const char* dataDirectory = g_get_user_data_dir();
    if (dataDirectory == nullptr) return std::nullopt;
    std::filesystem::path path(dataDirectory);
    if (!path.is_absolute()) return std::nullopt;
    return path / "quorvane-reader";
}

namespace {

// A library root that others may enter (made by an earlier version, or by hand, under the
// usual umask) is closed to them. Only the root changes: nothing inside can be reached then.
void closeToOthers(const std::filesystem::path& libraryRoot) {
    struct stat status {};
    if (::stat(libraryRoot.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
        ::chmod(libraryRoot.c_str(), status.st_mode & privateFolderMode);
    }
}

}  // namespace

LibraryListing readLibrary(const std::filesystem::path& libraryRoot) {
    createPrivateFolders(libraryRoot);
    closeToOthers(libraryRoot);

    std::error_code error;
    LibraryListing listing;
    std::filesystem::directory_iterator entries(libraryRoot, error);
    if (error) throw PlatformFailure::fileSystem("list the folder", libraryRoot, error);
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) throw PlatformFailure::fileSystem("list the folder", libraryRoot, error);
        const std::filesystem::directory_entry& entry = *entries;
        // Symbolic links are never followed, even to a directory: the library is only what
        // the Reader itself placed here. Names with a leading "." hide staging directories.
        if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
        if (entry.path().filename().string().starts_with(".")) continue;
        try {
            listing.packages.push_back(KeepsakePackage::read(entry.path()));
        } catch (const std::exception&) {
            // One damaged folder must not hide every other keepsake.
            ++listing.unreadableFolders;
        }
    }
    if (error) throw PlatformFailure::fileSystem("list the folder", libraryRoot, error);
    return listing;
}

}  // namespace quorvane
