#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct inflate_state;
struct zip;

namespace quorvane {

// One entry as the central directory describes it.
struct ZipEntryInfo {
    std::string name;  // as the ZIP reader decodes it
    bool isDirectory;  // the name ends in "/" or "\"
    // Made on a Unix host with a file mode that marks a symbolic link; the link's target is
    // the entry's content.
    bool isUnixLink;
    // The declared uncompressed size; a size of 2^63 or more reads as negative.
    std::int64_t declaredSize;
    std::optional<std::uint32_t> crc;
};

// What a ZIP's end records say of its central directory, read before any reader walks it.
struct ZipDirectoryEnd {
    std::uint64_t entries;  // the entries it lists
    std::uint64_t size;     // its bytes
    std::uint64_t offset;   // where it starts in the file
};
// Reads the end-of-central-directory record from the file's last 64 KiB, and the ZIP64 record
// it points to when its fields are full. Memory and reads are the same whatever the archive
// claims. Nothing when no end record is found: the ZIP reader then says what is wrong.
std::optional<ZipDirectoryEnd> readZipDirectoryEnd(const std::filesystem::path& zipFile);

// The words of a reason a ZIP failure reports as a code ("zip 19 0", "inflate -2",
// "encrypted"): the ZIP reader's or the inflater's own. Nothing for a code it never writes.
std::optional<std::string> zipReasonText(std::string_view reason);

// Where an entry's stored bytes lie in the archive file, as its central directory record says,
// for reading them straight from the file. Only for stored and deflated entries without
// encryption, whose record says what the ZIP reader says of them.
struct ZipEntryData {
    std::uint64_t headerOffset = 0;  // of the entry's local header
    std::uint64_t compressedSize = 0;
    bool deflated = false;  // else stored
};

// One ZIP opened for streamed reading: the archive's directory is read, never its whole
// content. The archive is closed by the destructor, on every path. Failures of the archive
// are PlatformFailure with the ZIP reader's own text.
class ZipReader {
public:
    // Blocks of compressed input and of inflated output. Small enough that both stay in a
    // core's cache while the inflater works between them, which takes a third off the time of
    // an extraction against 1 MiB blocks.
    static constexpr std::size_t blockSize = 262144;

    explicit ZipReader(const std::filesystem::path& zipFile);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The number of entries the central directory lists, before anything is read.
    std::int64_t entryCount() const;
    ZipEntryInfo entry(std::int64_t index) const;

    // Hands the entry's content to `consume` in blocks as it is decompressed, until the entry
    // ends or `consume` returns false. Every byte reaches `consume`, whatever size the entry
    // declares; neither its size nor its CRC-32 is judged here.
    void read(std::int64_t index, const std::function<bool(std::string_view)>& consume);

    // Where the entry's data lie, read from the central directory beside the ZIP reader and
    // checked against what it says of the entry (method, sizes, CRC-32, no encryption).
    // Asked in rising order of `index`, as the entries are vetted, the directory is read once
    // from start to end. Nothing for an entry asked out of order or of another method, or once
    // a record differs from the ZIP reader's: read() then reads it.
    std::optional<ZipEntryData> dataOf(std::int64_t index);

private:
    [[noreturn]] void failEntry(std::int64_t index, std::string_view reason) const;
    void inflateRaw(std::int64_t index, const std::function<bool(std::string_view)>& consume);

    // Reads the central directory's records one after the other, through a buffer.
    struct DirectoryWalk;

    std::filesystem::path zipFile_;
    zip* archive_ = nullptr;
    std::unique_ptr<char[]> input_;
    std::unique_ptr<char[]> output_;
    std::unique_ptr<DirectoryWalk> walk_;
};

// Reads entries straight from the archive file where the central directory places them, a block
// of ZipReader::blockSize at a time into a buffer of its own: stored data are checked and
// written from it while it is in the core's cache, and deflated data inflate from it. One per
// thread. Read with pread rather than through a mapping of the file: its page faults, and the
// unmapping of each window, which stops every thread of the process, took a third of the time
// of a stored download's extraction and a sixth of a deflated one's.
class DirectZipData {
public:
    // Opens the file; a file that cannot be opened makes every read() answer false.
    explicit DirectZipData(const std::filesystem::path& zipFile);
    ~DirectZipData();
    DirectZipData(const DirectZipData&) = delete;
    DirectZipData& operator=(const DirectZipData&) = delete;

    // Hands the entry's content to `consume` as ZipReader::read does, and answers true; false
    // when anything is not as the central directory promised (its local header, the file's
    // length, the deflate stream), which ZipReader::read then reports in its own words. When
    // false comes after blocks were consumed, the caller starts the entry again. With `output`,
    // each block is inflated into the buffer of ZipReader::blockSize bytes it gives.
    bool read(const ZipEntryData& data, const std::function<bool(std::string_view)>& consume,
              const std::function<char*()>& output = {});

private:
    // Reads `size` bytes at `offset` into `into`; false when the file does not hold them all.
    bool readAt(std::uint64_t offset, char* into, std::size_t size) const;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::unique_ptr<char[]> input_;
    std::unique_ptr<char[]> output_;
    std::unique_ptr<inflate_state> inflater_;
};

}  // namespace quorvane
