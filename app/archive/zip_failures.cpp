/*
 * Turns a ZIP error into a PlatformFailure that holds a sentence to show and a tagged record of
 * the raw values, so the original reason code survives next to its wording.
 */
#include "archive/zip_failures.h"

#include <string>

#include "archive/zip_reader.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string zipText(std::string_view action, const fs::path& zip, std::string_view reason) {
    return "Cannot " + std::string(action) + " the ZIP " + inQuotes(shownPath(zip)) + ": " +
           std::string(reason);
}

std::string zipEntryText(std::string_view name, const fs::path& zip, std::string_view reason) {
    return "Cannot read " + inQuotes(shownName(name)) + " in the ZIP " + inQuotes(shownPath(zip)) +
           ": " + std::string(reason);
}

}  // namespace

// A code that zipReasonText has no words for is shown as it stands. The record keeps the code
// either way.
PlatformFailure zipFailure(std::string_view action, const fs::path& zip, std::string_view reason) {
    return PlatformFailure(
        zipText(action, zip, zipReasonText(reason).value_or(std::string(reason))),
        {"zip", {std::string(action), zip.native(), std::string(reason)}});
}

// For the reason "ends-early" the sentence closes with "Compressed data ends early", while the
// record still says "ends-early".
PlatformFailure zipEntryFailure(std::string_view name, const fs::path& zip,
                                std::string_view reason) {
    return PlatformFailure(
        zipEntryText(name, zip, zipReasonText(reason).value_or(std::string(reason))),
        {"zip-entry", {validText(name), zip.native(), std::string(reason)}});
}

}  // namespace quorvane
