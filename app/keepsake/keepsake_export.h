#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/copy_progress.h"
#include "keepsake/content_checks.h"
#include "keepsake/keepsake_package.h"

namespace quorvane {

// What a stopped copy throws: the user asked for it, so nobody is told.
class ExportStopped : public std::runtime_error {
public:
    ExportStopped() : std::runtime_error("The copy was stopped.") {}
};

// One file of a keepsake's copy: its path in `content/` and in the ZIP, its size, and the CRC-32
// the import kept, when it kept one.
struct ExportedFile {
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc32;

    bool operator==(const ExportedFile&) const = default;
};

// The files a copy of `package` holds: every file of its content as the import kept it (or, for
// a keepsake imported before checks were kept, every regular file found there, never through a
// link), less the documents that were removed from it, so that importing the copy gives the
// same documents. Sorted by path.
std::vector<ExportedFile> exportedFiles(const KeepsakePackage& package);

// Writes `package` as a ZIP at `zipFile`: the files above under the same paths, pictures,
// video, sound and fonts stored as they are and other files deflated when that makes them
// smaller, with ZIP64 records where sizes, offsets or the count need them. The chosen folder is
// opened once and everything goes through that descriptor: a folder that lies inside the
// library (found by climbing from it by "..") is refused, and a name too long for it and the
// free space are checked, before anything is written; the ZIP is written to an unnamed file in
// the folder (or, where the file system has none, a short hidden temporary one), flushed to
// disk and given its name, replacing an older file, only when complete; on any failure or stop
// nothing of it stays. Any name the file system takes works. Every byte is checked against the
// size and CRC-32 the import kept as it is copied. Failures are FormatFailure coded
// "copy-no-room", "copy-not-writable", "copy-into-library", "copy-name-refused" or
// "copy-of-damaged", whose words the library writes, or PlatformFailure. Blocking. `progress`
// is told the bytes copied of the total; once `stopped` says so it throws ExportStopped.
void exportKeepsake(const KeepsakePackage& package, const std::filesystem::path& zipFile,
                    const CopyProgressSink& progress = {},
                    const std::function<bool()>& stopped = {});

// Whether a file is stored in the copy as it is: pictures, video, sound, fonts and archives
// are compressed already.
bool storedAsItIs(std::string_view path);

}  // namespace quorvane
