/*
 * Writes a file through a memory buffer, with a variant that refuses to grow past a size declared
 * beforehand. Blocks gather in the buffer until one does not fit, and large ones go straight to
 * the descriptor after the buffer is emptied, which keeps the bytes in order. Write errors may
 * surface only at a later flush, so a caller that must know the file is complete has to call
 * close() and not rely on the destructor, which swallows them.
 */
#include "files/limited_output_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failures.h"
#include "common/refusals.h"
#include "files/file_io.h"

namespace quorvane {

namespace {

// O_NOFOLLOW refuses a symbolic link only as the last component of the path; links in the folders
// before it are still followed.
constexpr int createFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;

}  // namespace

BufferedFileOutputStream::BufferedFileOutputStream(const std::filesystem::path& file)
    : file_(file) {
    fd_.reset(::open(file.c_str(), createFlags, privateFileMode));
    opened();
}

// `relativePath` is what gets opened, beneath `directory`; `file` only names the file in failures.
BufferedFileOutputStream::BufferedFileOutputStream(int directory, const std::string& relativePath,
                                                   const std::filesystem::path& file)
    : file_(file) {
    fd_.reset(::openat(directory, relativePath.c_str(), createFlags, privateFileMode));
    opened();
}

// Must come straight after the open, while errno is still that of the open.
void BufferedFileOutputStream::opened() {
    if (!isOpen()) throw PlatformFailure::fromErrno("create", file_, errno);
}

BufferedFileOutputStream::~BufferedFileOutputStream() {
    if (!isOpen()) return;
    try {
        flush();
    } catch (...) {
        // The failure that ended the writing is the one the caller reports.
    }
}

void BufferedFileOutputStream::writeBytes(std::string_view block) {
    if (!isOpen()) throw PlatformFailure::fromErrno("write", file_, EBADF);
    // `buffered_` never exceeds `bufferSize`, so the subtraction cannot wrap around.
    if (block.size() > bufferSize - buffered_ || block.size() >= directWriteSize) {
        flush();
        // Copying a large block through the buffer only costs time: it goes to the file as is.
        if (block.size() >= directWriteSize) {
            writeToFile(block);
            written_ += static_cast<std::int64_t>(block.size());
            return;
        }
    }
    // Not zeroed: a megabyte per entry would cost more than the entry itself for small files.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::memcpy(buffer_.get() + buffered_, block.data(), block.size());
    buffered_ += block.size();
    written_ += static_cast<std::int64_t>(block.size());
}

void BufferedFileOutputStream::flush() {
    if (buffered_ == 0) return;
    // Dropped even when the write fails, so that closing after a failure does not retry it.
    std::size_t pending = buffered_;
    buffered_ = 0;
    writeToFile(std::string_view(buffer_.get(), pending));
}

void BufferedFileOutputStream::close() {
    if (!isOpen()) return;
    try {
        flush();
    } catch (...) {
        // With the descriptor gone, the destructor does not flush again.
        fd_.reset();
        throw;
    }
    if (fd_.close() != 0) throw PlatformFailure::fromErrno("close", file_, errno);
}

// Flushes first, since fstat does not see bytes still in the buffer.
std::int64_t BufferedFileOutputStream::sizeOnDisk() {
    flush();
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) throw PlatformFailure::fromErrno("measure", file_, errno);
    return status.st_size;
}

void BufferedFileOutputStream::writeToFile(std::string_view data) { writeAll(fd_.get(), data, file_); }

LimitedOutputFileStream::LimitedOutputFileStream(const std::filesystem::path& file,
                                                 std::int64_t declaredSize)
    : BufferedFileOutputStream(file), declaredSize_(declaredSize) {}

LimitedOutputFileStream::LimitedOutputFileStream(int directory, const std::string& relativePath,
                                                 const std::filesystem::path& file,
                                                 std::int64_t declaredSize)
    : BufferedFileOutputStream(directory, relativePath, file), declaredSize_(declaredSize) {}

// Checks before anything is stored, so a refused block leaves no part behind: with 10 bytes
// declared and 8 written, a block of 3 is refused whole, one of 2 passes. A negative room is
// tested first because the cast would turn it into a huge one.
void LimitedOutputFileStream::writeBytes(std::string_view block) {
    std::int64_t room = declaredSize_ - written();
    if (room < 0 || block.size() > static_cast<std::uint64_t>(room)) {
        throw refusal(ImportRefusal::EntryOverDeclaredSize);
    }
    BufferedFileOutputStream::writeBytes(block);
}

}  // namespace quorvane
