#include "keepsake/library_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/failures.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Taken when the library is loaded into the process, which is when the process starts, and
// taken early: file systems stamp times from a clock that lags by a tick, and some keep only
// whole or even seconds, so a folder made in this run's first moment may read as older than
// the run. A leftover of a run that ended in those seconds waits for the next start.
const fs::file_time_type loadedAt = fs::file_time_type::clock::now() - std::chrono::seconds(2);

bool locked(const fs::path& folder, bool whenMissing) {
    FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return errno == ENOENT ? whenMissing : true;
    // The lock this takes ends with the descriptor, a moment later.
    return flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

// The Reader locks the staging folder and its helper the content folder inside: either one
// still running keeps the folder.
bool lockedByRunningImport(const fs::path& staging) {
    return locked(staging, true) || locked(staging / "content", false);
}

// The temporary records of removals that an interrupted run left inside a keepsake; a record
// being written now is newer than the start of this run.
void sweepInterruptedRecords(const fs::path& keepsake, fs::file_time_type startedAt) {
    std::error_code error;
    for (fs::directory_iterator entries(keepsake, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!name.starts_with(".package-") || !name.ends_with(".json")) continue;
        if (!entries->is_regular_file(error) || entries->is_symlink(error)) continue;
        fs::file_time_type changed = fs::last_write_time(entries->path(), error);
        if (!error && changed < startedAt) fs::remove(entries->path(), error);
        error.clear();
    }
}

}  // namespace

StagingLock::StagingLock(const fs::path& staging)
    : folder_(open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
    if (folder_.get() < 0) throw PlatformFailure::fromErrno("open the folder", staging, errno);
    lockExclusively(folder_, staging);
}

void sweepLeftovers(const fs::path& libraryRoot, fs::file_time_type startedAt) {
    std::error_code error;
    for (fs::directory_iterator entries(libraryRoot, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path& path = entries->path();
        const std::string name = path.filename().string();
        if (!entries->is_directory(error) || entries->is_symlink(error)) continue;
        if (!name.starts_with(".")) {
            sweepInterruptedRecords(path, startedAt);
            continue;
        }
        bool leftover = name.starts_with(removalPrefix);
        if (name.starts_with(stagingPrefix)) {
            fs::file_time_type changed = fs::last_write_time(path, error);
            leftover = !error && changed < startedAt && !lockedByRunningImport(path);
        }
        if (leftover) fs::remove_all(path, error);
        error.clear();
    }
}

fs::file_time_type processStart() { return loadedAt; }

}  // namespace quorvane
