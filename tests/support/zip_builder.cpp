/*
 * Lays out a ZIP archive byte by byte in one growing string. The small factories fill in a
 * ZipEntry, and zipArchive turns a list of them into bytes in three steps: local headers with
 * their data, the central directory, then the end records. The first step leaves a Written per
 * entry, so that the second repeats the same CRC and sizes and knows where the entry began.
 * Offsets are taken from the string's length, so it has to hold the archive from its first byte.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quorvane::test {
namespace {

// Both the largest 32-bit value and ZIP's mark for "look in the ZIP64 field". A size of exactly
// 0xffffffff would read as the mark, which is why the comparisons below use >= and not >.
constexpr std::uint32_t max32 = 0xffffffffu;
constexpr std::uint16_t max16 = 0xffffu;
constexpr std::uint16_t dosTime = 0;                                    // 00:00:00
// Years count from 1980 in the top 7 bits, then 4 bits of month and 5 of day: (44 << 9) | 32 | 1 =
// 0x5821. A fixed date keeps the clock out of the archive's bytes.
constexpr std::uint16_t dosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01

// ZIP numbers are little-endian whatever the host is, so the low byte goes first: 0x4b50 comes out
// as "PK". put32 and put64 build on this order.
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & max32));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The 32-bit header field for a value: the mark when the real one is in the ZIP64 extra field,
// else the value itself, which must then fit.
std::uint32_t low32(std::uint64_t value, bool zip64) {
    return zip64 ? max32 : static_cast<std::uint32_t>(value);
}

// What the central directory needs to know of an entry written before it.
struct Written {
    // Points into the list given to zipArchive, which outlives these records.
    const ZipEntry* entry;
    std::uint32_t crc;
    std::uint64_t declaredSize;
    std::uint64_t storedSize;
    std::uint64_t offset;
    bool zip64;
};

}  // namespace

ZipEntry zipFile(std::string name, std::string content) {
    return ZipEntry{.name = std::move(name), .content = std::move(content)};
}

ZipEntry zipStoredFile(std::string name, std::string content) {
    return ZipEntry{.name = std::move(name), .content = std::move(content), .method = zipStored};
}

// Stored, because deflating no bytes would still give a stream of two bytes, and a folder should
// have no data.
ZipEntry zipDirectory(std::string name) {
    return ZipEntry{
        .name = std::move(name), .method = zipStored, .externalAttributes = zipDirectoryMode};
}

// A link's target is stored as the entry's content; the mode in the external attributes is what
// makes it a link.
ZipEntry zipSymlink(std::string name, std::string target) {
    return ZipEntry{.name = std::move(name),
                    .content = std::move(target),
                    .method = zipStored,
                    .externalAttributes = zipSymlinkMode};
}

// Feeds the same block of zeros to deflate again and again. `content` stays empty, so the CRC and
// the size must be set here: their defaults would describe an empty file.
ZipEntry zipZeros(std::string name, std::uint64_t size) {
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream, without the header and checksum
    // that ZIP does not expect.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    const std::string zeros(1 << 20, '\0');
    const uLong zerosCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    std::string data;
    uLong crc = 0;
    char out[65536];
    // The end is tested inside the loop so that size 0 still gets its Z_FINISH round. For 2.5 MiB
    // the chunks are 1, 1 and 0.5 MiB, the last with Z_FINISH.
    for (std::uint64_t left = size;;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= chunk;
        // A full block's CRC is known already, so it is joined to the running one without reading
        // the zeros again; a shorter last chunk is computed directly.
        crc = chunk == zeros.size() ? crc32_combine(crc, zerosCrc, static_cast<z_off_t>(chunk))
                                    : crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                                            static_cast<uInt>(chunk));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(chunk);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting. Room left over means deflate has
        // taken the whole chunk, so next_in can be set anew.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            data.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    return ZipEntry{.name = std::move(name),
                    .data = std::move(data),
                    .crc = static_cast<std::uint32_t>(crc),
                    .declaredSize = size};
}

std::string rawDeflate(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst-case size, so one call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    // total_out must be read before deflateEnd, and the result is checked after it, so a throw
    // does not leak zlib's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::uint32_t zipCrc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string zipArchive(const std::vector<ZipEntry>& entries, const ZipEnd& end) {
    std::string out;
    std::vector<Written> written;
    written.reserve(entries.size());

    for (const ZipEntry& entry : entries) {
        // `data` wins even when it is an empty string. Methods other than zipDeflated store
        // `content` unchanged, so an entry can name a method that was not applied.
        std::string data = entry.data                    ? *entry.data
                           : entry.method == zipDeflated ? rawDeflate(entry.content)
                                                         : entry.content;
        // out.size() is read before the header is appended, so the offset is that of the local
        // header, not of the data.
        Written item{&entry,
                     entry.crc.value_or(zipCrc32(entry.content)),
                     entry.declaredSize.value_or(entry.content.size()),
                     data.size(),
                     out.size(),
                     false};
        item.zip64 = entry.zip64 || item.declaredSize >= max32 || item.storedSize >= max32;

        std::string extra;
        if (item.zip64) {
            put16(extra, 0x0001);
            put16(extra, 16);
            // The uncompressed size comes first here, while the header fields below put the stored
            // size first.
            put64(extra, item.declaredSize);
            put64(extra, item.storedSize);
        }
        put32(out, 0x04034b50);
        // The version needed to extract: 45 means 4.5, which brought ZIP64, and 20 means 2.0,
        // enough for deflate and folders.
        put16(out, item.zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, item.crc);
        put32(out, low32(item.storedSize, item.zip64));
        put32(out, low32(item.declaredSize, item.zip64));
        put16(out, static_cast<std::uint16_t>(entry.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
        out += entry.name;
        out += extra;
        out += data;
        written.push_back(item);
    }

    std::uint64_t directoryOffset = out.size();
    for (const Written& item : written) {
        const ZipEntry& entry = *item.entry;
        // Local headers have no offset field, so a far offset matters just here. The extra field
        // then holds 16, 8 or 24 bytes: sizes, offset or both.
        bool farOffset = item.offset >= max32;
        std::string extra;
        if (item.zip64 || farOffset) {
            put16(extra, 0x0001);
            put16(extra, static_cast<std::uint16_t>((item.zip64 ? 16 : 0) + (farOffset ? 8 : 0)));
            if (item.zip64) {
                put64(extra, item.declaredSize);
                put64(extra, item.storedSize);
            }
            if (farOffset) put64(extra, item.offset);
        }
        put32(out, 0x02014b50);
        // The high byte tells readers how to take the external attributes; with 3 they are Unix
        // modes.
        put16(out, static_cast<std::uint16_t>((entry.hostSystem << 8) | 45));
        put16(out, item.zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, item.crc);
        put32(out, low32(item.storedSize, item.zip64));
        put32(out, low32(item.declaredSize, item.zip64));
        put16(out, static_cast<std::uint16_t>(entry.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, entry.externalAttributes);
        put32(out, low32(item.offset, farOffset));
        out += entry.name;
        out += extra;
    }
    // Measured before the end records are appended, as these are not part of the directory.
    std::uint64_t directorySize = out.size() - directoryOffset;

    std::uint64_t count = end.claimedEntries.value_or(written.size());
    // 0xffff is itself the mark for ZIP64, so 65,535 entries already switch. A claimed count
    // switches just as a real one does.
    bool zip64End =
        end.zip64 || count >= max16 || directoryOffset >= max32 || directorySize >= max32;
    if (zip64End) {
        std::uint64_t recordOffset = out.size();
        put32(out, 0x06064b50);
        // The 56-byte record less its signature and this field, 12 bytes together.
        put64(out, 44);  // size of the rest of the record
        put16(out, (3 << 8) | 45);
        put16(out, 45);
        put32(out, 0);  // this disk
        put32(out, 0);  // disk of the central directory
        // Entries on this disk, then in all; the same number, as there is one disk.
        put64(out, count);
        put64(out, count);
        put64(out, directorySize);
        put64(out, directoryOffset);
        // The locator: readers find it just before the classic end record, and it leads them to
        // the ZIP64 record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);  // disks in all
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With ZIP64 end records, all four fields take the mark, even where the value would fit.
    put16(out, zip64End ? max16 : static_cast<std::uint16_t>(count));
    put16(out, zip64End ? max16 : static_cast<std::uint16_t>(count));
    put32(out, zip64End ? max32 : static_cast<std::uint32_t>(directorySize));
    put32(out, zip64End ? max32 : static_cast<std::uint32_t>(directoryOffset));
    put16(out, 0);  // comment
    return out;
}

void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
              const ZipEnd& end) {
    std::filesystem::create_directories(file.parent_path());
    std::string bytes = zipArchive(entries, end);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open too, since writing to a stream that did not open also fails.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<ZipEntry> withZeroFiles(std::vector<ZipEntry> entries, int count) {
    // Compressed once and copied under new names, so more entries cost little time. At 64 MiB
    // each, the default 16 make 1 GiB.
    ZipEntry zeros = zipZeros("", std::uint64_t{64} << 20);
    for (int i = 0; i < count; ++i) {
        zeros.name = "media/" + std::to_string(i) + ".bin";
        entries.push_back(zeros);
    }
    return entries;
}

}  // namespace quorvane::test
