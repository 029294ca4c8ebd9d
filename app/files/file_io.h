#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// Owns a file descriptor (or none: -1) so that every path, success or failure, closes it. Closing
// when it ends or is reset keeps errno, so that the failure that ended its use can still be told.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    // Closes now and reports the result, since close can report a failed write.
    int close();
    // Closes the descriptor held, if any, and holds `fd`.
    void reset(int fd = -1);
    // Gives the descriptor up to a new owner without closing it.
    int release();

private:
    int fd_ = -1;
};

// Waits for an exclusive advisory lock (flock) on `fd`, which other processes that lock the
// same file respect; it ends when the descriptor closes. Failures name `file`.
void lockExclusively(const FileDescriptor& fd, const std::filesystem::path& file);

// One read of at most `size` bytes from `fd` into `buffer`, resumed after a signal: the bytes
// read, 0 at the end, or -1 with errno.
ssize_t readSome(int fd, char* buffer, std::size_t size);
// Reads `fd` from where it stands to its end, a block of at most buffer.size() bytes at a time
// into `buffer`, and hands each block to `onBlock` until it returns false. Returns 0, or the errno
// of the read that failed.
int readBlocks(int fd, std::span<char> buffer,
               const std::function<bool(std::string_view)>& onBlock);
// Up to `limit` bytes from where `fd` stands, fewer at its end; failures name `file`.
std::string readPrefix(int fd, const std::filesystem::path& file, std::size_t limit);

// Writes all of `data` to `fd`, resuming after short writes; failures name `file`.
void writeAll(int fd, std::string_view data, const std::filesystem::path& file);

// Opens `relativePath` ("/"-separated) beneath the folder `directory` with `flags`, refusing
// (ELOOP or EXDEV) a symbolic link anywhere on the way and any way out of the folder: openat2
// with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or, on kernels without it, a walk that opens
// one component at a time without following links. Returns the descriptor, or -1 with errno.
int openBeneath(int directory, std::string_view relativePath, int flags);
// The walk alone, as kernels without openat2 get it; it also refuses "." and "..".
int openBeneathByWalk(int directory, std::string_view relativePath, int flags);

// What a walk beneath a folder found at one place.
struct WalkedEntry {
    enum class Kind { Folder, File, Link, Other };
    // Relative to the walked folder, "/"-separated; empty for that folder itself.
    std::string path;
    Kind kind = Kind::Other;
    std::uint64_t size = 0;  // of a file
    // The errno of a folder that could not be opened (nothing beneath it is visited) or whose
    // listing broke off (it is then visited a second time, with the errno), or of an entry that
    // could not be examined (its kind is then Other); else 0.
    int error = 0;
};

// Visits the folder open as `top` and every entry beneath it, each folder before what it
// holds, never following a symbolic link. It keeps one folder open at a time, whatever the
// depth: each is opened beneath `top` (openBeneath) when its turn comes, listed and closed
// again, its files visited as they are listed, so only the paths of the folders still to list
// are held.
void walkBeneath(int top, const std::function<void(const WalkedEntry&)>& visit);

// Visits what walkBeneath visits, on up to `threads` threads at once, the calling one among
// them, for a walk that must be quick: folders are listed side by side, and the entries of each
// are looked at in runs as they are listed, so that even one folder of many files is shared out.
// `visit` is called from several threads at the same time, in no set order, and ends the walk
// early by returning false. A few folders are open for each thread, whatever the depth. Returns
// false when `visit` ended it; rethrows what `visit` threw.
bool walkBeneathOnThreads(int top, unsigned threads,
                          const std::function<bool(const WalkedEntry&)>& visit);

// What the file system of a folder can still take, as statvfs tells it.
struct FolderRoom {
    std::uint64_t free = 0;  // bytes that a process without privileges may still write
    bool readOnly = false;
    std::uint64_t longestName = 0;  // in bytes; 0 where the file system does not say
};
// The room of the file system of the folder open as `folder`, or at `folder`; nothing when it
// cannot be told (the writes will tell then).
std::optional<FolderRoom> folderRoom(int folder);
std::optional<FolderRoom> folderRoom(const std::filesystem::path& folder);

// Lets this process open as many files as its hard limit allows: a desktop's usual soft limit
// of 1,024 is soon reached by a large library, a web view and a server together. Nothing here
// waits with select(), whose sets end at 1,024.
void raiseOpenFileLimit();

// The last "/"-separated segment of a path: a file's name.
std::string_view lastSegment(std::string_view path);

// A file name's extension from its last "." on, lower-cased; a name that starts with "."
// and holds no other "." has none.
std::string lowerCaseExtension(std::string_view fileName);

// Everything the Reader keeps is its user's alone, whatever the umask: folders it makes are
// 0700 and files it writes 0600.
inline constexpr int privateFolderMode = 0700;
inline constexpr int privateFileMode = 0600;

// Makes `folder` and any missing parents, private. Failures name `folder`.
void createPrivateFolders(const std::filesystem::path& folder);
// Makes the one new folder `folder`, private; fails if it exists. Failures name `folder`.
void createPrivateFolder(const std::filesystem::path& folder);

// Reads a whole file; failures are PlatformFailure naming the file.
std::string readWholeFile(const std::filesystem::path& file);

// Creates or truncates `file`, writes `contents` whole and flushes them to disk.
void writeFileDurably(const std::filesystem::path& file, std::string_view contents);

// Flushes a directory's entries to disk, so that a completed rename in it survives a power
// cut. Best effort: the rename has already happened, so a failure here is not reported.
void syncDirectory(const std::filesystem::path& directory);

// Replaces `target` so that at every moment it holds either its old or its new complete
// content: `contents` go to `temporary` beside it, are flushed to disk, and the temporary
// is renamed over the target. The temporary never outlives the call, on any path.
// Not g_file_set_contents_full, whose temporary is named by GLib at random: the library's
// layout names each one (".package-<id>.json", "reader-bookmarks.json.pending"), so that the
// sweeps find what a killed process left, and the bookmarks' one is written under their save
// lock, which the sweep takes before it deletes it. Failures keep their code (action, path,
// errno) as every file failure does, where GLib's tell its own words.
void writeFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view contents);

}  // namespace quorvane
