#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/failures.h"

namespace quorvane {

// Every way the check of a download can refuse it, each known by its code: what the helper
// reports, and what the library writes the user's words for (readerImportMessage).
enum class ImportRefusal {
    IncompleteFile,
    FailedIntegrityCheck,
    EntryOverDeclaredSize,
    SameNamePicked,
    FilesOverLimit,
    PackageOverLimit,
    TooManyFiles,
    LinkedFiles,
    DuplicateNames,
    OneZipAtATime,
    UnsafePath,
    NotAKeepsake,
    NoPlayer,
    ExternalScript,
    UnreadableScript,
};

// What an import keeps free beside the keepsake, for the library's own records and the rest of
// the system.
inline constexpr std::uint64_t spareRoomAfterImport = 64 * 1024 * 1024;

FormatFailure refusal(ImportRefusal refusal);
// The refusal whose code is `code`, if any.
std::optional<ImportRefusal> refusalCoded(std::string_view code);
// The library's file system has `free` bytes, less than a keepsake of `keepsakeSize` bytes and
// the room kept free beside it need: "not-enough-room" with both numbers.
FormatFailure notEnoughRoom(std::uint64_t keepsakeSize, std::uint64_t free);
// A document names `reference`, a script the download lacks: "missing-companion" with the
// reference as text.
FormatFailure missingCompanion(std::string_view reference);

}  // namespace quorvane
