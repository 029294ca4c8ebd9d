#include "library/library_texts.h"

#include <glib.h>

#include <algorithm>

#include "package_store/file_io.h"
#include "package_store/import_failures.h"

namespace quorvane {
namespace {

// "1 keepsake", "2 keepsakes".
std::string keepsakes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " keepsake" : " keepsakes");
}

// "; 2 were added before checks were kept", or nothing when none were.
std::string addedBeforeChecks(std::size_t count) {
    if (count == 0) return "";
    return "; " + std::to_string(count) + (count == 1 ? " was" : " were") +
           " added before checks were kept";
}

}  // namespace

const char* const notCheckedYetText = "Not checked since the Reader started.";

std::vector<LibraryRow> libraryRows(const std::shared_ptr<const KeepsakePackage>& package,
                                    std::optional<KeepsakeCheck> check) {
    std::vector<LibraryRow> rows;
    for (const std::string& document : package->documents()) {
        std::string title = documentName(document);
        std::string subtitle = check ? checkText(*check) : "On this device";
        if (!package->title().empty() && package->title() != title) {
            subtitle = package->title() + " \u00b7 " + subtitle;
        }
        rows.push_back(LibraryRow{package, document, std::move(title), std::move(subtitle)});
    }
    return rows;
}

std::string checkText(const KeepsakeCheck& check) {
    switch (check.verdict) {
        case KeepsakeCheck::Verdict::Unchanged:
            return "Checked: every file is as it was added.";
        case KeepsakeCheck::Verdict::Damaged:
            return "Damaged: " + std::to_string(check.changedFiles) +
                   " files changed. Import it again from your copy.";
        case KeepsakeCheck::Verdict::Unchecked:
            break;
    }
    return "Not checked: added before checks were kept.";
}

std::string keepsakeName(const KeepsakePackage& package) {
    if (!package.title().empty() || package.documents().empty()) return package.title();
    return documentName(package.documents().front());
}

std::string saveCopyLabel(const KeepsakePackage& package) {
    return "Save a copy of " + keepsakeName(package) + "...";
}

std::string suggestedCopyName(const KeepsakePackage& package) {
    return keepsakeName(package) + ".zip";
}

std::string copySavedText(const KeepsakePackage& package, const std::filesystem::path& zipFile) {
    char* shown = g_filename_display_name(zipFile.c_str());
    std::string text = "A copy of \u201c" + keepsakeName(package) + "\u201d is saved: " + shown +
                       ". Keep it outside this Reader.";
    g_free(shown);
    return text;
}

PlaybackTitle playbackTitle(const KeepsakePackage& package, std::string_view document) {
    const std::string name = documentName(document);
    if (package.title().empty()) return {name, ""};
    if (package.documents().size() == 1) return {package.title(), ""};
    return {name, name == package.title() ? "" : package.title()};
}

std::string documentName(std::string_view document) {
    std::size_t slash = document.rfind('/');
    std::string_view name = slash == std::string_view::npos ? document : document.substr(slash + 1);
    name.remove_suffix(lowerCaseExtension(name).size());
    return std::string(name);
}

std::string removalQuestion(std::string_view document) {
    return "Remove \u201c" + documentName(document) +
           "\u201d from this Reader? Other keepsakes and your original download will remain.";
}

std::string downloadName(const std::vector<PickedFile>& files) {
    if (files.size() == 1) return files.front().name;
    return std::to_string(files.size()) + " files";
}

std::string pendingDownloadText(const std::vector<PickedFile>& files) {
    return "Ready to add: " + downloadName(files);
}

std::string importProgressText(const ImportProgress& progress) {
    std::string text = progress.work == ImportProgress::Work::Checking ? "Checking your keepsakes"
                       : progress.work == ImportProgress::Work::Saving
                           ? "Saving a copy of " + progress.name
                           : "Adding " + progress.name;
    if (progress.copied) {
        text +=
            ": " + shownSize(progress.copied->written) + " of " + shownSize(progress.copied->total);
    }
    return text;
}

std::string stopWorkLabel(const ImportProgress& progress) {
    switch (progress.work) {
        case ImportProgress::Work::Checking:
            return "Stop checking your keepsakes";
        case ImportProgress::Work::Saving:
            return "Stop saving the copy";
        case ImportProgress::Work::Adding:
            break;
    }
    return "Stop adding this keepsake";
}

double copiedFraction(CopyProgress copied) {
    if (copied.total == 0) return 0;
    return std::clamp(static_cast<double>(copied.written) / static_cast<double>(copied.total), 0.0,
                      1.0);
}

std::string savedKeepsakesTooltip(std::size_t count) {
    return std::to_string(count) + " saved keepsakes";
}

std::string damagedShownTooltip(std::size_t shown, std::size_t total) {
    return std::to_string(shown) + " of " + std::to_string(total) +
           " saved keepsakes: only the damaged ones are shown";
}

std::string checkSummaryText(const CheckSummary& summary) {
    const std::size_t checked = summary.checked;
    if (summary.damaged > 0) {
        if (checked == 1) return "1 keepsake checked: it is damaged.";
        return std::to_string(summary.damaged) + " of " + keepsakes(checked) +
               (summary.damaged == 1 ? " is" : " are") + " damaged" +
               addedBeforeChecks(summary.unchecked) + ".";
    }
    if (summary.unchecked == checked) {
        if (checked == 1) return "1 keepsake checked: it was added before checks were kept.";
        return keepsakes(checked) + " checked: all were added before checks were kept.";
    }
    if (summary.unchecked == 0) {
        if (checked == 1) return "1 keepsake checked: it is as it was added.";
        return keepsakes(checked) + " checked: all are as they were added.";
    }
    const std::size_t unchanged = checked - summary.unchecked;
    return keepsakes(checked) + " checked: " + std::to_string(unchanged) +
           (unchanged == 1 ? " is as it was added" : " are as they were added") +
           addedBeforeChecks(summary.unchecked) + ".";
}

std::string damagedOnlyButtonLabel(bool damagedOnly, std::size_t damaged) {
    if (damagedOnly) return "Show all keepsakes";
    return damaged == 1 ? "Show only the damaged keepsake" : "Show only the damaged keepsakes";
}

std::string unreadableFoldersText(std::size_t count) {
    if (count == 0) return "";
    if (count == 1) return "1 folder in your library could not be read. It is left as it is.";
    return std::to_string(count) +
           " folders in your library could not be read. They are left as they are.";
}

}  // namespace quorvane
