#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/picked_file.h"
#include "files/copy_progress.h"
#include "keepsake/keepsake_check.h"
#include "library/library_listing.h"

namespace quorvane {

// `count` and the noun after it, in its singular or plural form: "1 file", "2 files".
std::string counted(std::size_t count, const char* one, const char* many);

// A size as the desktop shows it ("2.1 GB"), with a plain space: the text is also printed.
std::string shownSize(std::uint64_t bytes);

// One row of the keepsake panel: one document of one keepsake. The subtitle names the keepsake
// when the document's name differs from it, so that rows of keepsakes whose documents share a
// name ("index") still tell them apart.
struct LibraryRow {
    std::shared_ptr<const KeepsakePackage> package;
    std::string document;
    std::string title;
    std::string subtitle;
};
// Every document of `package`, in its order. The subtitle tells what the last check found of
// the keepsake, when it was checked in this window's life, in place of "On this device".
std::vector<LibraryRow> libraryRows(const std::shared_ptr<const KeepsakePackage>& package,
                                    std::optional<KeepsakeCheck> check = std::nullopt);
// What a check found, as a row's subtitle tells it.
std::string checkText(const KeepsakeCheck& check);
// The name a keepsake goes by in "Save a copy of <name>..." and in its copy's suggested file
// name: its title, or its first document's name when it has none.
std::string keepsakeName(const KeepsakePackage& package);
// The save button's accessible name.
std::string saveCopyLabel(const KeepsakePackage& package);
// The file name the save dialog suggests: "<keepsake name>.zip".
std::string suggestedCopyName(const KeepsakePackage& package);
// The line shown once a copy is saved.
std::string copySavedText(const KeepsakePackage& package, const std::filesystem::path& zipFile);

// The playback screen's title bar: a keepsake of one document goes by its title; a document of
// a keepsake with several by the document's name, with the keepsake's title under it. A
// keepsake without a title goes by the document's name.
struct PlaybackTitle {
    std::string title;
    std::string subtitle;  // empty: none

    bool operator==(const PlaybackTitle&) const = default;
};
PlaybackTitle playbackTitle(const KeepsakePackage& package, std::string_view document);

// A document's file name without its folders and its last extension: "a/Our Story.html" is
// "Our Story".
std::string documentName(std::string_view document);
// The removal confirmation's text for `document`.
std::string removalQuestion(std::string_view document);
// What the picked files are called in a line: the file's name, or "<n> files".
std::string downloadName(const std::vector<PickedFile>& files);
// The pending download's line: "Ready to add: <file name>" or "Ready to add: <n> files".
std::string pendingDownloadText(const std::vector<PickedFile>& files);

// A failure of one of several downloads added one after another, naming it.
std::string notAddedText(const std::string& download, const std::string& failure);

// The running work as the progress block shows it: an import, a check of the keepsakes or the
// saving of a copy.
struct WorkProgress {
    enum class Work { Adding, Checking, Saving };
    std::string name;                    // the download's name, or the keepsake's being saved
    std::optional<CopyProgress> copied;  // none until the work first tells
    Work work = Work::Adding;
};
// "Adding Our Story.zip: 640.0 MB of 1.5 GB", or only "Adding Our Story.zip" until the helper
// tells its progress; "Checking your keepsakes: ..."; "Saving a copy of Our Story: ...".
std::string workProgressText(const WorkProgress& progress);
// The Stop button's accessible name for the work.
std::string stopWorkLabel(const WorkProgress& progress);
// How much of the progress bar the copy fills: between 0 and 1, whatever the helper claims.
double copiedFraction(CopyProgress copied);

// What the last check found of the keepsakes it went through that are still in the library.
struct CheckSummary {
    std::size_t checked = 0;
    std::size_t damaged = 0;
    std::size_t unchecked = 0;  // added before checks were kept
    std::size_t unreadable = 0;

    bool operator==(const CheckSummary&) const = default;
};
// The line under the list's heading once a check has ended: "600 keepsakes checked: all are
// as they were added." or "3 of 600 keepsakes are damaged.", in the singular where it is one.
std::string checkSummaryText(const CheckSummary& summary);
// The line's button, which shows only the damaged keepsakes, and then all of them again.
std::string damagedOnlyButtonLabel(bool damagedOnly, std::size_t damaged);
// The line before any check.
extern const char* const notCheckedYetText;

// The count badge's tooltip.
std::string savedKeepsakesTooltip(std::size_t count);
// The count badge's tooltip while only the damaged keepsakes are shown: `shown` rows of `total`.
std::string damagedShownTooltip(std::size_t shown, std::size_t total);
// The count while a search shows `shown` rows of `total`: "3 of 10,000 keepsakes".
std::string searchShownText(std::size_t shown, std::size_t total);
// What the list says when nothing matches the search `typed`.
std::string noKeepsakesMatchText(const std::string& typed);
// `number` with its thousands apart: "10,000".
std::string withThousands(std::size_t number);
// The lines under the list for folders that could not be read, keepsake folders apart from
// other folders, each named; empty when there are none.
std::string unreadableFoldersText(const UnreadableFolders& folders);

}  // namespace quorvane
