/*
 * Rebuilds an exception from a failure code and its string parameters, which arrive from the
 * helper as plain text. The code selects a branch, that branch checks the parameter count and then
 * each value, and only then does the matching factory make the exception. The path checks compare
 * against the picked paths and content folder in HelperWork and work on the text alone, never on
 * the disk. Whatever fails a check ends as a null pointer, so callers must test the result before
 * rethrowing it.
 */
#include "import/reported_failure.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "archive/zip_failures.h"
#include "archive/zip_reader.h"
#include "common/refusals.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using Parameters = std::vector<std::string>;

// Each parameter of a reported failure is checked against what the helper could truly have
// met: a number, a name from the download, one of its paths, or one of its few words.

std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops early, "-1" does not parse, and a value past 64
    // bits sets an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A name the download gave: shown to the user, so UTF-8 text, of a length a path can have.
bool isName(const std::string& text) {
    return text.size() <= 4096 &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool isPathOfTheWork(const std::string& text, const HelperWork& work) {
    if (std::find(work.pickedPaths.begin(), work.pickedPaths.end(), text) !=
        work.pickedPaths.end()) {
        return true;
    }
    const fs::path path(text);
    // Without this, "content/a/../../x" could pass; the folder itself may be spelt in a form that
    // is not normal.
    if (path != path.lexically_normal() && path != work.contentDirectory) return false;
    // For "/s/content", "/s/content/a.js" gives "a.js" and passes, while "/s/content2" gives
    // "../content2" and fails, which a plain prefix test would miss.
    const fs::path relative = path.lexically_relative(work.contentDirectory);
    return !relative.empty() && *relative.begin() != "..";
}

// What the helper does to files, in the words of its failures.
bool isAction(const std::string& text) {
    // Matched word for word: a failure whose action is not listed here comes back as null.
    static constexpr std::array actions = {
        "open",  "read",  "measure",         "copy",    "copy to",  "create",
        "close", "write", "list the folder", "examine", "look for", "create the folder",
        "flush", "lock",  "open the folder"};
    return std::find(actions.begin(), actions.end(), text) != actions.end();
}

std::exception_ptr rebuilt(const FailureCode& reported, const HelperWork& work) {
    const Parameters& p = reported.parameters;
    if (std::optional<ImportRefusal> known = refusalCoded(reported.code)) {
        return p.empty() ? std::make_exception_ptr(refusal(*known)) : nullptr;
    }
    if (reported.code == "not-enough-room" && p.size() == 2) {
        auto needed = number(p[0]);
        auto free = number(p[1]);
        if (!needed || !free) return nullptr;
        return std::make_exception_ptr(notEnoughRoom(*needed, *free));
    }
    if (reported.code == "missing-companion" && p.size() == 1 && isName(p[0])) {
        return std::make_exception_ptr(missingCompanion(p[0]));
    }
    if (reported.code == "system" && p.size() == 3) {
        auto error = number(p[2]);
        // The range 1 to 4095 also lets the cast to int below lose nothing.
        if (!isAction(p[0]) || !isPathOfTheWork(p[1], work) || !error || *error == 0 ||
            *error > 4095) {
            return nullptr;
        }
        return std::make_exception_ptr(
            PlatformFailure::fromErrno(p[0], p[1], static_cast<int>(*error)));
    }
    if (reported.code == "zip" && p.size() == 3) {
        if ((p[0] != "open" && p[0] != "read") || !isPathOfTheWork(p[1], work) ||
            !zipReasonText(p[2])) {
            return nullptr;
        }
        return std::make_exception_ptr(zipFailure(p[0], p[1], p[2]));
    }
    if (reported.code == "zip-entry" && p.size() == 3) {
        // Here the first parameter is the entry's name, not an action as for "zip".
        if (!isName(p[0]) || !isPathOfTheWork(p[1], work) || !zipReasonText(p[2])) return nullptr;
        return std::make_exception_ptr(zipEntryFailure(p[0], p[1], p[2]));
    }
    // Also reached by a known code with the wrong number of parameters.
    return nullptr;
}

}  // namespace

std::exception_ptr reportedFailure(const FailureCode& code, const HelperWork& work) {
    try {
        return rebuilt(code, work);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quorvane
