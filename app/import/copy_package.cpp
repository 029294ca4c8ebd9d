#include "import/copy_package.h"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/zip_reader.h"
#include "common/failures.h"
#include "common/refusals.h"
#include "files/file_io.h"
#include "files/limited_output_file_stream.h"
#include "files/safe_relative_path.h"
#include "keepsake/import_limits.h"

namespace quorvane {
namespace {

constexpr std::int64_t totalSizeLimit = 8589934592;  // "8 GB"
constexpr std::size_t readBackBlockSize = 262144;
constexpr std::size_t copyBlockSize = 1048576;

// Unicode lower-case mapping, the same in every locale. A name that is not UTF-8 (a Linux
// file name can be any bytes) has only its ASCII letters lowered.
std::string lowerCase(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string lowered(text);
        for (char& c : lowered) c = g_ascii_tolower(c);
        return lowered;
    }
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
    return lowered.get();
}

// Refuses a keepsake of `size` bytes that the file system of `folder` has no room for, before
// a byte of it is written. When the free space cannot be told, the copy's own failure says it.
void requireRoom(const std::filesystem::path& folder, std::uint64_t size) {
    const std::optional<FolderRoom> room = folderRoom(folder);
    if (!room || size + spareRoomAfterImport <= room->free) return;
    throw notEnoughRoom(size, room->free);
}

bool isZip(std::string_view pickedPath) {
    return lowerCaseExtension(lastSegment(pickedPath)) == ".zip";
}

// Adds `size` to `total` unless that passes the limit; a total equal to it passes.
bool addWithinLimit(std::int64_t& total, std::int64_t size) {
    if (size < 0 || size > totalSizeLimit - total) return false;
    total += size;
    return true;
}

// Copies the open `source` to the end, in the kernel where it can, else through a buffer.
void copyContent(int source, const std::filesystem::path& from, int target,
                 const std::filesystem::path& to, ProgressReporter& progress) {
    for (;;) {
        ssize_t done = ::copy_file_range(source, nullptr, target, nullptr, copyBlockSize, 0);
        if (done > 0) {
            progress.add(static_cast<std::size_t>(done));
            continue;
        }
        if (done == 0) return;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        throw PlatformFailure::fromErrno("copy to", to, errno);
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(copyBlockSize);
    for (;;) {
        ssize_t got = ::read(source, buffer.get(), copyBlockSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw PlatformFailure::fromErrno("read", from, errno);
        }
        if (got == 0) return;
        writeAll(target, std::string_view(buffer.get(), static_cast<std::size_t>(got)), to);
        progress.add(static_cast<std::size_t>(got));
    }
}

// The CRC-32 of the file as it now is on disk, read back in blocks through `buffer`.
std::uint32_t crc32Of(const std::filesystem::path& file, char* buffer) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) throw PlatformFailure::fromErrno("open", file, errno);
    std::uint32_t crc = 0;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, readBackBlockSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw PlatformFailure::fromErrno("read", file, errno);
        }
        if (got == 0) return crc;
        crc = libdeflate_crc32(crc, buffer, static_cast<std::size_t>(got));
    }
}

// One vetted entry on its way to the disk.
struct EntryJob {
    std::int64_t index = 0;
    std::string path;  // relative to the content folder
    std::filesystem::path output;
    std::int64_t declaredSize = 0;
    std::optional<std::uint32_t> crc;
};

// Thrown inside an extraction that a failure of an earlier entry has made pointless.
struct Superseded {};

// What the copy checked of each file it placed, from any of its threads.
class CheckRecord {
public:
    void add(FileCheck check) {
        std::lock_guard lock(mutex_);
        checks_.push_back(std::move(check));
    }
    ContentChecks take() {
        std::lock_guard lock(mutex_);
        return std::move(checks_);
    }

private:
    std::mutex mutex_;
    ContentChecks checks_;
};

// Extracts vetted entries on worker threads, each with a reader of the ZIP of its own, so
// that inflating, writing and reading back use every core. The outcome is the one of
// extracting the entries one by one in directory order: when several fail, the failure of
// the first is reported and the entries after it are abandoned. Only a few entries wait in
// the queue, so memory does not grow with the download.
class ExtractionWorkers {
    // What one worker extracts with: a reader of the ZIP and a read-back buffer of its own.
    struct Tools {
        explicit Tools(const std::filesystem::path& zipFile) : zip(zipFile) {}
        ZipReader zip;
        std::unique_ptr<char[]> readBack =
            std::make_unique_for_overwrite<char[]>(readBackBlockSize);
    };

public:
    ExtractionWorkers(const std::filesystem::path& zipFile, unsigned count,
                      ProgressReporter& progress, CheckRecord& record)
        : progress_(progress), record_(record) {
        // Everything a worker needs is made before any thread starts.
        for (unsigned i = 0; i < count; ++i) tools_.emplace_back(zipFile);
        threads_.reserve(count);
        try {
            for (Tools& tools : tools_) threads_.emplace_back([this, &tools] { work(tools); });
        } catch (const std::system_error&) {
            // A process that may not start threads extracts with the ones it has, or alone.
        }
    }
    // Waits for the workers, so that no file is still being written when the caller returns.
    ~ExtractionWorkers() { stop(); }
    ExtractionWorkers(const ExtractionWorkers&) = delete;
    ExtractionWorkers& operator=(const ExtractionWorkers&) = delete;

    // Queues an entry, waiting while the queue is full. False once an entry has failed: no
    // later entry matters then.
    bool add(EntryJob job) {
        if (threads_.empty()) {
            extractOrRecord(tools_.front(), job);
            return !failed();
        }
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [&] { return queue_.size() < 2 * threads_.size() || failed(); });
        if (failed()) return false;
        queue_.push_back(std::move(job));
        workAdded_.notify_one();
        return true;
    }

    // Lets the queued entries finish and stops the workers; then rethrows the failure of the
    // first entry that failed, or else `laterFailure`.
    void finish(std::exception_ptr laterFailure = nullptr) {
        stop();
        if (failed()) std::rethrow_exception(firstFailure_);
        if (laterFailure) std::rethrow_exception(laterFailure);
    }

private:
    bool failed() const { return firstFailure_ != nullptr; }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        workAdded_.notify_all();
        threads_.clear();  // joins
    }

    void work(Tools& tools) {
        for (;;) {
            EntryJob job;
            {
                std::unique_lock lock(mutex_);
                workAdded_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                spaceFree_.notify_one();
                if (job.index > firstFailedIndex_) continue;
            }
            extractOrRecord(tools, job);
        }
    }

    void extractOrRecord(Tools& tools, const EntryJob& job) {
        try {
            extract(tools, job);
        } catch (const Superseded&) {
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (job.index < firstFailedIndex_) {
                firstFailedIndex_ = job.index;
                firstFailure_ = std::current_exception();
            }
            spaceFree_.notify_all();
        }
    }

    bool superseded(std::int64_t index) {
        std::lock_guard lock(mutex_);
        return index > firstFailedIndex_;
    }

    void extract(Tools& tools, const EntryJob& job) {
        {
            // On a failure the destructor flushes and closes, and the partial file stays.
            LimitedOutputFileStream stream(job.output, job.declaredSize);
            tools.zip.read(job.index, [&](std::string_view block) {
                if (superseded(job.index)) throw Superseded{};
                stream.writeBytes(block);
                progress_.add(block.size());
                return true;
            });
            stream.close();
        }
        struct stat status;
        if (::stat(job.output.c_str(), &status) != 0) {
            throw PlatformFailure::fromErrno("measure", job.output, errno);
        }
        if (status.st_size != job.declaredSize) {
            throw refusal(ImportRefusal::IncompleteFile);
        }
        // The CRC-32 of what is on disk: the one declared, once they match.
        const std::uint32_t crc = crc32Of(job.output, tools.readBack.get());
        if (job.crc && crc != *job.crc) {
            throw refusal(ImportRefusal::FailedIntegrityCheck);
        }
        record_.add({job.path, static_cast<std::uint64_t>(job.declaredSize), crc});
    }

    ProgressReporter& progress_;
    CheckRecord& record_;
    std::deque<Tools> tools_;  // a deque keeps each in place for its thread
    std::mutex mutex_;
    std::condition_variable workAdded_;
    std::condition_variable spaceFree_;
    std::deque<EntryJob> queue_;
    bool closed_ = false;
    std::int64_t firstFailedIndex_ = std::numeric_limits<std::int64_t>::max();
    std::exception_ptr firstFailure_;
    // Last, so that the threads end before the state they use goes.
    std::vector<std::jthread> threads_;
};

// One worker per core, within reason: each holds a reader of the ZIP and a few buffers.
unsigned workerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

class PackageCopy {
public:
    PackageCopy(const std::filesystem::path& contentDirectory, ProgressReporter& progress)
        : content_(contentDirectory), progress_(progress) {}

    void copySeparateFile(const std::string& picked);
    void extractZip(const std::string& picked);
    // What was checked of every file placed so far.
    ContentChecks checks() { return record_.take(); }

private:
    void vetEntries(ZipReader& zip, ExtractionWorkers& workers);

    std::filesystem::path content_;
    ProgressReporter& progress_;
    CheckRecord record_;
    std::unordered_set<std::string> takenNames_;
    std::int64_t total_ = 0;
};

void PackageCopy::copySeparateFile(const std::string& picked) {
    std::string name = safeRelativePath(lastSegment(picked));
    if (!takenNames_.insert(lowerCase(name)).second) {
        throw refusal(ImportRefusal::SameNamePicked);
    }

    FileDescriptor source(::open(picked.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throw PlatformFailure::fromErrno("open", picked, errno);
    struct stat status;
    if (::fstat(source.get(), &status) != 0) {
        throw PlatformFailure::fromErrno("measure", picked, errno);
    }
    // A device or pipe has no size to count against the limit, and may never end.
    if (!S_ISREG(status.st_mode)) {
        throw PlatformFailure::fromErrno("copy", picked, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    if (!addWithinLimit(total_, status.st_size)) {
        throw refusal(ImportRefusal::FilesOverLimit);
    }

    std::filesystem::path target = content_ / name;
    FileDescriptor copy(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               privateFileMode));
    if (copy.get() < 0) throw PlatformFailure::fromErrno("create", target, errno);
    copyContent(source.get(), picked, copy.get(), target, progress_);
    if (copy.close() != 0) throw PlatformFailure::fromErrno("close", target, errno);
    // The copy may have been made in the kernel: its CRC-32 is read back from the disk.
    auto buffer = std::make_unique_for_overwrite<char[]>(readBackBlockSize);
    record_.add({name, static_cast<std::uint64_t>(status.st_size), crc32Of(target, buffer.get())});
}

void PackageCopy::extractZip(const std::string& picked) {
    // Counted from the end records first: the ZIP reader holds every entry it lists in memory.
    if (auto end = readZipDirectoryEnd(picked); end && end->entries > importEntryLimit) {
        throw refusal(ImportRefusal::TooManyFiles);
    }
    ZipReader zip(picked);
    if (zip.entryCount() > importEntryLimit) {
        throw refusal(ImportRefusal::TooManyFiles);
    }
    // What the entries declare; a package over the size limit is refused for that, in order.
    std::int64_t declared = 0;
    bool withinLimit = true;
    for (std::int64_t index = 0; index < zip.entryCount() && withinLimit; ++index) {
        withinLimit = addWithinLimit(declared, zip.entry(index).declaredSize);
    }
    if (withinLimit) requireRoom(content_, static_cast<std::uint64_t>(declared));
    progress_.start(static_cast<std::uint64_t>(declared));
    ExtractionWorkers workers(picked, workerCount(), progress_, record_);
    try {
        vetEntries(zip, workers);
    } catch (...) {
        // Entries queued before this one were earlier in the directory: a failure of theirs
        // comes first.
        workers.finish(std::current_exception());
    }
    workers.finish();
}

// Runs the rules that depend on the entries before (names, links, the total size) in
// directory order, and hands each entry that passes them to the workers.
void PackageCopy::vetEntries(ZipReader& zip, ExtractionWorkers& workers) {
    std::int64_t count = zip.entryCount();
    std::filesystem::path madeDirectory;
    for (std::int64_t index = 0; index < count; ++index) {
        ZipEntryInfo entry = zip.entry(index);
        // Vetted for every entry, skipped ones included: one unsafe name refuses the ZIP.
        std::string path = safeRelativePath(entry.name);
        if (entry.isUnixLink) {
            bool hasTarget = false;
            zip.read(index, [&](std::string_view block) {
                hasTarget = !block.empty();
                return !hasTarget;
            });
            if (hasTarget) throw refusal(ImportRefusal::LinkedFiles);
        }
        if (entry.isDirectory || path.empty()) continue;
        // Resource forks and Finder files of macOS archivers; the tests are case-sensitive.
        if (path.starts_with("__MACOSX/") || lastSegment(path) == ".DS_Store") continue;
        if (!takenNames_.insert(lowerCase(path)).second) {
            throw refusal(ImportRefusal::DuplicateNames);
        }
        if (!addWithinLimit(total_, entry.declaredSize)) {
            throw refusal(ImportRefusal::PackageOverLimit);
        }

        std::filesystem::path output = content_ / path;
        // Made here, in order, so that no two workers make the same folder; entries of one
        // folder usually follow each other.
        if (output.parent_path() != madeDirectory) {
            createPrivateFolders(output.parent_path());
            madeDirectory = output.parent_path();
        }
        if (!workers.add({index, path, std::move(output), entry.declaredSize, entry.crc})) return;
    }
}

}  // namespace

ContentChecks _copyPackage(const std::vector<std::string>& pickedPaths,
                           const std::filesystem::path& contentDirectory,
                           const CopyProgressSink& progress) {
    // Separate files: their sizes now, before the first is copied.
    std::int64_t size = 0;
    bool withinLimit = true;
    bool withZip = false;
    for (const std::string& picked : pickedPaths) {
        struct stat status {};
        withZip = withZip || isZip(picked);
        if (!isZip(picked) && ::stat(picked.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            withinLimit = withinLimit && addWithinLimit(size, status.st_size);
        }
    }
    if (withinLimit) requireRoom(contentDirectory, static_cast<std::uint64_t>(size));

    ProgressReporter reporter(progress);
    // A ZIP's progress starts once its entries are counted.
    if (!withZip) reporter.start(static_cast<std::uint64_t>(size));
    PackageCopy copy(contentDirectory, reporter);
    for (const std::string& picked : pickedPaths) {
        if (!isZip(picked)) {
            copy.copySeparateFile(picked);
            continue;
        }
        // Separate files picked before the ZIP have already been copied; the caller discards
        // the staging directory.
        if (pickedPaths.size() > 1) throw refusal(ImportRefusal::OneZipAtATime);
        copy.extractZip(picked);
    }
    return sortedChecks(copy.checks());
}

}  // namespace quorvane
