#include "library/library_listing.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/failures.h"
#include "files/file_io.h"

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

// Whether a folder whose record could not be read holds anything of a keepsake: its record, its
// content or its kept checks. One that cannot even be looked into may, so it counts as one.
bool looksLikeKeepsake(const std::filesystem::path& folder) {
    for (const char* part : {"package.json", "content", "content-checks.json"}) {
        struct stat status {};
        if (::lstat((folder / part).c_str(), &status) == 0 || errno != ENOENT) return true;
    }
    return false;
}

std::string shownName(const std::filesystem::path& folder) {
    char* shown = g_filename_display_basename(folder.c_str());
    std::string name(shown);
    g_free(shown);
    return name;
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
            (looksLikeKeepsake(entry.path()) ? listing.unreadable.keepsakes
                                             : listing.unreadable.others)
                .push_back(shownName(entry.path()));
        }
    }
    if (error) throw PlatformFailure::fileSystem("list the folder", libraryRoot, error);
    return listing;
}

}  // namespace quorvane
