#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// What an import checked of one file it placed in a keepsake's `content/`: its path relative
// to that folder ("/"-separated), its size and its CRC-32.
struct FileCheck {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;

    bool operator==(const FileCheck&) const = default;
};
// Every file of a keepsake, in byte order of their paths, each path once.
using ContentChecks = std::vector<FileCheck>;

// The file beside `package.json` that keeps a keepsake's checks. A keepsake imported before
// checks were kept has none; removing a document leaves it as it is.
inline constexpr std::string_view contentChecksName = "content-checks.json";

// The largest checks file read: every file the import accepts (20,000) at the longest path
// Linux makes, written out as hexadecimal bytes, with its numbers. A larger one is not ours.
inline constexpr std::uint64_t contentChecksLimit = 20000ull * (2 * 4096 + 64) + 4096;

// Sorts `checks` by path and refuses (FormatFailure) an empty or unsafe path or one that comes
// twice: checks are only kept for files a keepsake can hold.
ContentChecks sortedChecks(ContentChecks checks);

// The checks as the file holds them:
//   {"version":1,"files":[{"path":"index.html","size":3,"crc32":"fc4e2a01"},...]}
// A path that is not UTF-8 text is kept as "path-bytes", its bytes in hexadecimal.
std::string contentChecksJson(const ContentChecks& checks);
// Parses what contentChecksJson wrote; anything else, or unsafe or repeated paths, is a
// FormatFailure.
ContentChecks parseContentChecks(std::string_view text);

// Writes the checks of the keepsake being built in `keepsakeDirectory`, flushed to disk, 0600.
void writeContentChecks(const std::filesystem::path& keepsakeDirectory,
                        const ContentChecks& checks);

// Reads the checks kept beside `package.json` in the keepsake folder open as `keepsakeFd`,
// never through a symbolic link. Nothing when the keepsake has none (no such file); a
// FormatFailure when the file is not a regular file, is larger than contentChecksLimit or is
// not what contentChecksJson writes; a PlatformFailure when it cannot be read.
std::optional<ContentChecks> readContentChecks(int keepsakeFd);
std::optional<ContentChecks> readContentChecks(const std::filesystem::path& keepsakeDirectory);

}  // namespace quorvane
