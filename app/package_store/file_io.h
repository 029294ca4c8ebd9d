#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// Reads a whole file; failures are PlatformFailure naming the file.
std::string readWholeFile(const std::filesystem::path& file);

// Creates or truncates `file`, writes `contents` whole and flushes them to disk.
void writeFileDurably(const std::filesystem::path& file, std::string_view contents);

// Flushes a directory's entries to disk, so that a completed rename in it survives a power
// cut. Best effort: the rename has already happened, so a failure here is not reported.
void syncDirectory(const std::filesystem::path& directory);

// Replaces `target` so that at every moment it holds either its old or its new complete
// content: `contents` go to `temporary` beside it, are flushed to disk, and the temporary
// is renamed over the target. The temporary never outlives the call, on any path.
void writeFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view contents);

}  // namespace quorvane
