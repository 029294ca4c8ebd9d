/*
 * Writes a ZIP archive to an open descriptor, one entry after another, with the central directory
 * last. Each add() writes a local header with blanks for CRC-32 and sizes, then the data, then
 * goes back to fill the blanks in, and remembers the entry in written_. finish() turns that list
 * into the directory and end records, so it comes once, after the last add(). offset_ counts the
 * bytes written in sequence and supplies the positions that the records and the later patches use.
 * A source that differs from its description raises ZipSourceChanged, a failed write
 * ZipWriteFailure.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "files/file_io.h"

namespace quorvane {
namespace {

constexpr std::size_t blockSize = 262144;
// How much is written before the disk is asked to start writing it.
constexpr std::uint64_t writeBehind = 8 * 1024 * 1024;
// Larger files are stored whatever they are: deflating them would take longer than the copy.
constexpr std::uint64_t deflateLimit = 16 * 1024 * 1024;
// All ones in a 32-bit field, or in a 16-bit count, tells a reader to take the value from the
// ZIP64 data instead.
constexpr std::uint32_t full32 = 0xffffffffu;
constexpr std::uint16_t full16 = 0xffffu;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint16_t utf8Name = 1u << 11;
// The upper 16 bits hold a Unix mode: a regular file, rw-r--r--. Readers take it as one because
// finish() names host 3, Unix, in the "made by" field.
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

// MS-DOS time and date, local, as ZIP stamps its entries: from 1980 to 2107, the years its
// seven bits of year count.
std::pair<std::uint16_t, std::uint16_t> dosTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    // Day and month count from 1, so the earliest stamp is 1980-01-01 00:00:00, not a zero date.
    if (local.tm_year < 80) return {0, (1u << 5) | 1u};
    // 2107-12-31 23:59:58, the last moment it can say.
    if (local.tm_year > 80 + 127) {
        return {(23u << 11) | (59u << 5) | 29u, (127u << 9) | (12u << 5) | 31u};
    }
    // Seconds are kept in steps of two: 15:30:11 gives (15 << 11) | (30 << 5) | 5 = 31685. The
    // date 2024-03-05 gives (44 << 9) | (3 << 5) | 5 = 22629.
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                       (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday)};
}

// The test includes 2^32 - 1 itself, since that value in a 32-bit field is the ZIP64 marker and
// can't stand for a size.
bool needsZip64(std::uint64_t size) { return size >= full32; }

}  // namespace

ZipWriter::ZipWriter(int fd, ProgressReporter& progress, std::function<void()> beforeEachBlock)
    : fd_(fd),
      progress_(progress),
      beforeEachBlock_(std::move(beforeEachBlock)),
      buffer_(std::make_unique_for_overwrite<char[]>(blockSize)) {}

// Appends at the descriptor's current position. A partial write continues with the rest, and
// offset_ advances by what was really written.
void ZipWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw ZipWriteFailure(errno);
        bytes.remove_prefix(static_cast<std::size_t>(done));
        offset_ += static_cast<std::uint64_t>(done);
    }
    // The disk starts writing what is written while the copy goes on, so that the flush
    // before the rename has little left to wait for.
    if (offset_ - startedWriting_ >= writeBehind) {
        ::sync_file_range(fd_, static_cast<off_t>(startedWriting_),
                          static_cast<off_t>(offset_ - startedWriting_), SYNC_FILE_RANGE_WRITE);
        // Moved on whatever the call returned: it is only a hint to the disk, and data safety
        // doesn't rest on it.
        startedWriting_ = offset_;
    }
}

// Patches bytes already written. pwrite leaves the descriptor's position alone and offset_ stays
// as it is, so the next write() still appends at the end.
void ZipWriter::writeAt(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw ZipWriteFailure(errno);
        bytes.remove_prefix(static_cast<std::size_t>(done));
        offset += static_cast<std::uint64_t>(done);
    }
}

std::uint32_t ZipWriter::copyStored(int source, std::uint64_t size) {
    std::uint32_t crc = 0;
    std::uint64_t copied = 0;
    beforeEachBlock_();
    const int error = readBlocks(source, {buffer_.get(), blockSize}, [&](std::string_view block) {
        copied += block.size();
        // Checked before the block is written, so a file that grew during the copy never puts more
        // than `size` bytes into the entry.
        if (copied > size) throw ZipSourceChanged();
        crc = libdeflate_crc32(crc, block.data(), block.size());
        write(block);
        progress_.add(block.size());
        beforeEachBlock_();
        return true;
    });
    if (error != 0 || copied != size) throw ZipSourceChanged();
    return crc;
}

void ZipWriter::add(int folder, const ZipSource& file) {
    beforeEachBlock_();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The S_ISREG test below
    // then refuses anything but a regular file.
    FileDescriptor source(openBeneath(folder, file.path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file.size) {
        throw ZipSourceChanged();
    }
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto [time, date] = dosTime(status.st_mtime);
    Written entry{
        std::string(file.path), methodStored, time, date, 0, file.size, file.size, offset_};
    const bool zip64 = needsZip64(file.size);
    const bool utf8 =
        g_utf8_validate(file.path.data(), static_cast<gssize>(file.path.size()), nullptr);

    // A small file to be deflated is read whole, and deflated when that makes it smaller.
    std::string deflated;
    std::string whole;
    if (file.deflate && file.size <= deflateLimit) {
        whole.reserve(file.size);
        const int error =
            readBlocks(source.get(), {buffer_.get(), blockSize}, [&](std::string_view block) {
                // whole never exceeds file.size, so the subtraction can't wrap, and the reserved
                // memory is enough even if the file grows while it is read.
                if (block.size() > file.size - whole.size()) throw ZipSourceChanged();
                whole.append(block);
                beforeEachBlock_();
                return true;
            });
        if (error != 0 || whole.size() != file.size) throw ZipSourceChanged();
        entry.crc = libdeflate_crc32(0, whole.data(), whole.size());
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(6), libdeflate_free_compressor);
        if (!compressor) throw std::bad_alloc();
        // The bound covers the worst case, which is larger than the source. Data that don't shrink
        // therefore still fit, and the size test below leaves them stored.
        deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), whole.size()));
        const std::size_t size = libdeflate_deflate_compress(
            compressor.get(), whole.data(), whole.size(), deflated.data(), deflated.size());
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
    // The extra field takes 20 bytes: id 1, a length of 16, and two 64-bit blanks. It must be
    // reserved now, because the data follow directly and later patches can't insert bytes.
    if (zip64) header.u16(1).u16(16).u64(0).u64(0);
    write(header.bytes);

    if (entry.method == methodDeflated) {
        write(deflated);
        // Progress counts source bytes, not deflated ones, so its total agrees with that of a
        // stored copy.
        progress_.add(whole.size());
    } else if (!whole.empty() || file.size == 0) {
        write(whole);
        progress_.add(whole.size());
    } else {
        entry.crc = copyStored(source.get(), file.size);
    }
    // The entry's bytes are already in the output here, but it isn't in written_ yet, so the
    // directory would not list it.
    if (file.crc32 && *file.crc32 != entry.crc) throw ZipSourceChanged();

    // The CRC-32 and sizes, now known, in their places in the local header.
    Fields known;
    known.u32(entry.crc);
    if (zip64) {
        known.u32(full32).u32(full32);
    } else {
        known.u32(static_cast<std::uint32_t>(entry.compressed))
            .u32(static_cast<std::uint32_t>(entry.size));
    }
    // The CRC-32 follows 14 bytes of signature, version, flags, method, time and date.
    writeAt(entry.offset + 14, known.bytes);
    if (zip64) {
        Fields sizes;
        // ZIP64 data put the full size before the compressed one, the reverse of the 32-bit
        // fields. They start after the 30-byte header, the name, and 4 bytes of id and length.
        sizes.u64(entry.size).u64(entry.compressed);
        writeAt(entry.offset + 30 + file.path.size() + 4, sizes.bytes);
    }
    written_.push_back(std::move(entry));
}

void ZipWriter::finish() {
    const std::uint64_t directoryStart = offset_;
    Fields directory;
    for (const Written& entry : written_) {
        // A ZIP64 record holds all three fields, each marked full in the record: after an entry
        // of exactly 2^32 - 1 bytes, Info-ZIP's unzip reads the sizes from the next ZIP64 record
        // whether they are marked or not.
        const bool zip64 =
            needsZip64(entry.size) || needsZip64(entry.compressed) || needsZip64(entry.offset);
        Fields extra;
        if (zip64) extra.u64(entry.size).u64(entry.compressed).u64(entry.offset);
        const bool utf8 =
            g_utf8_validate(entry.name.data(), static_cast<gssize>(entry.name.size()), nullptr);
        directory.u32(0x02014b50)
            .u16((3u << 8) | (zip64 ? 45 : 20))
            .u16(zip64 ? 45 : 20)
            .u16(utf8 ? utf8Name : 0)
            .u16(entry.method)
            .u16(entry.time)
            .u16(entry.date)
            .u32(entry.crc)
            .u32(zip64 ? full32 : static_cast<std::uint32_t>(entry.compressed))
            .u32(zip64 ? full32 : static_cast<std::uint32_t>(entry.size))
            .u16(static_cast<std::uint16_t>(entry.name.size()))
            .u16(static_cast<std::uint16_t>(zip64 ? 4 + extra.bytes.size() : 0))
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(regularFileAttributes)
            .u32(zip64 ? full32 : static_cast<std::uint32_t>(entry.offset))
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
        // The record gives its own length without its first 12 bytes: 56 - 12 = 44.
        end.u32(0x06064b50).u64(44).u16((3u << 8) | 45).u16(45).u32(0).u32(0);
        end.u64(count).u64(count).u64(directorySize).u64(directoryStart);
        // The locator must directly precede the end record, as readers look for it 20 bytes before
        // that.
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

// An upper bound for everything but file data. Names count twice, in local header and directory;
// the 64 bytes per entry cover the ZIP64 extras of 20 and 28. One entry with a 5-byte name gives
// 98 + 140 + 10 = 248, where a small file really takes 108.
std::uint64_t zipOverhead(std::size_t entries, std::uint64_t nameBytes) {
    return 22 + 56 + 20 + entries * (30 + 46 + 2 * 32) + 2 * nameBytes;
}

}  // namespace quorvane
