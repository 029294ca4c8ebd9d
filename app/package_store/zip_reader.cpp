#include "package_store/zip_reader.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <zip.h>

#include "common/failures.h"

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

std::string_view inflateFailure(int result) {
    switch (result) {
        case ISAL_INVALID_SYMBOL:
            return "Compressed data invalid (invalid symbol)";
        case ISAL_INVALID_LOOKBACK:
            return "Compressed data invalid (invalid distance too far back)";
        default:
            return "Compressed data invalid (invalid block)";
    }
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& zipFile) : zipFile_(zipFile) {
    // Without ZIP_CHECKCONS: that check refuses an archive that names a file twice before our
    // own duplicate rule can say so, and we verify sizes and CRC-32 ourselves.
    int code = 0;
    archive_ = zip_open(zipFile.c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text =
            "Cannot open the ZIP " + inQuotes(zipFile.string()) + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PlatformFailure(text);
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
        throw PlatformFailure("Cannot read the ZIP " + inQuotes(zipFile_.string()) + ": " +
                              zip_strerror(archive_));
    }
    ZipEntryInfo info;
    info.name = (stat.valid & ZIP_STAT_NAME) && stat.name != nullptr ? stat.name : "";
    info.isDirectory = info.name.ends_with('/') || info.name.ends_with('\\');

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, at, 0, &system, &attributes) != 0) {
        throw PlatformFailure("Cannot read the ZIP " + inQuotes(zipFile_.string()) + ": " +
                              zip_strerror(archive_));
    }
    info.isUnixLink = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;

    info.declaredSize = static_cast<std::int64_t>(stat.size);
    if (stat.valid & ZIP_STAT_CRC) info.crc = stat.crc;
    return info;
}

void ZipReader::failEntry(std::int64_t index, std::string_view reason) const {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), 0);
    throw PlatformFailure("Cannot read " + inQuotes(name != nullptr ? name : "") + " in the ZIP " +
                          inQuotes(zipFile_.string()) + ": " + std::string(reason));
}

void ZipReader::read(std::int64_t index, const std::function<bool(std::string_view)>& consume) {
    auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    if (zip_stat_index(archive_, at, 0, &stat) != 0) failEntry(index, zip_strerror(archive_));
    // No password is ever given.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        failEntry(index, "The file is encrypted, and encrypted files are not supported");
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
    if (file.get() == nullptr) failEntry(index, zip_strerror(archive_));
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), output_.get(), blockSize);
        if (got < 0) {
            int code = zip_error_code_zip(zip_file_get_error(file.get()));
            if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS) return;
            failEntry(index, zip_file_strerror(file.get()));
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
    if (file.get() == nullptr) failEntry(index, zip_strerror(archive_));
    // Raw deflate (no zlib or gzip wrapper, as ZIP stores it) is the state's default.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Inflates the input given so far into output blocks for `consume`. True when the entry
    // has ended: the deflate stream ended, or `consume` wanted no more.
    auto pump = [&] {
        do {
            state->next_out = reinterpret_cast<std::uint8_t*>(output_.get());
            state->avail_out = static_cast<std::uint32_t>(blockSize);
            int result = isal_inflate(state.get());
            if (result < 0) failEntry(index, inflateFailure(result));
            std::size_t produced = blockSize - state->avail_out;
            if (produced > 0 && !consume(std::string_view(output_.get(), produced))) return true;
            // What follows the end of the deflate stream is not part of the entry.
            if (state->block_state == ISAL_BLOCK_FINISH) return true;
        } while (state->avail_out == 0);
        return false;
    };
    bool anyInput = false;
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), input_.get(), blockSize);
        if (got < 0) failEntry(index, zip_file_strerror(file.get()));
        if (got == 0) {
            // No stored data at all holds nothing; the caller judges its size.
            if (!anyInput) return;
            // Bits still held back from the last block may end the stream.
            state->next_in = nullptr;
            state->avail_in = 0;
            if (pump()) return;
            failEntry(index, "Compressed data ends early");
        }
        anyInput = true;
        state->next_in = reinterpret_cast<std::uint8_t*>(input_.get());
        state->avail_in = static_cast<std::uint32_t>(got);
        if (pump()) return;
    }
}

}  // namespace quorvane
