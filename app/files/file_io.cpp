#include "files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/failures.h"

namespace quorvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::close() { return ::close(release()); }

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        const int error = errno;
        ::close(fd_);
        errno = error;
    }
    fd_ = fd;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

void lockExclusively(const FileDescriptor& fd, const std::filesystem::path& file) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw PlatformFailure::fromErrno("lock", file, errno);
    }
}

int openBeneath(int directory, std::string_view relativePath, int flags) {
    const std::string path(relativePath);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(opened);
    // Without openat2 (or where a seccomp filter keeps it out): one component at a time.
    return openBeneathByWalk(directory, relativePath, flags);
}

int openBeneathByWalk(int directory, std::string_view relativePath, int flags) {
    const std::string path(relativePath);
    FileDescriptor reached;  // the folder reached so far, once it is not `directory`
    int at = directory;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos) {
            return ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        }
        FileDescriptor next(
            ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return -1;
        reached = std::move(next);
        at = reached.get();
        start = slash + 1;
    }
}

namespace {

// The entries of the folder at `path` beneath `top`, examined while it is open; the errno when
// it cannot be opened or listed.
// Lists the folder `path` beneath `top` and visits it, then each entry in it that is not a
// folder as it is found, while the folder is open; the folders go to `folders`, to be listed
// later. So a folder of thousands of files costs no more memory than one of them.
void listFolder(int top, const std::string& path, std::vector<std::string>& folders,
                const std::function<void(const WalkedEntry&)>& visit) {
    FileDescriptor opened(path.empty() ? ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                       : openBeneath(top, path, O_RDONLY | O_DIRECTORY));
    // Closed on every way out, a visitor's exception included.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(
        opened.get() < 0 ? nullptr : ::fdopendir(opened.get()), ::closedir);
    if (folder == nullptr) {
        const int error = errno;
        opened.reset();
        visit({path, WalkedEntry::Kind::Folder, 0, error});
        return;
    }
    const int fd = opened.release();  // the listing's now
    visit({path, WalkedEntry::Kind::Folder, 0, 0});
    const std::string prefix = path.empty() ? path : path + "/";
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(folder.get());
        if (found == nullptr) {
            // A listing that broke off is told as the folder once more, with its errno.
            if (errno != 0) visit({path, WalkedEntry::Kind::Folder, 0, errno});
            break;
        }
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        WalkedEntry entry{prefix + found->d_name};
        struct stat status {};
        if (::fstatat(fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = errno;
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = WalkedEntry::Kind::Folder;
        } else if (S_ISREG(status.st_mode)) {
            entry.kind = WalkedEntry::Kind::File;
            entry.size = static_cast<std::uint64_t>(status.st_size);
        } else if (S_ISLNK(status.st_mode)) {
            entry.kind = WalkedEntry::Kind::Link;
        }
        if (entry.kind == WalkedEntry::Kind::Folder) {
            folders.push_back(std::move(entry.path));
        } else {
            visit(entry);
        }
    }
}

}  // namespace

void walkBeneath(int top, const std::function<void(const WalkedEntry&)>& visit) {
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const std::size_t firstFolder = folders.size();
        listFolder(top, folder, folders, visit);
        // Taken from the back: reversed, the folders are listed in the order they were found.
        std::reverse(folders.begin() + static_cast<std::ptrdiff_t>(firstFolder), folders.end());
    }
}

namespace {

FolderRoom roomOf(const struct statvfs& space) {
    return {static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize,
            (space.f_flag & ST_RDONLY) != 0, space.f_namemax};
}

}  // namespace

std::optional<FolderRoom> folderRoom(int folder) {
    struct statvfs space {};
    if (::fstatvfs(folder, &space) != 0) return std::nullopt;
    return roomOf(space);
}

std::optional<FolderRoom> folderRoom(const std::filesystem::path& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return std::nullopt;
    return roomOf(space);
}

void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string_view lastSegment(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowerCaseExtension(std::string_view fileName) {
    std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(fileName.substr(dot));
    // Every extension the Reader knows is ASCII, and no other character lower-cases to ASCII
    // letters of theirs, so an ASCII mapping decides the same as a Unicode one.
    for (char& c : extension) c = g_ascii_tolower(c);
    return extension;
}

void writeAll(int fd, std::string_view data, const std::filesystem::path& file) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw PlatformFailure::fromErrno("write", file, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void createPrivateFolders(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), privateFolderMode) != 0) {
        throw PlatformFailure::fromErrno("create the folder", folder, errno);
    }
}

void createPrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), privateFolderMode) != 0) {
        throw PlatformFailure::fromErrno("create the folder", folder, errno);
    }
}

void writeFileDurably(const std::filesystem::path& file, std::string_view contents) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             privateFileMode));
    if (fd.get() < 0) throw PlatformFailure::fromErrno("create", file, errno);
    writeAll(fd.get(), contents, file);
    if (::fsync(fd.get()) != 0) throw PlatformFailure::fromErrno("flush", file, errno);
    if (fd.close() != 0) throw PlatformFailure::fromErrno("close", file, errno);
}

void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int readBlocks(int fd, std::span<char> buffer,
               const std::function<bool(std::string_view)>& onBlock) {
    for (;;) {
        const ssize_t got = readSome(fd, buffer.data(), buffer.size());
        if (got < 0) return errno;
        if (got == 0 || !onBlock({buffer.data(), static_cast<std::size_t>(got)})) return 0;
    }
}

std::string readPrefix(int fd, const std::filesystem::path& file, std::size_t limit) {
    std::string prefix;
    if (limit == 0) return prefix;
    // Through a buffer of 64 KiB at most: a large limit costs memory only as the file fills it.
    constexpr std::size_t largestBlock = 65536;
    auto buffer = std::make_unique_for_overwrite<char[]>(std::min(limit, largestBlock));
    const int error =
        readBlocks(fd, {buffer.get(), std::min(limit, largestBlock)}, [&](std::string_view block) {
            prefix.append(block.substr(0, limit - prefix.size()));
            return prefix.size() < limit;
        });
    if (error != 0) throw PlatformFailure::fromErrno("read", file, error);
    return prefix;
}

std::string readWholeFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw PlatformFailure::fromErrno("open", file, errno);
    return readPrefix(fd.get(), file, std::numeric_limits<std::size_t>::max());
}

void writeFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view contents) {
    try {
        writeFileDurably(temporary, contents);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw PlatformFailure::fromErrno("replace", target, errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(target.parent_path());
}

}  // namespace quorvane
