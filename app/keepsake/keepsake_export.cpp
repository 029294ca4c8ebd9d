#include "keepsake/keepsake_export.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "archive/zip_writer.h"
#include "common/failures.h"
#include "files/file_io.h"
#include "files/media_types.h"
#include "files/new_id.h"
#include "keepsake/keepsake_documents.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A refusal of the copy, known by its code.
FormatFailure copyFailure(const char* code) { return FormatFailure(FailureCode{code, {}}); }

[[noreturn]] void failWriting(int error, const fs::path& file) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        throw copyFailure("copy-no-room");
    }
    // ENOENT and ENOTDIR: the folder is not there, or was removed while the copy was written.
    if (error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
        error == ENOTDIR) {
        throw copyFailure("copy-not-writable");
    }
    throw PlatformFailure::fromErrno("write", file, error);
}

// A failure to give the copy its name: a name the folder's file system refuses reads as such.
[[noreturn]] void failNaming(int error, const fs::path& file) {
    if (error == ENAMETOOLONG || error == EINVAL || error == EILSEQ) {
        throw copyFailure("copy-name-refused");
    }
    failWriting(error, file);
}

FormatFailure changedKeepsake() { return copyFailure("copy-of-damaged"); }

// Refuses, before a byte is written, a name longer than the folder's file system takes and a
// copy larger than its free room.
void requireNameAndRoom(int folder, std::string_view name, std::uint64_t needed) {
    const std::optional<FolderRoom> room = folderRoom(folder);
    if (!room) return;  // the writes will tell
    // Told first: a small read-only place has no room either, but that is not why.
    if (room->readOnly) throw copyFailure("copy-not-writable");
    if (room->longestName > 0 && name.size() > room->longestName) {
        throw copyFailure("copy-name-refused");
    }
    if (needed > room->free) throw copyFailure("copy-no-room");
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses a copy into the library or any keepsake in it: saved there, it would change what is
// stored (a keepsake's check would find it as an added file). It is the folder the copy is
// written through that is tested, climbing by ".." from it to the root, so that no link, "..",
// bind mount or name swapped on the way can hide where it lies. A folder whose place cannot be
// told is refused.
void requireOutsideLibrary(int folder, const struct stat& library, const fs::path& shown) {
    FileDescriptor reached;  // the folder climbed to, once it is not `folder`
    int at = folder;
    struct stat here {};
    if (::fstat(at, &here) != 0) failWriting(errno, shown);
    for (;;) {
        if (sameFile(here, library)) throw copyFailure("copy-into-library");
        FileDescriptor parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() < 0) failWriting(errno, shown);
        struct stat above {};
        if (::fstat(parent.get(), &above) != 0) failWriting(errno, shown);
        if (sameFile(above, here)) return;  // the root: its ".." is itself
        reached = std::move(parent);
        at = reached.get();
        here = above;
    }
}

// A name the copy has while it is written or replaces an older file: hidden, and short, so that
// any name the file system takes for the copy works.
std::string temporaryName() { return ".copy-" + newId() + ".part"; }

// The file the ZIP is written to in `folder`: an unnamed one (O_TMPFILE), which no failure or
// crash can leave behind; where the file system refuses those, or /proc is not there to link
// one by, a new file under a temporary name, put in `temporary`.
int createZipFile(int folder, std::optional<std::string>& temporary) {
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                                     privateFileMode);
        if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
            return unnamed;
        }
    }
    temporary = temporaryName();
    return ::openat(folder, temporary->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
}

// Gives the unnamed file `fd` the name `name` in `folder`, through /proc, as a process without
// privileges can (linkat's AT_EMPTY_PATH needs one). Returns 0, or the errno: EEXIST where the
// name is taken.
int linkUnnamed(int fd, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
}

// Writes the ZIP of `files`, read beneath the folder open as `content`, to `output`; its
// failures in the copy's words.
void writeZip(int output, int content, const std::vector<ExportedFile>& files,
              const fs::path& zipFile, ProgressReporter& progress,
              const std::function<bool()>& stopped) {
    try {
        ZipWriter writer(output, progress, [&stopped] {
            if (stopped && stopped()) throw ExportStopped();
        });
        for (const ExportedFile& file : files) {
            writer.add(content, {file.path, file.size, file.crc32, !storedAsItIs(file.path)});
        }
        writer.finish();
    } catch (const ZipWriteFailure& failure) {
        failWriting(failure.error(), zipFile);
    } catch (const ZipSourceChanged&) {
        throw changedKeepsake();
    }
}

// The regular files beneath `content`, for a keepsake that kept no checks.
std::vector<ExportedFile> foundFiles(const fs::path& content) {
    FileDescriptor folder(::open(content.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) throw PlatformFailure::fromErrno("list the folder", content, errno);
    std::vector<ExportedFile> files;
    walkBeneath(folder.get(), [&](const WalkedEntry& entry) {
        if (entry.error != 0) {
            const fs::path unlisted = entry.path.empty() ? content : content / entry.path;
            throw PlatformFailure::fromErrno("list the folder", unlisted, entry.error);
        }
        if (entry.kind == WalkedEntry::Kind::File) files.push_back({entry.path, entry.size, {}});
    });
    return files;
}

}  // namespace

bool storedAsItIs(std::string_view path) {
    const MediaType* type = mediaTypeOf(path);
    return type != nullptr && type->compressed;
}

std::vector<ExportedFile> exportedFiles(const KeepsakePackage& package) {
    std::vector<ExportedFile> files;
    if (auto checks = readContentChecks(package.directory())) {
        for (const FileCheck& check : *checks) files.push_back({check.path, check.size, check.crc32});
    } else {
        files = foundFiles(package.content());
    }
    // A document removed from the keepsake stays in its content; the copy leaves it out, unless
    // leaving it out would make other files documents.
    std::vector<std::string> paths;
    for (const ExportedFile& file : files) paths.push_back(file.path);
    const std::set<std::string> kept(package.documents().begin(), package.documents().end());
    std::set<std::string> removed;
    for (const std::string& document : documentsList(paths)) {
        if (!kept.contains(document)) removed.insert(document);
    }
    std::vector<std::string> remaining;
    for (const std::string& path : paths) {
        if (!removed.contains(path)) remaining.push_back(path);
    }
    const std::vector<std::string> documents = documentsList(remaining);
    if (std::set<std::string>(documents.begin(), documents.end()) == kept) {
        std::erase_if(files, [&](const ExportedFile& file) { return removed.contains(file.path); });
    }
    std::sort(files.begin(), files.end(),
              [](const ExportedFile& a, const ExportedFile& b) { return a.path < b.path; });
    return files;
}

void exportKeepsake(const KeepsakePackage& package, const fs::path& zipFile,
                    const CopyProgressSink& progress, const std::function<bool()>& stopped) {
    const std::string name = zipFile.filename().string();
    if (name.empty() || name == "." || name == "..") {
        throw copyFailure("copy-name-refused");
    }
    const std::vector<ExportedFile> files = exportedFiles(package);
    std::uint64_t total = 0;
    for (const ExportedFile& file : files) total += file.size;

    FileDescriptor keepsake(
        ::open(package.directory().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (keepsake.get() < 0) throw PlatformFailure::fromErrno("open", package.directory(), errno);
    FileDescriptor content(openBeneath(keepsake.get(), "content", O_PATH | O_DIRECTORY));
    if (content.get() < 0) throw changedKeepsake();
    struct stat library {};
    {
        FileDescriptor root(::openat(keepsake.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0 || ::fstat(root.get(), &library) != 0) {
            throw PlatformFailure::fromErrno("open", package.directory().parent_path(), errno);
        }
    }

    // The chosen folder is opened once: everything after, the checks, the writing and the name,
    // goes through this one descriptor, whatever happens meanwhile to the path that led to it.
    const fs::path folderPath = zipFile.has_parent_path() ? zipFile.parent_path() : fs::path(".");
    FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) failWriting(errno, zipFile);
    requireOutsideLibrary(folder.get(), library, zipFile);
    std::uint64_t nameBytes = 0;
    for (const ExportedFile& file : files) nameBytes += file.path.size();
    requireNameAndRoom(folder.get(), name, total + zipOverhead(files.size(), nameBytes));

    std::optional<std::string> temporary;
    FileDescriptor output(createZipFile(folder.get(), temporary));
    if (output.get() < 0) failWriting(errno, zipFile);
    try {
        ProgressReporter reporter(progress);
        reporter.start(total);
        writeZip(output.get(), content.get(), files, zipFile, reporter, stopped);
        if (::fsync(output.get()) != 0) failWriting(errno, zipFile);
        if (stopped && stopped()) throw ExportStopped();
        // Again, as the folder itself may have been moved into the library while it was written.
        requireOutsideLibrary(folder.get(), library, zipFile);
        if (!temporary) {
            // An older file of that name (which the user agreed to replace) is replaced in one
            // step by a rename, from a temporary name.
            if (const int error = linkUnnamed(output.get(), folder.get(), name); error != 0) {
                if (error != EEXIST) failNaming(error, zipFile);
                temporary = temporaryName();
                if (const int failed = linkUnnamed(output.get(), folder.get(), *temporary)) {
                    temporary.reset();  // not ours to delete
                    failWriting(failed, zipFile);
                }
            }
        }
        if (temporary &&
            ::renameat(folder.get(), temporary->c_str(), folder.get(), name.c_str()) != 0) {
            failNaming(errno, zipFile);
        }
    } catch (...) {
        if (temporary) ::unlinkat(folder.get(), temporary->c_str(), 0);
        throw;
    }
    FileDescriptor written(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (written.get() >= 0) ::fsync(written.get());
}

}  // namespace quorvane
