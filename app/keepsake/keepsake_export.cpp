#include "keepsake/keepsake_export.h"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "common/failures.h"
#include "files/file_io.h"
#include "files/new_id.h"
#include "import/import_package.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t blockSize = 262144;
// How much is written before the disk is asked to start writing it.
constexpr std::uint64_t writeBehind = 8 * 1024 * 1024;
// Larger files are stored whatever they are: deflating them would take longer than the copy.
constexpr std::uint64_t deflateLimit = 16 * 1024 * 1024;
constexpr std::uint32_t full32 = 0xffffffffu;
constexpr std::uint16_t full16 = 0xffffu;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint16_t utf8Name = 1u << 11;
constexpr std::uint32_t regularFileAttributes = 0100644u << 16;

// Little-endian fields, as ZIP writes every number.
class Fields {
public:
    Fields& u16(std::uint16_t value) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        return *this;
    }
    Fields& u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        return *this;
    }
    Fields& u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        return *this;
    }
    Fields& text(std::string_view value) {
        bytes.append(value);
        return *this;
    }
    std::string bytes;
};

[[noreturn]] void failWriting(int error, const fs::path& file) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        throw FormatFailure(std::string(copyNoRoomMessage));
    }
    // ENOENT and ENOTDIR: the folder is not there, or was removed while the copy was written.
    if (error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
        error == ENOTDIR) {
        throw FormatFailure(std::string(copyNotWritableMessage));
    }
    throw PlatformFailure::fromErrno("write", file, error);
}

// A failure to give the copy its name: a name the folder's file system refuses reads as such.
[[noreturn]] void failNaming(int error, const fs::path& file) {
    if (error == ENAMETOOLONG || error == EINVAL || error == EILSEQ) {
        throw FormatFailure(std::string(copyNameRefusedMessage));
    }
    failWriting(error, file);
}

FormatFailure changedKeepsake() { return FormatFailure(std::string(copyOfDamagedMessage)); }

// One entry as it went into the ZIP.
struct Written {
    std::string name;
    std::uint16_t method;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t offset;
};

// MS-DOS time and date, local, as ZIP stamps its entries; 1980 at the earliest.
std::pair<std::uint16_t, std::uint16_t> dosTime(std::time_t when) {
    std::tm local {};
    ::localtime_r(&when, &local);
    if (local.tm_year < 80) return {0, (1u << 5) | 1u};
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                       (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday)};
}

bool needsZip64(std::uint64_t size) { return size >= full32; }

class ZipWriter {
public:
    ZipWriter(int fd, const fs::path& file, ProgressReporter& progress,
              const std::function<bool()>& stopped)
        : fd_(fd), file_(file), progress_(progress), stopped_(stopped),
          buffer_(std::make_unique_for_overwrite<char[]>(blockSize)) {}

    void add(int content, const ExportedFile& file);
    void finish();

private:
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t done = ::write(fd_, bytes.data(), bytes.size());
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) failWriting(errno, file_);
            bytes.remove_prefix(static_cast<std::size_t>(done));
            offset_ += static_cast<std::uint64_t>(done);
        }
        // The disk starts writing what is written while the copy goes on, so that the flush
        // before the rename has little left to wait for.
        if (offset_ - startedWriting_ >= writeBehind) {
            ::sync_file_range(fd_, static_cast<off_t>(startedWriting_),
                              static_cast<off_t>(offset_ - startedWriting_),
                              SYNC_FILE_RANGE_WRITE);
            startedWriting_ = offset_;
        }
    }
    void writeAt(std::uint64_t offset, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t done =
                ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) failWriting(errno, file_);
            bytes.remove_prefix(static_cast<std::size_t>(done));
            offset += static_cast<std::uint64_t>(done);
        }
    }
    void checkStop() {
        if (stopped_ && stopped_()) throw ExportStopped();
    }
    // Copies `size` bytes of `source` into the ZIP; their CRC-32.
    std::uint32_t copyStored(int source, std::uint64_t size);

    int fd_;
    fs::path file_;
    ProgressReporter& progress_;
    const std::function<bool()>& stopped_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t offset_ = 0;
    std::uint64_t startedWriting_ = 0;
    std::vector<Written> written_;
};

std::uint32_t ZipWriter::copyStored(int source, std::uint64_t size) {
    std::uint32_t crc = 0;
    std::uint64_t copied = 0;
    for (;;) {
        checkStop();
        ssize_t got = ::read(source, buffer_.get(), blockSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw changedKeepsake();
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        if (copied > size) throw changedKeepsake();
        crc = libdeflate_crc32(crc, buffer_.get(), static_cast<std::size_t>(got));
        write(std::string_view(buffer_.get(), static_cast<std::size_t>(got)));
        progress_.add(static_cast<std::size_t>(got));
    }
    if (copied != size) throw changedKeepsake();
    return crc;
}

void ZipWriter::add(int content, const ExportedFile& file) {
    checkStop();
    FileDescriptor source(openBeneath(content, file.path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file.size) {
        throw changedKeepsake();
    }
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto [time, date] = dosTime(status.st_mtime);
    Written entry{file.path, methodStored, time, date, 0, file.size, file.size, offset_};
    const bool zip64 = needsZip64(file.size);
    const bool utf8 = g_utf8_validate(file.path.data(), static_cast<gssize>(file.path.size()),
                                      nullptr);

    // A small file that is not compressed already is read whole and deflated when that helps.
    std::string deflated;
    std::string whole;
    if (!storedAsItIs(file.path) && file.size <= deflateLimit) {
        whole.resize(file.size);
        std::size_t filled = 0;
        while (filled < whole.size()) {
            checkStop();
            ssize_t got = ::read(source.get(), whole.data() + filled, whole.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw changedKeepsake();
            filled += static_cast<std::size_t>(got);
        }
        char extra;
        if (::read(source.get(), &extra, 1) != 0) throw changedKeepsake();
        entry.crc = libdeflate_crc32(0, whole.data(), whole.size());
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(6), libdeflate_free_compressor);
        if (!compressor) throw std::bad_alloc();
        deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), whole.size()));
        const std::size_t size = libdeflate_deflate_compress(compressor.get(), whole.data(),
                                                             whole.size(), deflated.data(),
                                                             deflated.size());
        if (size > 0 && size < whole.size()) {
            deflated.resize(size);
            entry.method = methodDeflated;
            entry.compressed = size;
        }
    }

    Fields header;
    header.u32(0x04034b50)
        .u16(zip64 ? 45 : 20)
        .u16(utf8 ? utf8Name : 0)
        .u16(entry.method)
        .u16(entry.time)
        .u16(entry.date)
        .u32(0)
        .u32(zip64 ? full32 : 0)
        .u32(zip64 ? full32 : 0)
        .u16(static_cast<std::uint16_t>(file.path.size()))
        .u16(zip64 ? 20 : 0)
        .text(file.path);
    if (zip64) header.u16(1).u16(16).u64(0).u64(0);
    write(header.bytes);

    if (entry.method == methodDeflated) {
        write(deflated);
        progress_.add(whole.size());
    } else if (!whole.empty() || file.size == 0) {
        write(whole);
        progress_.add(whole.size());
    } else {
        entry.crc = copyStored(source.get(), file.size);
    }
    if (file.crc32 && *file.crc32 != entry.crc) throw changedKeepsake();

    // The CRC-32 and sizes, now known, in their places in the local header.
    Fields known;
    known.u32(entry.crc);
    if (zip64) {
        known.u32(full32).u32(full32);
    } else {
        known.u32(static_cast<std::uint32_t>(entry.compressed))
            .u32(static_cast<std::uint32_t>(entry.size));
    }
    writeAt(entry.offset + 14, known.bytes);
    if (zip64) {
        Fields sizes;
        sizes.u64(entry.size).u64(entry.compressed);
        writeAt(entry.offset + 30 + file.path.size() + 4, sizes.bytes);
    }
    written_.push_back(std::move(entry));
}

void ZipWriter::finish() {
    const std::uint64_t directoryStart = offset_;
    Fields directory;
    for (const Written& entry : written_) {
        Fields extra;
        if (needsZip64(entry.size)) extra.u64(entry.size);
        if (needsZip64(entry.compressed)) extra.u64(entry.compressed);
        if (needsZip64(entry.offset)) extra.u64(entry.offset);
        const bool zip64 = !extra.bytes.empty();
        const bool utf8 = g_utf8_validate(entry.name.data(),
                                          static_cast<gssize>(entry.name.size()), nullptr);
        directory.u32(0x02014b50)
            .u16((3u << 8) | (zip64 ? 45 : 20))
            .u16(zip64 ? 45 : 20)
            .u16(utf8 ? utf8Name : 0)
            .u16(entry.method)
            .u16(entry.time)
            .u16(entry.date)
            .u32(entry.crc)
            .u32(needsZip64(entry.compressed) ? full32
                                              : static_cast<std::uint32_t>(entry.compressed))
            .u32(needsZip64(entry.size) ? full32 : static_cast<std::uint32_t>(entry.size))
            .u16(static_cast<std::uint16_t>(entry.name.size()))
            .u16(static_cast<std::uint16_t>(zip64 ? 4 + extra.bytes.size() : 0))
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(regularFileAttributes)
            .u32(needsZip64(entry.offset) ? full32 : static_cast<std::uint32_t>(entry.offset))
            .text(entry.name);
        if (zip64) {
            directory.u16(1).u16(static_cast<std::uint16_t>(extra.bytes.size())).text(extra.bytes);
        }
    }
    write(directory.bytes);
    const std::uint64_t directorySize = offset_ - directoryStart;
    const std::uint64_t count = written_.size();
    const bool zip64 = count >= full16 || needsZip64(directoryStart) || needsZip64(directorySize);
    Fields end;
    if (zip64) {
        const std::uint64_t recordStart = offset_;
        end.u32(0x06064b50).u64(44).u16((3u << 8) | 45).u16(45).u32(0).u32(0);
        end.u64(count).u64(count).u64(directorySize).u64(directoryStart);
        end.u32(0x07064b50).u32(0).u64(recordStart).u32(1);
    }
    end.u32(0x06054b50).u16(0).u16(0);
    end.u16(zip64 ? full16 : static_cast<std::uint16_t>(count));
    end.u16(zip64 ? full16 : static_cast<std::uint16_t>(count));
    end.u32(zip64 ? full32 : static_cast<std::uint32_t>(directorySize));
    end.u32(zip64 ? full32 : static_cast<std::uint32_t>(directoryStart));
    end.u16(0);
    write(end.bytes);
}

// Headers, directory records and the end records: what the ZIP needs beyond the files' bytes.
std::uint64_t zipOverhead(const std::vector<ExportedFile>& files) {
    std::uint64_t overhead = 22 + 56 + 20;
    for (const ExportedFile& file : files) overhead += 30 + 46 + 2 * file.path.size() + 2 * 32;
    return overhead;
}

// Refuses, before a byte is written, a name longer than the folder's file system takes and a
// copy larger than its free room.
void requireNameAndRoom(int folder, std::string_view name, std::uint64_t needed) {
    struct statvfs space {};
    if (::fstatvfs(folder, &space) != 0) return;  // the writes will tell
    // Told first: a small read-only place has no room either, but that is not why.
    if ((space.f_flag & ST_RDONLY) != 0) throw FormatFailure(std::string(copyNotWritableMessage));
    if (space.f_namemax > 0 && name.size() > space.f_namemax) {
        throw FormatFailure(std::string(copyNameRefusedMessage));
    }
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (needed > free) throw FormatFailure(std::string(copyNoRoomMessage));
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
    std::unique_ptr<FileDescriptor> reached;  // the folder climbed to, once it is not `folder`
    int at = folder;
    struct stat here {};
    if (::fstat(at, &here) != 0) failWriting(errno, shown);
    for (;;) {
        if (sameFile(here, library)) throw FormatFailure(std::string(copyIntoLibraryMessage));
        const int parent = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) failWriting(errno, shown);
        auto up = std::make_unique<FileDescriptor>(parent);
        struct stat above {};
        if (::fstat(parent, &above) != 0) failWriting(errno, shown);
        if (sameFile(above, here)) return;  // the root: its ".." is itself
        reached = std::move(up);
        at = reached->get();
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
    static constexpr std::array<std::string_view, 28> compressed = {
        ".png", ".jpg", ".jpeg", ".webp", ".gif", ".avif", ".heic",            // pictures
        ".mp4", ".m4v", ".mov",  ".webm", ".mkv", ".avi",                      // video
        ".mp3", ".m4a", ".aac",  ".ogg",  ".oga", ".opus", ".flac", ".wav",    // sound
        ".woff", ".woff2", ".ttf", ".otf",                                     // fonts
        ".zip", ".gz", ".xz"};                                                 // archives
    const std::string extension = lowerCaseExtension(lastSegment(path));
    return std::find(compressed.begin(), compressed.end(), extension) != compressed.end();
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
        throw FormatFailure(std::string(copyNameRefusedMessage));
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
    requireNameAndRoom(folder.get(), name, total + zipOverhead(files));

    std::optional<std::string> temporary;
    FileDescriptor output(createZipFile(folder.get(), temporary));
    if (output.get() < 0) failWriting(errno, zipFile);
    try {
        ProgressReporter reporter(progress);
        reporter.start(total);
        ZipWriter writer(output.get(), zipFile, reporter, stopped);
        for (const ExportedFile& file : files) writer.add(content.get(), file);
        writer.finish();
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
