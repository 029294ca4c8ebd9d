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
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// The entry `name` of the folder open as `folder`, whose path is `prefix` ("" or ending in "/"),
// looked at without following it.
WalkedEntry examined(int folder, const char* name, const std::string& prefix) {
    WalkedEntry entry{prefix + name};
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        entry.kind = WalkedEntry::Kind::Folder;
    } else if (S_ISREG(status.st_mode)) {
        entry.kind = WalkedEntry::Kind::File;
        entry.size = static_cast<std::uint64_t>(status.st_size);
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = WalkedEntry::Kind::Link;
    }
    return entry;
}

// Opens the folder at `path` beneath `top` for listing; nullptr with errno when it cannot be.
DIR* openForListing(int top, const std::string& path) {
    FileDescriptor opened(path.empty() ? ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                       : openBeneath(top, path, O_RDONLY | O_DIRECTORY));
    if (opened.get() < 0) return nullptr;
    DIR* folder = ::fdopendir(opened.get());
    if (folder != nullptr) opened.release();
    return folder;
}

// Lists the folder `path` beneath `top` and visits it, then each entry in it that is not a
// folder as it is found, while the folder is open; the folders go to `folders`, to be listed
// later. So a folder of thousands of files costs no more memory than one of them.
void listFolder(int top, const std::string& path, std::vector<std::string>& folders,
                const std::function<void(const WalkedEntry&)>& visit) {
    // Closed on every way out, a visitor's exception included.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(openForListing(top, path), ::closedir);
    if (folder == nullptr) {
        visit({path, WalkedEntry::Kind::Folder, 0, errno});
        return;
    }
    const int fd = ::dirfd(folder.get());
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
        WalkedEntry entry = examined(fd, found->d_name, prefix);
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

// The shared work of walkBeneathOnThreads: folders to list, and runs of the entries of listed
// folders to look at, each taken by whichever thread is free.
class ThreadedWalk {
public:
    ThreadedWalk(int top, const std::function<bool(const WalkedEntry&)>& visit)
        : top_(top), visit_(visit) {}

    // Takes work until the walk is done or ended; run on every thread of the walk.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return ended_ || pending_ == 0 || !runs_.empty() || !folders_.empty();
            });
            if (ended_ || pending_ == 0) return;
            // Runs first: each holds its folder open.
            std::optional<Run> run;
            std::string folder;
            if (!runs_.empty()) {
                run = std::move(runs_.front());
                runs_.pop_front();
            } else {
                folder = std::move(folders_.front());
                folders_.pop_front();
            }
            lock.unlock();
            try {
                if (run) {
                    look(*run);
                } else {
                    list(folder);
                }
            } catch (...) {
                end(std::current_exception());
            }
            run.reset();
            lock.lock();
            if (--pending_ == 0) changed_.notify_all();
        }
    }

    // Whether `visit` ended the walk; rethrows what it threw.
    bool ended() {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return ended_;
    }

private:
    // Entries looked at in one go: enough that a run is worth a wake-up, few enough that a
    // folder of a few hundred files is shared out.
    static constexpr std::size_t runLength = 64;

    using OpenFolder = std::shared_ptr<DIR>;
    // Entries of one folder, which stays open until its last run is done.
    struct Run {
        OpenFolder folder;
        std::string prefix;  // the folder's path, "" or ending in "/"
        std::vector<std::string> names;
    };

    void list(const std::string& path) {
        DIR* opened = openForListing(top_, path);
        if (opened == nullptr) {
            visit({path, WalkedEntry::Kind::Folder, 0, errno});
            return;
        }
        const OpenFolder folder(opened, ::closedir);
        if (!visit({path, WalkedEntry::Kind::Folder, 0, 0})) return;
        const std::string prefix = path.empty() ? path : path + "/";
        Run run{folder, prefix, {}};
        while (!stopping_.load(std::memory_order_relaxed)) {
            errno = 0;
            const dirent* found = ::readdir(folder.get());
            if (found == nullptr) {
                // A listing that broke off is told as the folder once more, with its errno.
                if (errno != 0 && !visit({path, WalkedEntry::Kind::Folder, 0, errno})) return;
                break;
            }
            const std::string_view name = found->d_name;
            if (name == "." || name == "..") continue;
            run.names.emplace_back(name);
            if (run.names.size() == runLength) share(std::exchange(run, Run{folder, prefix, {}}));
        }
        look(run);
    }

    // Queues `run` for a free thread, or looks at it here when enough are queued: the names
    // held stay few however fast a folder is listed. (The folders held open stay few since a
    // thread lists a folder only when no run is queued.)
    void share(Run&& run) {
        {
            std::lock_guard lock(mutex_);
            if (runs_.size() < queuedRunLimit) {
                runs_.push_back(std::move(run));
                ++pending_;
                changed_.notify_one();
                return;
            }
        }
        look(run);
    }

    void look(const Run& run) {
        const int fd = ::dirfd(run.folder.get());
        for (const std::string& name : run.names) {
            if (stopping_.load(std::memory_order_relaxed)) return;
            WalkedEntry entry = examined(fd, name.c_str(), run.prefix);
            if (entry.kind == WalkedEntry::Kind::Folder) {
                std::lock_guard lock(mutex_);
                folders_.push_back(std::move(entry.path));
                ++pending_;
                changed_.notify_one();
            } else if (!visit(entry)) {
                return;
            }
        }
    }

    bool visit(const WalkedEntry& entry) {
        if (visit_(entry)) return true;
        end(nullptr);
        return false;
    }

    void end(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!ended_) failure_ = failure;
        ended_ = true;
        stopping_.store(true, std::memory_order_relaxed);
        changed_.notify_all();
    }

    static constexpr std::size_t queuedRunLimit = 8;  // see share()

    int top_;
    const std::function<bool(const WalkedEntry&)>& visit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> folders_{""};
    std::deque<Run> runs_;
    // Folders and runs queued or being worked on; the walk is done when none are left.
    std::size_t pending_ = 1;
    bool ended_ = false;
    std::atomic<bool> stopping_ = false;  // ended_, read without the lock
    std::exception_ptr failure_;
};

}  // namespace

bool walkBeneathOnThreads(int top, unsigned threads,
                          const std::function<bool(const WalkedEntry&)>& visit) {
    ThreadedWalk walk(top, visit);
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([&walk] { walk.work(); });
            } catch (const std::system_error&) {
                // A process that may not start threads walks with the ones it has.
                break;
            }
        }
        walk.work();
    }  // joins
    return !walk.ended();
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
