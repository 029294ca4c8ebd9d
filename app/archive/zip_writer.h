#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/copy_progress.h"

namespace quorvane {

// A write to the ZIP failed with the system's `error` (an errno).
class ZipWriteFailure : public std::runtime_error {
public:
    explicit ZipWriteFailure(int error)
        : std::runtime_error("The ZIP could not be written."), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// An entry's file is not what it was said to be: not a regular file, or of another size or
// CRC-32, or its bytes could not be read.
class ZipSourceChanged : public std::runtime_error {
public:
    ZipSourceChanged() : std::runtime_error("A file changed while the ZIP was written.") {}
};

// One file that goes into a ZIP: its "/"-separated path beneath the folder it is read from,
// which is also its name in the ZIP, its size, and the CRC-32 it must have, when that is known.
struct ZipSource {
    std::string_view path;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc32;
    // Deflated when that makes it smaller; a file over 16 MiB is stored whatever this says, as
    // deflating it would take longer than the copy.
    bool deflate = false;
};

// Writes a ZIP to the descriptor `fd` from its start, entry by entry: each file stored or
// deflated, stamped with its modification time, its name flagged as UTF-8 when it is, and
// ZIP64 records where sizes, offsets or the count need them. Every byte is checked against the
// size and CRC-32 given for it as it is copied; the disk is asked to start writing as the ZIP
// grows, so that flushing it at the end has little left to do. Failures are ZipWriteFailure
// and ZipSourceChanged; `beforeEachBlock`, called before every block is read, may throw to end
// the writing. `progress` is told the bytes of the files copied.
class ZipWriter {
public:
    ZipWriter(int fd, ProgressReporter& progress, std::function<void()> beforeEachBlock);

    // Adds the file `source.path` beneath the folder open as `folder`, opened without following
    // a symbolic link.
    void add(int folder, const ZipSource& source);
    // Writes the central directory and the end records.
    void finish();

private:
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

    void write(std::string_view bytes);
    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Copies `size` bytes of `source` into the ZIP; their CRC-32.
    std::uint32_t copyStored(int source, std::uint64_t size);

    int fd_;
    ProgressReporter& progress_;
    std::function<void()> beforeEachBlock_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t offset_ = 0;
    std::uint64_t startedWriting_ = 0;
    std::vector<Written> written_;
};

// The most a ZIP of `entries` entries, whose names take `nameBytes` in all, holds beyond the
// entries' bytes: headers, directory records and the end records.
std::uint64_t zipOverhead(std::size_t entries, std::uint64_t nameBytes);

}  // namespace quorvane
