/*
 * Turns counts, check results, progress and keepsake data into the sentences, labels and rows the
 * user reads. The functions keep no state and return new values, so they can be called in any
 * order. Most build on a few shared pieces: counted picks singular or plural, documentName strips
 * a path down to a readable name, and keepsakeName chooses between title and document. The longer
 * texts are joined from clauses that may be empty, so each clause brings its own separator and the
 * function that joins them adds the full stop.
 */
#include "library/library_texts.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "files/file_io.h"

namespace quorvane {
namespace {

// "1 keepsake", "2 keepsakes".
std::string keepsakes(std::size_t count) { return counted(count, "keepsake", "keepsakes"); }

// "; 2 were added before checks were kept", or nothing when none were.
std::string addedBeforeChecks(std::size_t count) {
    // An empty clause lets checkSummaryText append the result without testing the count itself.
    if (count == 0) return "";
    return "; " + counted(count, "was", "were") + " added before checks were kept";
}

// "; 2 could not be read", or nothing when all could.
std::string couldNotBeRead(std::size_t count) {
    if (count == 0) return "";
    return "; " + std::to_string(count) + " could not be read";
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets others link to it.
const char* const notCheckedYetText = "Not checked since the Reader started.";

// Without a translation only a count of 1 takes the singular, so zero reads "0 files".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " +
           g_dngettext(nullptr, one, many, static_cast<gulong>(count));
}

std::string shownSize(std::uint64_t bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> shown(g_format_size(bytes), g_free);
    std::string size = shown.get();
    // The no-break space is two bytes in UTF-8 and its replacement one, so the length replaced
    // comes from the literal.
    if (std::size_t space = size.find("\u00a0"); space != std::string::npos) {
        size.replace(space, std::string_view("\u00a0").size(), " ");
    }
    return size;
}

std::vector<LibraryRow> libraryRows(const std::shared_ptr<const KeepsakePackage>& package,
                                    std::optional<KeepsakeCheck> check) {
    std::vector<LibraryRow> rows;
    for (const std::string& document : package->documents()) {
        std::string title = documentName(document);
        // No check at all and a check with the verdict Unchecked read differently: "On this
        // device" against "Not checked: added before checks were kept."
        std::string subtitle = check ? checkText(*check) : "On this device";
        // A keepsake "Our Story" with the document "index.html" gives the row "index" and the
        // subtitle "Our Story · On this device". When both names are equal the title is not
        // repeated.
        if (!package->title().empty() && package->title() != title) {
            subtitle = package->title() + " \u00b7 " + subtitle;
        }
        // The title is moved only here, after the comparison above has used it. The row shares
        // ownership of the package, so it stays valid for as long as the row does.
        rows.push_back(LibraryRow{package, document, std::move(title), std::move(subtitle)});
    }
    return rows;
}

std::string checkText(const KeepsakeCheck& check) {
    switch (check.verdict) {
        case KeepsakeCheck::Verdict::Unchanged:
            return "Checked: every file is as it was added.";
        case KeepsakeCheck::Verdict::Damaged:
            return "Damaged: " + counted(check.changedFiles, "file", "files") +
                   " changed. Import it again from your copy.";
        case KeepsakeCheck::Verdict::Unreadable:
            return "Cannot be read: check that its folder is yours and readable.";
        // Without a default case, a compiler can warn when a new verdict is not handled here.
        case KeepsakeCheck::Verdict::Unchecked:
            break;
    }
    return "Not checked: added before checks were kept.";
}

std::string keepsakeName(const KeepsakePackage& package) {
    // The second test guards front(), which must not be called on an empty list. A keepsake with
    // neither title nor documents therefore gets an empty name.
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
    // A path on disk need not be valid UTF-8. The display name is fit for showing, but may no
    // longer open the file.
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
    // With the title "Our Story" and several documents, "Part 1.html" gives "Part 1" over "Our
    // Story", while "Our Story.html" gives "Our Story" with no subtitle.
    return {name, name == package.title() ? "" : package.title()};
}

std::string documentName(std::string_view document) {
    std::size_t slash = document.rfind('/');
    std::string_view name = slash == std::string_view::npos ? document : document.substr(slash + 1);
    // Only the length of the lower-cased extension is used, so the name keeps its own capitals.
    // That length must not exceed the name's, or remove_suffix is undefined.
    name.remove_suffix(lowerCaseExtension(name).size());
    return std::string(name);
}

std::string removalQuestion(std::string_view document) {
    return "Remove \u201c" + documentName(document) +
           "\u201d from this Reader? Other keepsakes and your original download will remain.";
}

std::string downloadName(const std::vector<PickedFile>& files) {
    if (files.size() == 1) return files.front().name;
    return counted(files.size(), "file", "files");
}

std::string pendingDownloadText(const std::vector<PickedFile>& files) {
    return "Ready to add: " + downloadName(files);
}

std::string notAddedText(const std::string& download, const std::string& failure) {
    return "\u201c" + download + "\u201d was not added. " + failure;
}

std::string workProgressText(const WorkProgress& progress) {
    std::string text = progress.work == WorkProgress::Work::Checking ? "Checking your keepsakes"
                       : progress.work == WorkProgress::Work::Saving
                           ? "Saving a copy of " + progress.name
                           : "Adding " + progress.name;
    if (progress.copied) {
        text +=
            ": " + shownSize(progress.copied->written) + " of " + shownSize(progress.copied->total);
    }
    return text;
}

std::string stopWorkLabel(const WorkProgress& progress) {
    switch (progress.work) {
        case WorkProgress::Work::Checking:
            return "Stop checking your keepsakes";
        case WorkProgress::Work::Saving:
            return "Stop saving the copy";
        case WorkProgress::Work::Adding:
            break;
    }
    return "Stop adding this keepsake";
}

double copiedFraction(CopyProgress copied) {
    // A total of zero would otherwise be divided by.
    if (copied.total == 0) return 0;
    // Both numbers become doubles first, as whole-number division would give 0 until the end. A
    // claim of 3 bytes written out of 2 gives 1.5, which is held to 1.
    return std::clamp(static_cast<double>(copied.written) / static_cast<double>(copied.total), 0.0,
                      1.0);
}

std::string savedKeepsakesTooltip(std::size_t count) {
    return counted(count, "saved keepsake", "saved keepsakes");
}

namespace {

// "“a”, “b” and “c”", naming at most a few: a library of thousands must not fill the screen.
std::string namedFolders(const std::vector<std::string>& names) {
    constexpr std::size_t named = 3;
    // Four names are all shown, since "and 1 more" would save little. The cut to three starts at
    // five, so the remainder is at least 2.
    const std::size_t shown = names.size() > named + 1 ? named : names.size();
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        // The last name gets "and" only when no remainder follows: three names read “a”, “b” and
        // “c”, five read “a”, “b”, “c” and 2 more.
        if (i > 0) text += i + 1 == shown && shown == names.size() ? " and " : ", ";
        text += "\u201c" + names[i] + "\u201d";
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

}  // namespace

std::string unreadableFoldersText(const UnreadableFolders& folders) {
    std::vector<std::string> lines;
    // This local hides the helper keepsakes(count) for the rest of the function.
    const std::size_t keepsakes = folders.keepsakes.size();
    if (keepsakes > 0) {
        lines.push_back(
            std::string(g_dngettext(nullptr, "A keepsake folder in your library could not be read: ",
                                    "Keepsake folders in your library could not be read: ",
                                    keepsakes)) +
            namedFolders(folders.keepsakes) +
            g_dngettext(nullptr, ". It is left as it is.", ". They are left as they are.",
                        keepsakes));
    }
    const std::size_t others = folders.others.size();
    if (others > 0) {
        lines.push_back(
            std::string(g_dngettext(nullptr, "A folder in your library holds no keepsake: ",
                                    "Folders in your library hold no keepsake: ", others)) +
            namedFolders(folders.others) +
            g_dngettext(nullptr, ". It is left as it is.", ". They are left as they are.",
                        others));
    }
    std::string text;
    // The line break goes before each line but the first, so the text never ends in one.
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string damagedShownTooltip(std::size_t shown, std::size_t total) {
    return std::to_string(shown) + " of " + std::to_string(total) +
           " saved keepsakes: only the damaged ones are shown";
}

std::string withThousands(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // A comma goes in where the digits left are a multiple of three: in "10000" that is at
        // index 2, giving "10,000". Index 0 is left out, or "100" would become ",100".
        if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
        text += digits[at];
    }
    return text;
}

// The noun follows the total, not the number shown: "1 of 3 keepsakes".
std::string searchShownText(std::size_t shown, std::size_t total) {
    return withThousands(shown) + " of " + withThousands(total) + " " +
           g_dngettext(nullptr, "keepsake", "keepsakes", static_cast<gulong>(total));
}

std::string noKeepsakesMatchText(const std::string& typed) {
    return "No keepsakes match \u201c" + typed + "\u201d.";
}

// The worst finding leads the sentence and the lesser ones follow as clauses: 600 checked with 3
// damaged, 2 unreadable and 1 unchecked reads "3 of 600 keepsakes are damaged; 2 could not be
// read; 1 was added before checks were kept."
std::string checkSummaryText(const CheckSummary& summary) {
    const std::size_t checked = summary.checked;
    if (summary.damaged > 0) {
        if (checked == 1) return "1 keepsake checked: it is damaged.";
        return std::to_string(summary.damaged) + " of " + keepsakes(checked) +
               (summary.damaged == 1 ? " is" : " are") + " damaged" +
               couldNotBeRead(summary.unreadable) + addedBeforeChecks(summary.unchecked) + ".";
    }
    if (summary.unreadable > 0) {
        if (checked == 1) return "1 keepsake checked: it could not be read.";
        return std::to_string(summary.unreadable) + " of " + keepsakes(checked) +
               " could not be read" + addedBeforeChecks(summary.unchecked) + ".";
    }
    // From here on nothing is damaged or unreadable, so what is not unchecked is unchanged.
    if (summary.unchecked == checked) {
        if (checked == 1) return "1 keepsake checked: it was added before checks were kept.";
        return keepsakes(checked) + " checked: all were added before checks were kept.";
    }
    if (summary.unchecked == 0) {
        if (checked == 1) return "1 keepsake checked: it is as it was added.";
        return keepsakes(checked) + " checked: all are as they were added.";
    }
    // Relies on unchecked being no larger than checked, or the unsigned difference would wrap.
    // With 5 checked and 2 unchecked, 3 are as they were added.
    const std::size_t unchanged = checked - summary.unchecked;
    return keepsakes(checked) + " checked: " + std::to_string(unchanged) +
           (unchanged == 1 ? " is as it was added" : " are as they were added") +
           addedBeforeChecks(summary.unchecked) + ".";
}

// The label names what a press will do, so it is the opposite of what the list shows now.
std::string damagedOnlyButtonLabel(bool damagedOnly, std::size_t damaged) {
    if (damagedOnly) return "Show all keepsakes";
    return damaged == 1 ? "Show only the damaged keepsake" : "Show only the damaged keepsakes";
}

}  // namespace quorvane
