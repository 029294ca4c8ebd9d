#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"

namespace quorvane {

// Every way the check of a download can refuse it. Each has its code (what the helper reports)
// and its text (what the Reader shows), written in one place: import_failures.cpp.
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

// A size as the desktop shows it ("2.1 GB"), with a plain space: the text is also printed.
std::string shownSize(std::uint64_t bytes);

// What an import keeps free beside the keepsake, for the library's own records and the rest of
// the system.
inline constexpr std::uint64_t spareRoomAfterImport = 64 * 1024 * 1024;

FormatFailure refusal(ImportRefusal refusal);
// The library's file system has `free` bytes, less than a keepsake of `keepsakeSize` bytes and
// the room kept free beside it need.
FormatFailure notEnoughRoom(std::uint64_t keepsakeSize, std::uint64_t free);
// A document names `reference`, a script the download lacks.
FormatFailure missingCompanion(std::string_view reference);

// The ZIP reader's failures: opening or reading the archive `zip`, or its entry `name`. The
// reason is a code of zip_reader's (zipReasonText).
PlatformFailure zipFailure(std::string_view action, const std::filesystem::path& zip,
                           std::string_view reason);
PlatformFailure zipEntryFailure(std::string_view name, const std::filesystem::path& zip,
                                std::string_view reason);

// What a helper may name in its failure: the files it was given and the folder it wrote.
struct HelperWork {
    std::vector<std::string> pickedPaths;
    std::filesystem::path contentDirectory;
};

// The failure a helper reported as `code`, written by the Reader: the same kind and text as
// the helper's own, or nullptr when the code is unknown or a parameter is not one the helper
// could truly have met while doing `work`.
std::exception_ptr reportedFailure(const FailureCode& code, const HelperWork& work);

}  // namespace quorvane
