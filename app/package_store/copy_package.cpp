/*
 * Fills a content directory from the user's picks, which are either separate files or a single
 * ZIP. One PackageCopy serves the whole call, so its set of taken names and its running size total
 * cover everything copied. For each file the name is vetted and claimed and the size counted
 * before any output is created. Failures are thrown as exceptions and nothing already written is
 * removed here, so the directory is only usable when the call returns normally.
 */
#include "package_store/copy_package.h"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "common/failures.h"
#include "package_store/file_io.h"
#include "package_store/limited_output_file_stream.h"
#include "package_store/safe_relative_path.h"
#include "package_store/zip_reader.h"

namespace quorvane {
namespace {

// 8 × 1024³ bytes, summed over one whole call; ZIP entries count with their declared, uncompressed
// size.
constexpr std::int64_t totalSizeLimit = 8589934592;  // "8 GB"
// Compared with the ZIP's full entry count, so directories and skipped entries use it up too;
// exactly 20000 passes.
constexpr std::int64_t entryCountLimit = 20000;
constexpr std::size_t readBackBlockSize = 262144;
constexpr std::size_t copyBlockSize = 1048576;

// Unicode lower-case mapping, the same in every locale. A name that is not UTF-8 (a Linux
// file name can be any bytes) has only its ASCII letters lowered.
std::string lowerCase(std::string_view text) {
    // g_utf8_strdown needs valid UTF-8. With an explicit length the check also rejects embedded
    // NUL bytes, so reading the result below as a C string cuts nothing off.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string lowered(text);
        for (char& c : lowered) c = g_ascii_tolower(c);
        return lowered;
    }
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
    return lowered.get();
}

bool isZip(std::string_view pickedPath) {
    // The name alone decides, in any letter case: "Book.ZIP" counts as a ZIP, and the content is
    // not looked at.
    return lowerCaseExtension(lastSegment(pickedPath)) == ".zip";
}

// Adds `size` to `total` unless that passes the limit; a total equal to it passes.
bool addWithinLimit(std::int64_t& total, std::int64_t size) {
    // Subtracting avoids the overflow that `total + size` could hit, and `total` never exceeds the
    // limit, so the difference is never negative. With a total of 8589934000, a size of 592 passes
    // and 593 is refused, leaving the total unchanged.
    if (size < 0 || size > totalSizeLimit - total) return false;
    total += size;
    return true;
}

// Copies the open `source` to the end, in the kernel where it can, else through a buffer.
void copyContent(int source, const std::filesystem::path& from, int target,
                 const std::filesystem::path& to) {
    for (;;) {
        // Null offsets make the kernel advance both descriptors' own positions, so each round, and
        // the buffered loop below, continues where the last one stopped.
        ssize_t done = ::copy_file_range(source, nullptr, target, nullptr, copyBlockSize, 0);
        if (done > 0) continue;
        if (done == 0) return;
        if (errno == EINTR) continue;
        // These errors mean the kernel cannot copy between this pair of files, not that the copy
        // is lost; the others are final.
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
    }
}

class PackageCopy {
public:
    explicit PackageCopy(const std::filesystem::path& contentDirectory)
        : content_(contentDirectory) {}

    void copySeparateFile(const std::string& picked);
    void extractZip(const std::string& picked);

private:
    void extractEntry(ZipReader& zip, std::int64_t index, const ZipEntryInfo& entry,
                      const std::string& path);
    std::uint32_t crc32Of(const std::filesystem::path& file);

    std::filesystem::path content_;
    // Lower-cased relative paths, so names differing only in case collide, as they would on a
    // case-insensitive file system.
    std::unordered_set<std::string> takenNames_;
    std::int64_t total_ = 0;
    // Allocated at the first CRC check and reused for later entries.
    std::unique_ptr<char[]> readBackBuffer_;
};

// Only the last segment of the picked path is kept, so files from different directories land side
// by side: "/a/Notes.txt" and "/b/notes.txt" clash and the second is refused.
void PackageCopy::copySeparateFile(const std::string& picked) {
    std::string name = safeRelativePath(lastSegment(picked));
    if (!takenNames_.insert(lowerCase(name)).second) {
        throw FormatFailure("Choose files with distinct names.");
    }

    FileDescriptor source(::open(picked.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throw PlatformFailure::fromErrno("open", picked, errno);
    struct stat status;
    // Measures the open descriptor rather than the path, so the file checked is the one copied
    // even if the path is replaced meanwhile.
    if (::fstat(source.get(), &status) != 0) {
        throw PlatformFailure::fromErrno("measure", picked, errno);
    }
    // A device or pipe has no size to count against the limit, and may never end.
    if (!S_ISREG(status.st_mode)) {
        throw PlatformFailure::fromErrno("copy", picked, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    if (!addWithinLimit(total_, status.st_size)) {
        throw FormatFailure("These files exceed the 8 GB limit.");
    }

    std::filesystem::path target = content_ / name;
    // O_EXCL makes creation fail if anything already has this name, so no existing file is
    // overwritten.
    FileDescriptor copy(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (copy.get() < 0) throw PlatformFailure::fromErrno("create", target, errno);
    copyContent(source.get(), picked, copy.get(), target);
    // Closed explicitly because some file systems report a failed write only here.
    if (copy.close() != 0) throw PlatformFailure::fromErrno("close", target, errno);
}

void PackageCopy::extractZip(const std::string& picked) {
    ZipReader zip(picked);
    std::int64_t count = zip.entryCount();
    if (count > entryCountLimit) throw FormatFailure("This package contains too many files.");

    for (std::int64_t index = 0; index < count; ++index) {
        ZipEntryInfo entry = zip.entry(index);
        // Vetted for every entry, skipped ones included: one unsafe name refuses the ZIP.
        std::string path = safeRelativePath(entry.name);
        // A link entry stores its target as content, so one non-empty block is enough to refuse
        // the ZIP. A link without content goes on like any other entry.
        if (entry.isUnixLink) {
            bool hasTarget = false;
            zip.read(index, [&](std::string_view block) {
                hasTarget = !block.empty();
                return !hasTarget;
            });
            if (hasTarget) throw FormatFailure("Linked files are not supported.");
        }
        // Directories are created only as parents of extracted files, so an empty one leaves no
        // trace.
        if (entry.isDirectory || path.empty()) continue;
        // Resource forks and Finder files of macOS archivers; the tests are case-sensitive.
        if (path.starts_with("__MACOSX/") || lastSegment(path) == ".DS_Store") continue;
        // Comes after the skips, so skipped entries neither claim a name nor add to the total.
        if (!takenNames_.insert(lowerCase(path)).second) {
            throw FormatFailure("This package has duplicate file names.");
        }
        if (!addWithinLimit(total_, entry.declaredSize)) {
            throw FormatFailure("This package exceeds the 8 GB limit.");
        }
        extractEntry(zip, index, entry, path);
    }
}

void PackageCopy::extractEntry(ZipReader& zip, std::int64_t index, const ZipEntryInfo& entry,
                               const std::string& path) {
    std::filesystem::path output = content_ / path;
    std::error_code error;
    std::filesystem::create_directories(output.parent_path(), error);
    if (error) throw PlatformFailure::fileSystem("create", output.parent_path(), error);

    {
        // On a failure the destructor flushes and closes, and the partial file stays.
        LimitedOutputFileStream stream(output, entry.declaredSize);
        zip.read(index, [&](std::string_view block) {
            stream.writeBytes(block);
            return true;
        });
        // Must precede the measuring below, which would otherwise miss bytes still buffered.
        stream.close();
    }

    struct stat status;
    if (::stat(output.c_str(), &status) != 0) {
        throw PlatformFailure::fromErrno("measure", output, errno);
    }
    if (status.st_size != entry.declaredSize) {
        throw FormatFailure("A file in this package is incomplete.");
    }
    // An entry without a recorded CRC is checked by size alone.
    if (entry.crc && crc32Of(output) != *entry.crc) {
        throw FormatFailure("A file in this ZIP failed its integrity check.");
    }
}

// The CRC-32 of the file as it now is on disk, read back in blocks.
std::uint32_t PackageCopy::crc32Of(const std::filesystem::path& file) {
    if (!readBackBuffer_)
        readBackBuffer_ = std::make_unique_for_overwrite<char[]>(readBackBlockSize);
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) throw PlatformFailure::fromErrno("open", file, errno);
    std::uint32_t crc = 0;
    for (;;) {
        ssize_t got = ::read(fd.get(), readBackBuffer_.get(), readBackBlockSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw PlatformFailure::fromErrno("read", file, errno);
        }
        if (got == 0) return crc;
        // Each block continues from the previous value, starting at 0, so the result equals one
        // pass over the whole file. With full reads, 600000 bytes go through as 262144, 262144 and
        // 75712.
        crc = libdeflate_crc32(crc, readBackBuffer_.get(), static_cast<std::size_t>(got));
    }
}

}  // namespace

void _copyPackage(const std::vector<std::string>& pickedPaths,
                  const std::filesystem::path& contentDirectory) {
    // Shared by all picks, so duplicate names and the size limit are judged across them; an empty
    // list copies nothing.
    PackageCopy copy(contentDirectory);
    for (const std::string& picked : pickedPaths) {
        if (!isZip(picked)) {
            copy.copySeparateFile(picked);
            continue;
        }
        // Separate files picked before the ZIP have already been copied; the caller discards
        // the staging directory.
        if (pickedPaths.size() > 1) throw FormatFailure("Open one ZIP at a time.");
        copy.extractZip(picked);
    }
}

}  // namespace quorvane
