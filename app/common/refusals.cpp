#include "common/refusals.h"

#include <glib.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace quorvane {
namespace {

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

std::optional<ImportRefusal> refusalCoded(std::string_view code) {
    for (const RefusalText& known : refusalTexts) {
        if (known.code == code) return known.refusal;
    }
    return std::nullopt;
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
                         {"missing-companion", {validText(reference)}});
}

}  // namespace quorvane
