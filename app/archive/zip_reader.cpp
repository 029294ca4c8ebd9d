#include "archive/zip_reader.h"

#include <fcntl.h>
#include <glib.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "archive/zip_failures.h"
#include "common/failures.h"
#include "files/file_io.h"

namespace quorvane {
namespace {

// Owns one opened entry of the archive.
class ZipFile {
public:
    explicit ZipFile(zip_file_t* file) : file_(file) {}
    ~ZipFile() {
        if (file_ != nullptr) zip_fclose(file_);
    }
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    zip_file_t* get() const { return file_; }

private:
    zip_file_t* file_;
};

// A reason of the ZIP reader's, as the code a failure reports (zipReasonText reads it).
std::string zipReason(const zip_error_t* error) {
    return "zip " + std::to_string(zip_error_code_zip(error)) + " " +
           std::to_string(zip_error_code_system(error));
}

std::string inflateReason(int result) { return "inflate " + std::to_string(result); }

std::uint64_t littleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}
std::uint64_t littleEndian(const char* bytes, int count) {
    return littleEndian(reinterpret_cast<const unsigned char*>(bytes), count);
}

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::size_t localHeaderSize = 30;
constexpr std::uint32_t directoryRecordSignature = 0x02014b50;
constexpr std::size_t directoryRecordSize = 46;
// The longest record: its fixed part and a name, an extra field and a comment of 65,535 bytes.
constexpr std::size_t longestDirectoryRecord = directoryRecordSize + 3 * 65535;

// Raw deflate data (no zlib or gzip wrapper, as ZIP stores it), taken block by block from
// `nextInput` (empty once the entry's stored data end), inflated into blocks of
// ZipReader::blockSize bytes, each in the buffer `nextOutput` gives, for `consume`, until the
// deflate stream or `consume` ends. Damaged data is told to `fail` with its reason; `fail` does
// not return.
template <typename NextInput, typename NextOutput, typename Fail>
void inflateInto(inflate_state& state, NextInput&& nextInput, NextOutput&& nextOutput,
                 const std::function<bool(std::string_view)>& consume, Fail&& fail) {
    isal_inflate_init(&state);
    // Inflates the input given so far into output blocks for `consume`. True when the entry
    // has ended: the deflate stream ended, or `consume` wanted no more.
    auto pump = [&] {
        do {
            char* output = nextOutput();
            state.next_out = reinterpret_cast<std::uint8_t*>(output);
            state.avail_out = static_cast<std::uint32_t>(ZipReader::blockSize);
            int result = isal_inflate(&state);
            if (result < 0) fail(inflateReason(result));
            std::size_t produced = ZipReader::blockSize - state.avail_out;
            if (produced > 0 && !consume(std::string_view(output, produced))) return true;
            // What follows the end of the deflate stream is not part of the entry.
            if (state.block_state == ISAL_BLOCK_FINISH) return true;
        } while (state.avail_out == 0);
        return false;
    };
    bool anyInput = false;
    for (;;) {
        const std::string_view input = nextInput();
        if (input.empty()) {
            // No stored data at all holds nothing; the caller judges its size.
            if (!anyInput) return;
            // Bits still held back from the last block may end the stream.
            state.next_in = nullptr;
            state.avail_in = 0;
            if (pump()) return;
            fail("ends-early");
        }
        anyInput = true;
        // ISA-L only reads its input, through a pointer it declares mutable.
        state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
        state.avail_in = static_cast<std::uint32_t>(input.size());
        if (pump()) return;
    }
}

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool readAt(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::optional<ZipDirectoryEnd> readZipDirectoryEnd(const std::filesystem::path& zipFile) {
    constexpr std::size_t endSize = 22;
    constexpr std::size_t locatorSize = 20;
    constexpr std::size_t zip64EndSize = 56;
    FileDescriptor fd(::open(zipFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size < 0) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    // The record is 22 bytes and a comment of up to 65,535; the last one that fits is it.
    std::vector<unsigned char> tail(std::min<std::uint64_t>(fileSize, endSize + 65535));
    if (tail.size() < endSize ||
        !readAt(fd.get(), tail.data(), tail.size(), fileSize - tail.size())) {
        return std::nullopt;
    }
    for (std::size_t at = tail.size() - endSize + 1; at-- > 0;) {
        const unsigned char* end = tail.data() + at;
        if (littleEndian(end, 4) != 0x06054b50) continue;
        if (at + endSize + littleEndian(end + 20, 2) > tail.size()) continue;
        ZipDirectoryEnd found{littleEndian(end + 10, 2), littleEndian(end + 12, 4),
                              littleEndian(end + 16, 4)};
        const bool full = found.entries == 0xffff || found.size == 0xffffffff ||
                          littleEndian(end + 16, 4) == 0xffffffff;
        if (!full) return found;

        // ZIP64: a locator just before the record points to the record of 64-bit fields.
        const std::uint64_t endOffset = fileSize - tail.size() + at;
        unsigned char locator[locatorSize];
        unsigned char zip64End[zip64EndSize];
        if (endOffset < locatorSize ||
            !readAt(fd.get(), locator, locatorSize, endOffset - locatorSize) ||
            littleEndian(locator, 4) != 0x07064b50 ||
            !readAt(fd.get(), zip64End, zip64EndSize, littleEndian(locator + 8, 8)) ||
            littleEndian(zip64End, 4) != 0x06064b50) {
            return found;
        }
        return ZipDirectoryEnd{littleEndian(zip64End + 32, 8), littleEndian(zip64End + 40, 8),
                               littleEndian(zip64End + 48, 8)};
    }
    return std::nullopt;
}

struct ZipReader::DirectoryWalk {
    explicit DirectoryWalk(const std::filesystem::path& zipFile)
        : fd(::open(zipFile.c_str(), O_RDONLY | O_CLOEXEC)) {
        const std::optional<ZipDirectoryEnd> found =
            fd.get() < 0 ? std::nullopt : readZipDirectoryEnd(zipFile);
        broken = !found || found->size > ~std::uint64_t{0} - found->offset;
        if (broken) return;
        next = found->offset;
        end = found->offset + found->size;
    }

    // `size` bytes of the directory at `offset`, or nullptr past its end.
    const char* bytes(std::uint64_t offset, std::size_t size) {
        if (offset < bufferStart || offset - bufferStart + size > bufferLength) {
            if (offset > end || size > end - offset) return nullptr;
            bufferStart = offset;
            bufferLength =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset));
            if (!readAt(fd.get(), reinterpret_cast<unsigned char*>(buffer.data()), bufferLength,
                        offset)) {
                bufferLength = 0;
                return nullptr;
            }
        }
        return buffer.data() + (offset - bufferStart);
    }

    // Reads the next record; false when it is not one.
    bool step(ZipEntryData& data, std::uint64_t& size, std::uint32_t& crc, std::uint16_t& method,
              std::uint16_t& flags) {
        const char* record = bytes(next, directoryRecordSize);
        if (record == nullptr || littleEndian(record, 4) != directoryRecordSignature) return false;
        const std::size_t nameLength = littleEndian(record + 28, 2);
        const std::size_t extraLength = littleEndian(record + 30, 2);
        const std::size_t length =
            directoryRecordSize + nameLength + extraLength + littleEndian(record + 32, 2);
        record = bytes(next, length);
        if (record == nullptr) return false;
        flags = static_cast<std::uint16_t>(littleEndian(record + 8, 2));
        method = static_cast<std::uint16_t>(littleEndian(record + 10, 2));
        crc = static_cast<std::uint32_t>(littleEndian(record + 16, 4));
        data.compressedSize = littleEndian(record + 20, 4);
        size = littleEndian(record + 24, 4);
        data.headerOffset = littleEndian(record + 42, 4);
        // ZIP64: the fields that are full are in the extra field 1, in this order.
        std::uint64_t* full[] = {&size, &data.compressedSize, &data.headerOffset};
        const char* extra = record + directoryRecordSize + nameLength;
        for (std::size_t at = 0; at + 4 <= extraLength;) {
            const std::size_t fieldSize = littleEndian(extra + at + 2, 2);
            if (at + 4 + fieldSize > extraLength) return false;
            if (littleEndian(extra + at, 2) == 1) {
                std::size_t read = 0;
                for (std::uint64_t* field : full) {
                    if (*field != 0xffffffff) continue;
                    if (read + 8 > fieldSize) return false;
                    *field = littleEndian(extra + at + 4 + read, 8);
                    read += 8;
                }
                break;
            }
            at += 4 + fieldSize;
        }
        next += length;
        ++nextIndex;
        return true;
    }

    FileDescriptor fd;
    std::uint64_t next = 0;      // where the next record starts
    std::uint64_t end = 0;       // of the directory
    std::int64_t nextIndex = 0;  // the entry the next record describes
    bool broken = false;
    std::vector<char> buffer = std::vector<char>(longestDirectoryRecord + 65536);
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
};

ZipReader::ZipReader(const std::filesystem::path& zipFile) : zipFile_(zipFile) {
    // Without ZIP_CHECKCONS: that check refuses an archive that names a file twice before our
    // own duplicate rule can say so, and we verify sizes and CRC-32 ourselves.
    int code = 0;
    archive_ = zip_open(zipFile.c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string reason = zipReason(&error);
        zip_error_fini(&error);
        throw zipFailure("open", zipFile, reason);
    }
    input_ = std::make_unique_for_overwrite<char[]>(blockSize);
    output_ = std::make_unique_for_overwrite<char[]>(blockSize);
}

ZipReader::~ZipReader() { zip_discard(archive_); }

std::int64_t ZipReader::entryCount() const { return zip_get_num_entries(archive_, 0); }

ZipEntryInfo ZipReader::entry(std::int64_t index) const {
    auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    if (zip_stat_index(archive_, at, 0, &stat) != 0) {
        throw zipFailure("read", zipFile_, zipReason(zip_get_error(archive_)));
    }
    ZipEntryInfo info;
    info.name = (stat.valid & ZIP_STAT_NAME) && stat.name != nullptr ? stat.name : "";
    info.isDirectory = info.name.ends_with('/') || info.name.ends_with('\\');

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, at, 0, &system, &attributes) != 0) {
        throw zipFailure("read", zipFile_, zipReason(zip_get_error(archive_)));
    }
    info.isUnixLink = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
    // Without the UTF-8 flag a name is CP437 to the ZIP reader, but one made on Unix that is
    // not UTF-8 holds the bytes of its file's name, as Info-ZIP and the Reader's copies write it.
    if (system == ZIP_OPSYS_UNIX) {
        const char* raw = zip_get_name(archive_, at, ZIP_FL_ENC_RAW);
        if (raw != nullptr && !g_utf8_validate(raw, -1, nullptr)) info.name = raw;
    }

    info.declaredSize = static_cast<std::int64_t>(stat.size);
    if (stat.valid & ZIP_STAT_CRC) info.crc = stat.crc;
    return info;
}

void ZipReader::failEntry(std::int64_t index, std::string_view reason) const {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), 0);
    throw zipEntryFailure(name != nullptr ? name : "", zipFile_, reason);
}

void ZipReader::read(std::int64_t index, const std::function<bool(std::string_view)>& consume) {
    auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    if (zip_stat_index(archive_, at, 0, &stat) != 0)
        failEntry(index, zipReason(zip_get_error(archive_)));
    // No password is ever given.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        failEntry(index, "encrypted");
    }
    if (stat.comp_method == ZIP_CM_DEFLATE) {
        inflateRaw(index, consume);
        return;
    }

    // Stored data, and methods other than deflate, come through the ZIP reader, which checks
    // the stored CRC-32 and size once the data has ended. Its complaint then only means the
    // end was reached: the caller checks the length and CRC-32 of what was written, in its
    // own order and with its own words.
    ZipFile file(zip_fopen_index(archive_, at, 0));
    if (file.get() == nullptr) failEntry(index, zipReason(zip_get_error(archive_)));
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), output_.get(), blockSize);
        if (got < 0) {
            int code = zip_error_code_zip(zip_file_get_error(file.get()));
            if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS) return;
            failEntry(index, zipReason(zip_file_get_error(file.get())));
        }
        if (got == 0) return;
        if (!consume(std::string_view(output_.get(), static_cast<std::size_t>(got)))) return;
    }
}

// Deflated data is read raw and inflated here: the ZIP reader's own path reports neither an
// entry that grows past its size nor one that falls short until after the last byte.
void ZipReader::inflateRaw(std::int64_t index,
                           const std::function<bool(std::string_view)>& consume) {
    ZipFile file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED));
    if (file.get() == nullptr) failEntry(index, zipReason(zip_get_error(archive_)));
    auto state = std::make_unique<inflate_state>();
    inflateInto(
        *state,
        [&] {
            zip_int64_t got = zip_fread(file.get(), input_.get(), blockSize);
            if (got < 0) failEntry(index, zipReason(zip_file_get_error(file.get())));
            return std::string_view(input_.get(), static_cast<std::size_t>(got));
        },
        [&] { return output_.get(); }, consume,
        [&](std::string_view reason) { failEntry(index, reason); });
}

std::optional<ZipEntryData> ZipReader::dataOf(std::int64_t index) {
    if (!walk_) walk_ = std::make_unique<DirectoryWalk>(zipFile_);
    DirectoryWalk& walk = *walk_;
    if (walk.broken || index < walk.nextIndex) return std::nullopt;
    ZipEntryData data;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    while (walk.nextIndex <= index) {
        if (!walk.step(data, size, crc, method, flags)) {
            walk.broken = true;
            return std::nullopt;
        }
    }
    zip_stat_t stat;
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                    ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & needed) != needed) {
        return std::nullopt;
    }
    if (stat.size != size || stat.comp_size != data.compressedSize || stat.crc != crc ||
        stat.comp_method != method) {
        // The records are not the ones the ZIP reader read: it alone reads this archive.
        walk.broken = true;
        return std::nullopt;
    }
    const bool plain = stat.encryption_method == ZIP_EM_NONE && (flags & 1) == 0;
    if (!plain || (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE)) return std::nullopt;
    data.deflated = method == ZIP_CM_DEFLATE;
    return data;
}

namespace {

// Thrown inside a direct read when the data are not as the central directory promised.
struct NotAsPromised {};

}  // namespace

DirectZipData::DirectZipData(const std::filesystem::path& zipFile)
    : fd_(::open(zipFile.c_str(), O_RDONLY | O_CLOEXEC)),
      input_(std::make_unique_for_overwrite<char[]>(ZipReader::blockSize)),
      output_(std::make_unique_for_overwrite<char[]>(ZipReader::blockSize)),
      inflater_(std::make_unique<inflate_state>()) {
    struct stat status {};
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        fileSize_ = static_cast<std::uint64_t>(status.st_size);
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DirectZipData::~DirectZipData() {
    if (fd_ >= 0) ::close(fd_);
}

bool DirectZipData::readAt(std::uint64_t offset, char* into, std::size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(fd_, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // The file ended early, or cannot be read: the ZIP reader says which.
        if (got <= 0) return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool DirectZipData::read(const ZipEntryData& data,
                         const std::function<bool(std::string_view)>& consume,
                         const std::function<char*()>& output) {
    if (fd_ < 0) return false;
    char header[localHeaderSize];
    if (!readAt(data.headerOffset, header, localHeaderSize) ||
        littleEndian(header, 4) != localHeaderSignature) {
        return false;
    }
    const std::uint64_t start = data.headerOffset + localHeaderSize + littleEndian(header + 26, 2) +
                                littleEndian(header + 28, 2);
    if (start > fileSize_ || data.compressedSize > fileSize_ - start) return false;
    const std::uint64_t end = start + data.compressedSize;
    std::uint64_t at = start;
    // The next block of stored bytes; empty at their end.
    auto nextBlock = [&]() -> std::string_view {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(ZipReader::blockSize, end - at));
        if (size == 0) return {};
        if (!readAt(at, input_.get(), size)) throw NotAsPromised{};
        at += size;
        return {input_.get(), size};
    };
    try {
        if (!data.deflated) {
            for (std::string_view block = nextBlock(); !block.empty(); block = nextBlock()) {
                if (!consume(block)) break;
            }
            return true;
        }
        inflateInto(
            *inflater_, nextBlock, [&] { return output ? output() : output_.get(); }, consume,
            [](std::string_view) { throw NotAsPromised{}; });
        return true;
    } catch (const NotAsPromised&) {
        return false;
    }
}

std::optional<std::string> zipReasonText(std::string_view reason) {
    if (reason == "encrypted")
        return "The file is encrypted, and encrypted files are not supported";
    if (reason == "ends-early") return "Compressed data ends early";
    int first = 0;
    int second = 0;
    char end = 0;
    const std::string text(reason);
    if (std::sscanf(text.c_str(), "inflate %d%c", &first, &end) == 1 && first < 0) {
        switch (first) {
            case ISAL_INVALID_SYMBOL:
                return "Compressed data invalid (invalid symbol)";
            case ISAL_INVALID_LOOKBACK:
                return "Compressed data invalid (invalid distance too far back)";
            default:
                return "Compressed data invalid (invalid block)";
        }
    }
    if (std::sscanf(text.c_str(), "zip %d %d%c", &first, &second, &end) == 2 && first >= 0 &&
        first < 100 && second > -100 && second < 4096) {
        zip_error_t error;
        zip_error_init(&error);
        zip_error_set(&error, first, second);
        // zlib words only its own codes: any other it would read from past the end of its table.
        if (zip_error_system_type(&error) == ZIP_ET_ZLIB &&
            (second < Z_VERSION_ERROR || second > Z_NEED_DICT)) {
            zip_error_fini(&error);
            return std::nullopt;
        }
        std::string shown = zip_error_strerror(&error);
        zip_error_fini(&error);
        return shown;
    }
    return std::nullopt;
}

}  // namespace quorvane
