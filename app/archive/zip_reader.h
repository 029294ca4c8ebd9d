#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
};
// Reads the end-of-central-directory record from the file's last 64 KiB, and the ZIP64 record
// it points to when its fields are full. Memory and reads are the same whatever the archive
// claims. Nothing when no end record is found: the ZIP reader then says what is wrong.
std::optional<ZipDirectoryEnd> readZipDirectoryEnd(const std::filesystem::path& zipFile);

// The words of a reason a ZIP failure reports as a code ("zip 19 0", "inflate -2",
// "encrypted"): the ZIP reader's or the inflater's own. Nothing for a code it never writes.
std::optional<std::string> zipReasonText(std::string_view reason);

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

private:
    [[noreturn]] void failEntry(std::int64_t index, std::string_view reason) const;
    void inflateRaw(std::int64_t index, const std::function<bool(std::string_view)>& consume);

    std::filesystem::path zipFile_;
    zip* archive_ = nullptr;
    std::unique_ptr<char[]> input_;
    std::unique_ptr<char[]> output_;
};

}  // namespace quorvane
