#include "package_store/keepsake_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "package_store/content_checks.h"
#include "package_store/file_io.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Large enough that a read costs little per byte, small enough that the CRC-32 reads the
// block back from the core's cache.
constexpr std::size_t blockSize = 262144;

using Stopped = std::function<bool()>;

// One keepsake as the check plans it.
struct Planned {
    explicit Planned(const fs::path& directory)
        : folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

    FileDescriptor folder;
    std::optional<FileDescriptor> content;
    std::optional<ContentChecks> checks;
    bool checksUnreadable = false;
    std::atomic<std::size_t> changed = 0;
};

// Whether the regular file `path` beneath `content` still has the kept size and CRC-32.
// Nothing when the check was stopped before it could tell.
std::optional<bool> fileUnchanged(int content, const FileCheck& check, char* buffer,
                                  ProgressReporter& progress, const Stopped& stopped) {
    FileDescriptor fd(openBeneath(content, check.path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != check.size) {
        progress.add(check.size);
        return false;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    for (;;) {
        if (stopped && stopped()) return std::nullopt;
        ssize_t got = ::read(fd.get(), buffer, blockSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            progress.add(check.size - std::min(read, check.size));
            return false;  // an unreadable block is a damaged file
        }
        if (got == 0) break;
        crc = libdeflate_crc32(crc, buffer, static_cast<std::size_t>(got));
        read += static_cast<std::uint64_t>(got);
        progress.add(static_cast<std::size_t>(got));
        if (read > check.size) return false;
    }
    if (read < check.size) progress.add(check.size - read);
    return read == check.size && crc == check.crc32;
}

// Entries beneath the open folder `directory` (at `prefix`) that the checks do not list: files,
// links or anything else that is not a folder. Links are never followed; a folder that cannot
// be opened counts as one.
std::size_t unlistedEntries(int directory, const std::string& prefix,
                            const std::unordered_set<std::string>& listed) {
    const int listing = ::dup(directory);
    if (listing < 0) return 1;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return 1;
    }
    std::size_t found = 0;
    while (dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix + name;
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++found;
        } else if (S_ISDIR(status.st_mode)) {
            FileDescriptor sub(
                ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            found += sub.get() < 0 ? 1 : unlistedEntries(sub.get(), path + "/", listed);
        } else if (!listed.contains(path)) {
            ++found;
        }
    }
    ::closedir(entries);
    return found;
}

// Reads what each keepsake kept, and opens its folders.
std::vector<std::unique_ptr<Planned>> plan(const std::vector<fs::path>& directories) {
    std::vector<std::unique_ptr<Planned>> planned;
    for (const fs::path& directory : directories) {
        auto keepsake = std::make_unique<Planned>(directory);
        try {
            if (keepsake->folder.get() < 0) throw std::runtime_error("no folder");
            keepsake->checks = readContentChecks(keepsake->folder.get());
        } catch (const std::exception&) {
            // The record of the checks is a stored file too, and it has changed.
            keepsake->checksUnreadable = true;
        }
        if (keepsake->checks) {
            keepsake->content.emplace(
                openBeneath(keepsake->folder.get(), "content", O_RDONLY | O_DIRECTORY));
        }
        planned.push_back(std::move(keepsake));
    }
    return planned;
}

// The files of every keepsake, handed out one at a time to the threads that read them.
class FileQueue {
public:
    explicit FileQueue(std::vector<std::unique_ptr<Planned>>& planned) : planned_(planned) {}

    // The next file to read, or false when there is none left.
    bool next(Planned*& keepsake, const FileCheck*& file) {
        std::lock_guard lock(mutex_);
        while (keepsake_ < planned_.size()) {
            Planned& current = *planned_[keepsake_];
            if (current.checks && file_ < current.checks->size()) {
                keepsake = &current;
                file = &(*current.checks)[file_++];
                return true;
            }
            ++keepsake_;
            file_ = 0;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Planned>>& planned_;
    std::size_t keepsake_ = 0;
    std::size_t file_ = 0;
};

// Reads files from `queue` until none is left or the check is stopped.
void readFiles(FileQueue& queue, ProgressReporter& progress, const Stopped& stopped,
               std::atomic<bool>& wasStopped) {
    auto buffer = std::make_unique_for_overwrite<char[]>(blockSize);
    Planned* keepsake = nullptr;
    const FileCheck* file = nullptr;
    while (!wasStopped && queue.next(keepsake, file)) {
        std::optional<bool> unchanged =
            fileUnchanged(keepsake->content->get(), *file, buffer.get(), progress, stopped);
        if (!unchanged) {
            wasStopped = true;
        } else if (!*unchanged) {
            ++keepsake->changed;
        }
    }
}

// Two readers: one reads while the other computes, and a slow disk gets two requests at once.
unsigned readerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 2u); }

}  // namespace

std::vector<CheckedKeepsake> checkKeepsakes(const std::vector<fs::path>& directories,
                                            const CopyProgressSink& progress,
                                            const Stopped& stopped) {
    std::vector<std::unique_ptr<Planned>> planned = plan(directories);
    std::uint64_t total = 0;
    for (const auto& keepsake : planned) {
        if (!keepsake->checks) continue;
        for (const FileCheck& file : *keepsake->checks) total += file.size;
    }
    ProgressReporter reporter(progress);
    reporter.start(total);

    FileQueue queue(planned);
    std::atomic<bool> wasStopped = false;
    {
        std::vector<std::jthread> readers;
        for (unsigned i = 1; i < readerCount(); ++i) {
            readers.emplace_back([&] { readFiles(queue, reporter, stopped, wasStopped); });
        }
        readFiles(queue, reporter, stopped, wasStopped);
    }
    if (wasStopped) return {};

    std::vector<CheckedKeepsake> results;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        Planned& keepsake = *planned[i];
        KeepsakeCheck check;
        if (keepsake.checksUnreadable) {
            check = {KeepsakeCheck::Verdict::Damaged, 1};
        } else if (keepsake.checks) {
            std::size_t changed = keepsake.changed;
            if (keepsake.content->get() < 0) {
                changed = std::max<std::size_t>(changed, 1);
            } else {
                std::unordered_set<std::string> listed;
                for (const FileCheck& file : *keepsake.checks) listed.insert(file.path);
                changed += unlistedEntries(keepsake.content->get(), "", listed);
            }
            check = {changed == 0 ? KeepsakeCheck::Verdict::Unchanged
                                  : KeepsakeCheck::Verdict::Damaged,
                     changed};
        }
        results.push_back({directories[i], check});
    }
    return results;
}

KeepsakeCheck checkKeepsake(const fs::path& directory) {
    return checkKeepsakes({directory}).front().check;
}

}  // namespace quorvane
