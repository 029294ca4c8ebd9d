#include "main/library_loading.h"

#include <glib.h>
#include <sys/stat.h>

#include <system_error>

#include "common/background.h"
#include "common/failures.h"
#include "main/reader_import_message.h"
#include "package_store/file_io.h"
#include "package_store/library_leftovers.h"
#include "reader_bookmarks/reader_bookmarks.h"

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

std::string unreadableFoldersText(std::size_t count) {
    if (count == 0) return "";
    if (count == 1) return "1 folder in your library could not be read. It is left as it is.";
    return std::to_string(count) +
           " folders in your library could not be read. They are left as they are.";
}

LibraryState::LibraryState(SupportDirectory supportDirectory)
    : supportDirectory_(std::move(supportDirectory)) {}

std::shared_ptr<LibraryState> LibraryState::create(SupportDirectory supportDirectory) {
    return std::shared_ptr<LibraryState>(new LibraryState(std::move(supportDirectory)));
}

void LibraryState::_load() {
    struct Library {
        std::filesystem::path root;
        LibraryListing listing;
    };
    std::optional<std::filesystem::path> support = supportDirectory_();
    std::weak_ptr<LibraryState> self = weak_from_this();
    runInBackground<Library>(
        [support]() -> Library {
            if (!support) throw FormatFailure("Unable to get application support directory");
            std::filesystem::path root = *support / "keepsakes";
            return Library{root, readLibrary(root)};
        },
        [self](Outcome<Library> outcome) {
            std::shared_ptr<LibraryState> state = self.lock();
            if (!state) return;
            if (outcome.failure) {
                state->_message = readerImportMessage(outcome.failure);
            } else {
                state->_libraryRoot = outcome.value->root;
                state->_packages = std::move(outcome.value->listing.packages);
                state->_unreadableFolders = outcome.value->listing.unreadableFolders;
                // What interrupted imports, removals and saves left is cleared up after the
                // list is shown.
                runOffLoop(
                    [root = outcome.value->root, packages = state->_packages] {
                        sweepLeftovers(root, processStart());
                        for (const auto& package : packages) {
                            ReaderBookmarks::sweepInterruptedSave(package->directory(),
                                                                  processStart());
                        }
                    },
                    [] {});
            }
            state->_busy = false;
            if (state->onChanged) state->onChanged();
        });
}

}  // namespace quorvane
