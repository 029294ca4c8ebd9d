#include "import/copy_package.h"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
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
    std::int64_t declaredSize = 0;
    std::optional<std::uint32_t> crc;
    // Where its data lie, for reading them straight from the file; else the ZIP reader reads
    // them.
    std::optional<ZipEntryData> data;
};

// Thrown inside an extraction that a failure of an earlier entry has made pointless.
struct Superseded {};

// An entry this large to inflate or write goes to a worker of its own, and before the smaller
// ones: the copy ends about when the largest entry does, however late it comes in the
// directory.
constexpr std::uint64_t largeEntrySize = 8 * 1048576;
// Smaller entries go to the workers in runs that follow each other in the directory, and so
// in the file: one wake-up serves many of them, which read the file from one place on.
constexpr std::size_t batchEntries = 64;
constexpr std::uint64_t batchSize = 4 * 1048576;

// Takes the blocks of one large entry from the thread that inflates them and checks and writes
// them on a thread of its own, so that inflating never waits for the file: a large entry is
// done about when its inflating is. Blocks are inflated straight into a few slots of its own.
class BlockWriter {
public:
    static constexpr std::size_t slotCount = 4;

    // Starts the thread that hands each block to `write`; throws std::system_error when no
    // thread can be started.
    explicit BlockWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {
        for (auto& slot : slots_)
            slot = std::make_unique_for_overwrite<char[]>(ZipReader::blockSize);
        for (std::size_t i = 0; i < slotCount; ++i) free_.push_back(i);
        thread_ = std::jthread([this] { run(); });
    }
    // Stops the thread, whatever it still holds.
    ~BlockWriter() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The slot the next block may be inflated into, ZipReader::blockSize bytes, waiting while
    // every slot is taken; rethrows the failure of a block written before.
    char* nextSlot() {
        if (!reserved_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !free_.empty() || failure_; });
            if (failure_) std::rethrow_exception(failure_);
            reserved_ = free_.front();
            free_.pop_front();
        }
        return slots_[*reserved_].get();
    }

    // Queues `block` (at most ZipReader::blockSize bytes), which lies in the slot nextSlot gave
    // or is copied there; rethrows the failure of a block written before.
    void add(std::string_view block) {
        char* slot = nextSlot();
        if (block.data() != slot) std::memcpy(slot, block.data(), block.size());
        {
            std::lock_guard lock(mutex_);
            filled_.push_back({*reserved_, block.size()});
            reserved_.reset();
        }
        changed_.notify_all();
    }

    // Waits until every block is written; rethrows the failure of one.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return free_.size() + (reserved_ ? 1 : 0) == slotCount || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !filled_.empty() || stopped_; });
            if (stopped_) return;
            const auto [slot, size] = filled_.front();
            filled_.pop_front();
            // Nothing after a block that failed reaches the file.
            const bool failed = failure_ != nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                if (!failed) write_(std::string_view(slots_[slot].get(), size));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            free_.push_back(slot);
            if (failure && !failure_) failure_ = failure;
            changed_.notify_all();
        }
    }

    std::function<void(std::string_view)> write_;
    std::unique_ptr<char[]> slots_[slotCount];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<std::pair<std::size_t, std::size_t>> filled_;  // slot and length, in order
    std::optional<std::size_t> reserved_;  // the inflating thread's, given by nextSlot
    std::exception_ptr failure_;
    bool stopped_ = false;
    // Last, so that the thread ends before the state it uses goes.
    std::jthread thread_;
};

// What an entry costs to extract: its stored bytes to inflate, its declared ones to write.
std::uint64_t workSize(const EntryJob& job) {
    const auto declared = static_cast<std::uint64_t>(job.declaredSize);
    return job.data ? std::max(job.data->compressedSize, declared) : declared;
}

// Extracts vetted entries on worker threads, so that inflating, checking and writing use every
// core. Each worker reads the archive straight from the file where the central directory placed
// an entry (DirectZipData), and through a ZIP reader of its own where it did not. The entries are
// given out in runs from a list made before any worker starts, so no worker waits for another. The
// outcome is the one of extracting the entries one by one in directory order: when several fail,
// the failure of the first is reported and the entries after it are abandoned.
class ExtractionWorkers {
    // What one worker extracts with, and the checks of what it placed.
    struct Tools {
        explicit Tools(const std::filesystem::path& zipFile) : direct(zipFile) {}
        DirectZipData direct;
        std::unique_ptr<ZipReader> zip;  // made when an entry needs it
        ContentChecks checks;
    };

public:
    ExtractionWorkers(const std::filesystem::path& zipFile, int contentFd,
                      const std::filesystem::path& content, ProgressReporter& progress)
        : zipFile_(zipFile), contentFd_(contentFd), content_(content), progress_(progress) {}

    // Extracts `jobs`, each vetted in directory order, and returns the checks of every file
    // placed; or rethrows the failure of the first entry in directory order that failed.
    ContentChecks run(std::vector<EntryJob> jobs) {
        jobs_ = std::move(jobs);
        planBatches();
        const unsigned count = std::min<std::size_t>(workerCount(), batches_.size());
        std::deque<Tools> tools;  // a deque keeps each in place for its thread
        {
            std::vector<std::jthread> threads;
            threads.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                Tools& own = tools.emplace_back(zipFile_);
                try {
                    threads.emplace_back([this, &own] { work(own); });
                } catch (const std::system_error&) {
                    // A process that may not start threads extracts with the ones it has.
                    tools.pop_back();
                    break;
                }
            }
            if (threads.empty()) work(tools.emplace_back(zipFile_));
        }  // joins
        if (firstFailure_) std::rethrow_exception(firstFailure_);
        ContentChecks checks;
        for (Tools& own : tools) {
            checks.insert(checks.end(), std::make_move_iterator(own.checks.begin()),
                          std::make_move_iterator(own.checks.end()));
        }
        return checks;
    }

private:
    // One worker per core it may run on, within reason: each holds a descriptor of the archive
    // and a few buffers.
    static unsigned workerCount() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                               ? CPU_COUNT(&cpus)
                               : static_cast<int>(std::thread::hardware_concurrency());
        return static_cast<unsigned>(std::clamp(usable, 1, 8));
    }

    // The order of extraction: the large entries first, largest first, each alone; then the
    // others in directory order, in runs.
    void planBatches() {
        std::vector<std::size_t> large;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (workSize(jobs_[i]) >= largeEntrySize) large.push_back(i);
        }
        std::stable_sort(large.begin(), large.end(), [&](std::size_t a, std::size_t b) {
            return workSize(jobs_[a]) > workSize(jobs_[b]);
        });
        order_ = large;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (workSize(jobs_[i]) < largeEntrySize) order_.push_back(i);
        }
        for (std::size_t begin = 0; begin < order_.size();) {
            std::size_t end = begin + 1;
            std::uint64_t size = workSize(jobs_[order_[begin]]);
            if (size < largeEntrySize) {
                while (end < order_.size() && end - begin < batchEntries && size < batchSize &&
                       workSize(jobs_[order_[end]]) < largeEntrySize) {
                    size += workSize(jobs_[order_[end++]]);
                }
            }
            batches_.push_back({begin, end});
            begin = end;
        }
    }

    void work(Tools& tools) {
        for (std::size_t batch; (batch = nextBatch_.fetch_add(1)) < batches_.size();) {
            for (std::size_t at = batches_[batch].first; at < batches_[batch].second; ++at) {
                const EntryJob& job = jobs_[order_[at]];
                if (superseded(job.index)) continue;
                extractOrRecord(tools, job);
            }
        }
    }

    void extractOrRecord(Tools& tools, const EntryJob& job) {
        try {
            extract(tools, job);
        } catch (const Superseded&) {
        } catch (...) {
            std::lock_guard lock(failureMutex_);
            if (job.index < firstFailedIndex_.load()) {
                firstFailedIndex_.store(job.index);
                firstFailure_ = std::current_exception();
            }
        }
    }

    bool superseded(std::int64_t index) const {
        return index > firstFailedIndex_.load(std::memory_order_relaxed);
    }

    void extract(Tools& tools, const EntryJob& job) {
        const std::filesystem::path output = content_ / job.path;
        // On a failure the destructor flushes and closes, and the partial file stays.
        std::optional<LimitedOutputFileStream> stream;
        // The CRC-32 of what reaches the file, computed while each block is in the cache.
        std::uint32_t crc = 0;
        auto write = [&](std::string_view block) {
            stream->writeBytes(block);
            crc = libdeflate_crc32(crc, block.data(), block.size());
            progress_.add(block.size());
        };
        // Declared after the stream, so that its thread stops before the stream goes.
        std::optional<BlockWriter> writer;
        auto start = [&] {
            writer.reset();
            stream.reset();
            crc = 0;
            stream.emplace(contentFd_, job.path, output, job.declaredSize);
            // Stored data are only checked and written: no thread would save them a wait.
            if (workSize(job) < largeEntrySize || (job.data && !job.data->deflated)) return;
            try {
                writer.emplace(write);
            } catch (const std::system_error&) {
                // Without a thread of its own the entry is written as it is inflated.
            }
        };
        auto consume = [&](std::string_view block) {
            if (superseded(job.index)) throw Superseded{};
            if (writer) {
                writer->add(block);
            } else {
                write(block);
            }
            return true;
        };
        auto slot = [&] { return writer->nextSlot(); };
        start();
        if (!job.data || !tools.direct.read(*job.data, consume,
                                            writer ? std::function<char*()>(slot) : nullptr)) {
            // Not as the central directory promised: the ZIP reader reads it again from the
            // start, and says what is wrong in its own words.
            if (writer) writer->finish();
            if (stream->written() > 0) start();
            if (!tools.zip) tools.zip = std::make_unique<ZipReader>(zipFile_);
            tools.zip->read(job.index, consume);
        }
        if (writer) writer->finish();
        writer.reset();
        // The length the file system has: opened, measured and closed once.
        const std::int64_t size = stream->sizeOnDisk();
        stream->close();
        if (size != job.declaredSize) {
            throw refusal(ImportRefusal::IncompleteFile);
        }
        if (job.crc && crc != *job.crc) {
            throw refusal(ImportRefusal::FailedIntegrityCheck);
        }
        tools.checks.push_back({job.path, static_cast<std::uint64_t>(job.declaredSize), crc});
    }

    std::filesystem::path zipFile_;
    int contentFd_;
    std::filesystem::path content_;
    ProgressReporter& progress_;
    std::vector<EntryJob> jobs_;
    std::vector<std::size_t> order_;  // positions in jobs_, in the order of extraction
    std::vector<std::pair<std::size_t, std::size_t>> batches_;  // ranges of order_
    std::atomic<std::size_t> nextBatch_ = 0;
    std::mutex failureMutex_;
    std::atomic<std::int64_t> firstFailedIndex_ = std::numeric_limits<std::int64_t>::max();
    std::exception_ptr firstFailure_;
};

class PackageCopy {
public:
    PackageCopy(const std::filesystem::path& contentDirectory, ProgressReporter& progress)
        : content_(contentDirectory), progress_(progress) {}

    void copySeparateFile(const std::string& picked);
    void extractZip(const std::string& picked);
    // What was checked of every file placed so far.
    ContentChecks checks() { return std::move(checks_); }

private:
    std::vector<EntryJob> vetEntries(ZipReader& zip, int contentFd, std::exception_ptr& vetFailure);
    void makeFolders(int contentFd, const std::string& path);

    std::filesystem::path content_;
    ProgressReporter& progress_;
    ContentChecks checks_;
    std::unordered_set<std::string> takenNames_;
    // The folders made and the files vetted so far, relative to the content folder: nothing
    // else makes any there.
    std::unordered_set<std::string> madeFolders_;
    std::unordered_set<std::string> vettedFiles_;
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
    FileDescriptor copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               privateFileMode));
    if (copy.get() < 0) throw PlatformFailure::fromErrno("create", target, errno);
    copyContent(source.get(), picked, copy.get(), target, progress_);
    if (copy.close() != 0) throw PlatformFailure::fromErrno("close", target, errno);
    // The copy may have been made in the kernel: its CRC-32 is read back from the disk.
    auto buffer = std::make_unique_for_overwrite<char[]>(readBackBlockSize);
    checks_.push_back(
        {name, static_cast<std::uint64_t>(status.st_size), crc32Of(target, buffer.get())});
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

    FileDescriptor contentFd(::open(content_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (contentFd.get() < 0) throw PlatformFailure::fromErrno("open", content_, errno);
    // Every entry is vetted before any is extracted; those before a refused one are extracted
    // all the same, and a failure of theirs comes first, as if they had been extracted one by
    // one.
    std::exception_ptr vetFailure;
    std::vector<EntryJob> jobs = vetEntries(zip, contentFd.get(), vetFailure);
    ExtractionWorkers workers(picked, contentFd.get(), content_, progress_);
    ContentChecks placed = workers.run(std::move(jobs));
    checks_.insert(checks_.end(), std::make_move_iterator(placed.begin()),
                   std::make_move_iterator(placed.end()));
    if (vetFailure) std::rethrow_exception(vetFailure);
}

// Runs the rules that depend on the entries before (names, links, the total size) in
// directory order, up to the first entry they refuse, whose failure goes to `vetFailure`, and
// returns the entries that passed them, their folders made.
std::vector<EntryJob> PackageCopy::vetEntries(ZipReader& zip, int contentFd,
                                              std::exception_ptr& vetFailure) {
    std::vector<EntryJob> jobs;
    const std::int64_t count = zip.entryCount();
    try {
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
            // Made here, in order, so that no two workers make the same folder.
            makeFolders(contentFd, path);
            vettedFiles_.insert(path);
            std::optional<ZipEntryData> data = zip.dataOf(index);
            jobs.push_back({index, std::move(path), entry.declaredSize, entry.crc, data});
        }
    } catch (...) {
        vetFailure = std::current_exception();
    }
    return jobs;
}

// Makes the folders above the file `path` that are not there yet, private.
void PackageCopy::makeFolders(int contentFd, const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (madeFolders_.contains(folder)) continue;
        // A file of an earlier entry holds the name, or will once the workers have placed it.
        const int error = vettedFiles_.contains(folder)                                  ? ENOTDIR
                          : ::mkdirat(contentFd, folder.c_str(), privateFolderMode) != 0 ? errno
                                                                                         : 0;
        if (error != 0) {
            throw PlatformFailure::fromErrno("create the folder",
                                             content_ / path.substr(0, path.rfind('/')), error);
        }
        madeFolders_.insert(std::move(folder));
    }
}

}  // namespace

ContentChecks copyPackage(const std::vector<std::string>& pickedPaths,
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
