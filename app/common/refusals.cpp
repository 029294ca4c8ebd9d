/*
 * Ties each import refusal to its code and builds the failures that carry those codes. One table
 * serves both directions: refusal goes from the enum to a failure, refusalCoded from a code back
 * to the enum. The two failures with parameters are built apart from it. All of them are returned,
 * not thrown, so throwing is left to the caller.
 */
#include "common/refusals.h"

#include <array>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

struct RefusalCode {
    ImportRefusal refusal;
    std::string_view code;
};

// A new ImportRefusal needs a row here, or refusal throws logic_error for it. Codes must stay
// distinct, since refusalCoded returns the first match.
constexpr std::array refusalCodes = {
    RefusalCode{ImportRefusal::IncompleteFile, "incomplete-file"},
    RefusalCode{ImportRefusal::FailedIntegrityCheck, "failed-integrity-check"},
    RefusalCode{ImportRefusal::EntryOverDeclaredSize, "entry-over-declared-size"},
    RefusalCode{ImportRefusal::SameNamePicked, "same-name-picked"},
    RefusalCode{ImportRefusal::FilesOverLimit, "files-over-limit"},
    RefusalCode{ImportRefusal::PackageOverLimit, "package-over-limit"},
    RefusalCode{ImportRefusal::TooManyFiles, "too-many-files"},
    RefusalCode{ImportRefusal::LinkedFiles, "linked-files"},
    RefusalCode{ImportRefusal::DuplicateNames, "duplicate-names"},
    RefusalCode{ImportRefusal::OneZipAtATime, "one-zip-at-a-time"},
    RefusalCode{ImportRefusal::UnsafePath, "unsafe-path"},
    RefusalCode{ImportRefusal::NotAKeepsake, "not-a-keepsake"},
    RefusalCode{ImportRefusal::NoPlayer, "no-player"},
    RefusalCode{ImportRefusal::ExternalScript, "external-script"},
    RefusalCode{ImportRefusal::UnreadableScript, "unreadable-script"},
};

}  // namespace

FormatFailure refusal(ImportRefusal refusal) {
    for (const RefusalCode& known : refusalCodes) {
        if (known.refusal == refusal)
            return FormatFailure(FailureCode{std::string(known.code), {}});
    }
    throw std::logic_error("a refusal without its code");
}

std::optional<ImportRefusal> refusalCoded(std::string_view code) {
    for (const RefusalCode& known : refusalCodes) {
        if (known.code == code) return known.refusal;
    }
    // "not-enough-room" and "missing-companion" end here too, as they have no row.
    return std::nullopt;
}

FormatFailure notEnoughRoom(std::uint64_t keepsakeSize, std::uint64_t free) {
    // The order is fixed: size needed, then bytes free, both in decimal, as in not-enough-room
    // "5000" "1000".
    return FormatFailure(
        FailureCode{"not-enough-room", {std::to_string(keepsakeSize), std::to_string(free)}});
}

FormatFailure missingCompanion(std::string_view reference) {
    // The reference may hold malformed bytes, so it is made valid UTF-8, but not shortened.
    return FormatFailure(FailureCode{"missing-companion", {validText(reference)}});
}

}  // namespace quorvane
