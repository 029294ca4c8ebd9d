#include "keepsake/keepsake_check.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/failures.h"
#include "files/file_io.h"
#include "keepsake/content_checks.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Large enough that a read costs little per byte, small enough that the CRC-32 reads the
// block back from the core's cache.
constexpr std::size_t blockSize = 262144;

using Stopped = std::function<bool()>;

// Whether an entry that failed to open with `error` is not what the import placed there (gone,
// or a link or something else in its place) rather than out of this process's reach.
bool changedEntry(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV ||
           error == ENAMETOOLONG || error == ENXIO || error == ENODEV;
}

// A keepsake's folder, open, and the checks kept beside its record.
struct Kept {
    explicit Kept(const fs::path& directory)
        : folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
        if (folder.get() < 0) {
            verdict = changedEntry(errno) ? KeepsakeCheck{KeepsakeCheck::Verdict::Damaged, 1}
                                          : KeepsakeCheck{KeepsakeCheck::Verdict::Unreadable, 0};
            return;
        }
        try {
            checks = readContentChecks(folder.get());
            if (!checks) verdict = KeepsakeCheck{KeepsakeCheck::Verdict::Unchecked, 0};
        } catch (const FormatFailure&) {
            // The record of the checks is a stored file too, and it has changed.
            verdict = KeepsakeCheck{KeepsakeCheck::Verdict::Damaged, 1};
        } catch (const std::exception&) {
            verdict = KeepsakeCheck{KeepsakeCheck::Verdict::Unreadable, 0};
        }
    }

    FileDescriptor folder;
    std::optional<ContentChecks> checks;
    std::optional<KeepsakeCheck> verdict;  // when the checks alone decide it
};

// One keepsake being read: its files are handed out one at a time to the threads that read
// them.
struct Reading {
    int content;
    const ContentChecks& checks;
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> changed = 0;
    std::atomic<bool> unreadable = false;
    std::atomic<bool> stopped = false;
};

enum class FileState { Unchanged, Changed, Unreadable, Stopped };

// Whether a listed path that cannot be opened for reading with `error` is a file out of reach
// (Unreadable) or something else now (Changed).
FileState unopenable(int content, const FileCheck& check, int error) {
    if (error != EACCES && error != EPERM) {
        return changedEntry(error) ? FileState::Changed : FileState::Unreadable;
    }
    FileDescriptor place(openBeneath(content, check.path, O_PATH));
    struct stat status {};
    const bool file =
        place.get() >= 0 && ::fstat(place.get(), &status) == 0 && S_ISREG(status.st_mode);
    return file ? FileState::Unreadable : FileState::Changed;
}

// Whether the regular file `check.path` beneath `content` still has the kept size and CRC-32.
FileState fileState(int content, const FileCheck& check, char* buffer, ProgressReporter& progress,
                    const Stopped& stopped) {
    FileDescriptor fd(openBeneath(content, check.path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const FileState state = unopenable(content, check, errno);
        progress.add(check.size);
        return state;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != check.size) {
        progress.add(check.size);
        return FileState::Changed;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (stopped && stopped()) return FileState::Stopped;
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    bool stop = false;
    const int error = readBlocks(fd.get(), {buffer, blockSize}, [&](std::string_view block) {
        crc = libdeflate_crc32(crc, block.data(), block.size());
        read += block.size();
        progress.add(block.size());
        if (read > check.size) return false;
        stop = stopped && stopped();
        return !stop;
    });
    if (error != 0) {
        progress.add(check.size - std::min(read, check.size));
        return FileState::Changed;  // an unreadable block is a damaged file
    }
    if (read > check.size) return FileState::Changed;
    if (stop) return FileState::Stopped;
    if (read < check.size) progress.add(check.size - read);
    return read == check.size && crc == check.crc32 ? FileState::Unchanged : FileState::Changed;
}

// Reads the keepsake's files until none is left or the check is stopped.
void readFiles(Reading& reading, ProgressReporter& progress, const Stopped& stopped) {
    auto buffer = std::make_unique_for_overwrite<char[]>(blockSize);
    while (!reading.stopped) {
        const std::size_t index = reading.next++;
        if (index >= reading.checks.size()) return;
        switch (
            fileState(reading.content, reading.checks[index], buffer.get(), progress, stopped)) {
            case FileState::Unchanged:
                break;
            case FileState::Changed:
                ++reading.changed;
                break;
            case FileState::Unreadable:
                reading.unreadable = true;
                break;
            case FileState::Stopped:
                reading.stopped = true;
                break;
        }
    }
}

// Two readers: one reads while the other computes, and a slow disk gets two requests at once.
unsigned readerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 2u); }

// Counts what lies beneath `reading.content` that the checks do not list: files, links or
// anything else that is not a folder. Links are never followed; a folder that is no longer
// there counts as one.
void findUnlisted(Reading& reading) {
    const ContentChecks& checks = reading.checks;
    walkBeneath(reading.content, [&](const WalkedEntry& entry) {
        if (entry.error != 0) {
            if (changedEntry(entry.error)) {
                ++reading.changed;
            } else {
                reading.unreadable = true;
            }
            return;
        }
        if (entry.kind == WalkedEntry::Kind::Folder) return;
        // The checks are sorted by path.
        if (!std::ranges::binary_search(checks, entry.path, {}, &FileCheck::path)) {
            ++reading.changed;
        }
    });
}

// Checks one keepsake whose checks are kept, opening its files only while it reads them.
// Nothing when the check was stopped.
std::optional<KeepsakeCheck> readKeepsake(const Kept& kept, ProgressReporter& progress,
                                          const Stopped& stopped) {
    const ContentChecks& checks = *kept.checks;
    FileDescriptor content(openBeneath(kept.folder.get(), "content", O_RDONLY | O_DIRECTORY));
    Reading reading{content.get(), checks};
    if (content.get() < 0) {
        if (!changedEntry(errno)) return KeepsakeCheck{KeepsakeCheck::Verdict::Unreadable, 0};
        // Every file is gone with the folder.
        for (const FileCheck& file : checks) progress.add(file.size);
        return KeepsakeCheck{KeepsakeCheck::Verdict::Damaged,
                             std::max<std::size_t>(checks.size(), 1)};
    }
    {
        std::vector<std::jthread> readers;
        const std::size_t count = std::min<std::size_t>(readerCount(), checks.size());
        for (std::size_t i = 1; i < count; ++i) {
            readers.emplace_back([&] { readFiles(reading, progress, stopped); });
        }
        readFiles(reading, progress, stopped);
    }
    if (reading.stopped) return std::nullopt;
    findUnlisted(reading);
    if (reading.unreadable) return KeepsakeCheck{KeepsakeCheck::Verdict::Unreadable, 0};
    const std::size_t changed = reading.changed;
    return KeepsakeCheck{
        changed == 0 ? KeepsakeCheck::Verdict::Unchanged : KeepsakeCheck::Verdict::Damaged,
        changed};
}

// The bytes the check will read: the kept sizes of every keepsake whose checks can be read.
// Only one keepsake's checks are held at a time.
std::uint64_t bytesToRead(const std::vector<fs::path>& directories) {
    std::uint64_t total = 0;
    for (const fs::path& directory : directories) {
        const Kept kept(directory);
        if (!kept.checks) continue;
        for (const FileCheck& file : *kept.checks) total += file.size;
    }
    return total;
}

}  // namespace

std::vector<CheckedKeepsake> checkKeepsakes(const std::vector<fs::path>& directories,
                                            const CopyProgressSink& progress,
                                            const Stopped& stopped) {
    ProgressReporter reporter(progress);
    if (progress) reporter.start(bytesToRead(directories));
    std::vector<CheckedKeepsake> results;
    for (const fs::path& directory : directories) {
        if (stopped && stopped()) return {};
        const Kept kept(directory);
        std::optional<KeepsakeCheck> check = kept.verdict;
        if (!check) check = readKeepsake(kept, reporter, stopped);
        if (!check) return {};
        results.push_back({directory, *check});
    }
    return results;
}

KeepsakeCheck checkKeepsake(const fs::path& directory) {
    return checkKeepsakes({directory}).front().check;
}

CheckCounts countVerdicts(const std::vector<CheckedKeepsake>& checked) {
    CheckCounts counts;
    for (const CheckedKeepsake& keepsake : checked) {
        switch (keepsake.check.verdict) {
            case KeepsakeCheck::Verdict::Unchanged:
                ++counts.unchanged;
                break;
            case KeepsakeCheck::Verdict::Damaged:
                ++counts.damaged;
                break;
            case KeepsakeCheck::Verdict::Unchecked:
                ++counts.unchecked;
                break;
            case KeepsakeCheck::Verdict::Unreadable:
                ++counts.unreadable;
                break;
        }
    }
    return counts;
}

}  // namespace quorvane
