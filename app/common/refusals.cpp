#include "common/refusals.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include "archive/zip_reader.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using Parameters = std::vector<std::string>;

struct RefusalText {
    ImportRefusal refusal;
    std::string_view code;
    std::string_view text;
};

constexpr std::array refusalTexts = {
    RefusalText{ImportRefusal::IncompleteFile, "incomplete-file",
                "A file in this package is incomplete."},
    RefusalText{ImportRefusal::FailedIntegrityCheck, "failed-integrity-check",
                "A file in this ZIP failed its integrity check."},
    RefusalText{ImportRefusal::EntryOverDeclaredSize, "entry-over-declared-size",
                "A ZIP entry exceeds its declared size."},
    RefusalText{ImportRefusal::SameNamePicked, "same-name-picked",
                "Choose files with distinct names."},
    RefusalText{ImportRefusal::FilesOverLimit, "files-over-limit",
                "These files exceed the 8 GB limit."},
    RefusalText{ImportRefusal::PackageOverLimit, "package-over-limit",
                "This package exceeds the 8 GB limit."},
    RefusalText{ImportRefusal::TooManyFiles, "too-many-files",
                "This package contains too many files."},
    RefusalText{ImportRefusal::LinkedFiles, "linked-files", "Linked files are not supported."},
    RefusalText{ImportRefusal::DuplicateNames, "duplicate-names",
                "This package has duplicate file names."},
    RefusalText{ImportRefusal::OneZipAtATime, "one-zip-at-a-time", "Open one ZIP at a time."},
    RefusalText{ImportRefusal::UnsafePath, "unsafe-path",
                "This package contains an unsafe file path."},
    RefusalText{ImportRefusal::NotAKeepsake, "not-a-keepsake",
                "Open a complete Quorvane keepsake ZIP, or select its playback file and Quorvane "
                "Master or Gift file together. Standalone photos, screenshots, video, audio and "
                "unrelated files are not supported."},
    RefusalText{ImportRefusal::NoPlayer, "no-player",
                "Choose the downloaded ZIP or HTML with its accompanying files. An editable "
                "project alone does not contain an HTML player."},
    RefusalText{ImportRefusal::ExternalScript, "external-script",
                "This HTML requires an external script. Choose a complete offline download."},
    RefusalText{ImportRefusal::UnreadableScript, "unreadable-script",
                "This HTML names a script by an address that cannot be read. Choose a complete "
                "offline download."},
};

// Names and references are the download's bytes; the report carries their shown form.
std::string validUtf8(std::string_view text) {
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
    return valid.get();
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A name from the download as a message shows it: thousands of bytes long, it would crowd out
// the rest of the message.
std::string shownName(std::string_view name) {
    return shortenedInTheMiddle(validUtf8(name), shownPathLimit);
}

std::string zipText(std::string_view action, const fs::path& zip, std::string_view reason) {
    return "Cannot " + std::string(action) + " the ZIP " + inQuotes(shownPath(zip)) + ": " +
           std::string(reason);
}

std::string zipEntryText(std::string_view name, const fs::path& zip, std::string_view reason) {
    return "Cannot read " + inQuotes(shownName(name)) + " in the ZIP " + inQuotes(shownPath(zip)) +
           ": " + std::string(reason);
}

// Each parameter of a reported failure is checked against what the helper could truly have
// met: a number, a name from the download, one of its paths, or one of its few words.

std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    if (path != path.lexically_normal() && path != work.contentDirectory) return false;
    const fs::path relative = path.lexically_relative(work.contentDirectory);
    return !relative.empty() && *relative.begin() != "..";
}

// What the helper does to files, in the words of its failures.
bool isAction(const std::string& text) {
    static constexpr std::array actions = {
        "open",  "read",  "measure",         "copy",    "copy to",  "create",
        "close", "write", "list the folder", "examine", "look for", "create the folder",
        "flush", "lock",  "open the folder"};
    return std::find(actions.begin(), actions.end(), text) != actions.end();
}

std::exception_ptr rebuilt(const FailureCode& reported, const HelperWork& work) {
    const Parameters& p = reported.parameters;
    for (const RefusalText& known : refusalTexts) {
        if (reported.code == known.code) {
            return p.empty() ? std::make_exception_ptr(refusal(known.refusal)) : nullptr;
        }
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
        if (!isName(p[0]) || !isPathOfTheWork(p[1], work) || !zipReasonText(p[2])) return nullptr;
        return std::make_exception_ptr(zipEntryFailure(p[0], p[1], p[2]));
    }
    return nullptr;
}

}  // namespace

std::string shownSize(std::uint64_t bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> shown(g_format_size(bytes), g_free);
    std::string size = shown.get();
    if (std::size_t space = size.find("\u00a0"); space != std::string::npos) {
        size.replace(space, std::string_view("\u00a0").size(), " ");
    }
    return size;
}

FormatFailure refusal(ImportRefusal refusal) {
    for (const RefusalText& known : refusalTexts) {
        if (known.refusal == refusal) {
            return FormatFailure(std::string(known.text), {std::string(known.code), {}});
        }
    }
    throw std::logic_error("a refusal without its text");
}

FormatFailure notEnoughRoom(std::uint64_t keepsakeSize, std::uint64_t free) {
    return FormatFailure(
        "There isn't enough free space on this device for this keepsake. It needs " +
            shownSize(keepsakeSize) + ", and the Reader keeps " + shownSize(spareRoomAfterImport) +
            " free on the device; " + shownSize(free) +
            " is free. Your saved keepsakes are unchanged.",
        {"not-enough-room", {std::to_string(keepsakeSize), std::to_string(free)}});
}

FormatFailure missingCompanion(std::string_view reference) {
    return FormatFailure("Missing accompanying file: " + shownName(reference) +
                             ". Choose the complete ZIP, or select the HTML and its "
                             "accompanying files together.",
                         {"missing-companion", {validUtf8(reference)}});
}

PlatformFailure zipFailure(std::string_view action, const fs::path& zip, std::string_view reason) {
    return PlatformFailure(
        zipText(action, zip, zipReasonText(reason).value_or(std::string(reason))),
        {"zip", {std::string(action), zip.native(), std::string(reason)}});
}

PlatformFailure zipEntryFailure(std::string_view name, const fs::path& zip,
                                std::string_view reason) {
    return PlatformFailure(
        zipEntryText(name, zip, zipReasonText(reason).value_or(std::string(reason))),
        {"zip-entry", {validUtf8(name), zip.native(), std::string(reason)}});
}

std::exception_ptr reportedFailure(const FailureCode& code, const HelperWork& work) {
    try {
        return rebuilt(code, work);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quorvane
