#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A ZIP writer for tests. It writes every local header and the central directory itself, so
// each field can be set to what a real archiver would never write: wrong CRC-32, sizes that
// lie, links, duplicate names, backslashes, ZIP64 sizes, any number of entries.
//
//   writeZip(dir / "a.zip", {zipFile("index.html", "<html>"), zipDirectory("photos/"),
//                            ZipEntry{.name = "bad.txt", .content = "abc", .crc = 1}});
namespace quorvane::test {

// Compression methods as the ZIP format numbers them.
inline constexpr std::uint16_t zipStored = 0;
inline constexpr std::uint16_t zipDeflated = 8;

// Unix file modes as the upper 16 bits of the external attributes.
inline constexpr std::uint32_t zipRegularFileMode = 0100644u << 16;
inline constexpr std::uint32_t zipDirectoryMode = (040755u << 16) | 0x10;  // with the MS-DOS bit
inline constexpr std::uint32_t zipSymlinkMode = 0120777u << 16;

// One entry. `content` is the entry's uncompressed bytes; every other field defaults to what
// a correct writer stores, and can be set to a lie.
struct ZipEntry {
    std::string name{};
    std::string content{};
    std::uint16_t method = zipDeflated;
    // The bytes stored in the archive, in place of `content` compressed with `method`: a
    // truncated stream, data of another method, ... (sizes and CRC still follow `content`).
    std::optional<std::string> data{};
    std::optional<std::uint32_t> crc{};           // default: the CRC-32 of `content`
    std::optional<std::uint64_t> declaredSize{};  // default: the size of `content`
    std::uint8_t hostSystem = 3;                  // "version made by": 3 is Unix, 0 is MS-DOS
    std::uint32_t externalAttributes = zipRegularFileMode;
    std::uint16_t flags = 0;  // general purpose bits: bit 0 marks the entry encrypted
    // ZIP64 size fields even for sizes that fit in 32 bits (they are used anyway above that).
    bool zip64 = false;
};

ZipEntry zipFile(std::string name, std::string content);  // deflated
ZipEntry zipStoredFile(std::string name, std::string content);
ZipEntry zipDirectory(std::string name);  // the name should end in "/"
ZipEntry zipSymlink(std::string name, std::string target);
// `size` zero bytes, deflated without ever holding them: a small archive whose extraction
// writes a lot and takes a while.
ZipEntry zipZeros(std::string name, std::uint64_t size);
// `entries` followed by `count` entries "media/<i>.bin" of 64 MiB of zeros each: a download of
// a gigabyte in a few kilobytes, for watching an import's progress and stopping it halfway.
std::vector<ZipEntry> withZeroFiles(std::vector<ZipEntry> entries, int count = 16);

// What the end records say of the central directory, in place of the truth.
struct ZipEnd {
    std::optional<std::uint64_t> claimedEntries{};  // default: the entries written
    bool zip64 = false;  // ZIP64 end records even when the counts fit without them
};

// The whole archive: local headers and data in the given order, then the central directory
// (with ZIP64 end records when more than 65,535 entries need them).
std::string zipArchive(const std::vector<ZipEntry>& entries, const ZipEnd& end = {});
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
              const ZipEnd& end = {});

// Deflate without a zlib wrapper, as ZIP stores it; and ZIP's CRC-32.
std::string rawDeflate(std::string_view data);
std::uint32_t zipCrc32(std::string_view data);

}  // namespace quorvane::test
