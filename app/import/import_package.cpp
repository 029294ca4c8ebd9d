#include "import/import_package.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "files/file_io.h"
#include "files/new_id.h"
#include "import/copy_package.h"
#include "import/import_helper.h"
#include "keepsake/content_checks.h"
#include "keepsake/library_leftovers.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The download's name without its extension, in its display form: the name is bytes, the
// title is text shown, read aloud and stored as JSON.
std::string titleOf(const std::string& pickedPath) {
    char* shown = g_filename_display_basename(pickedPath.c_str());
    std::string name(shown);
    g_free(shown);
    return name.substr(0, name.size() - lowerCaseExtension(name).size());
}

// The record, with when the keepsake was added and the bytes of its content, which the library
// sorts by.
KeepsakeFacts writePackageJson(const fs::path& staging, const std::string& title,
                               const std::vector<std::string>& documents,
                               const ContentChecks& files) {
    GDateTime* now = g_date_time_new_now_utc();
    KeepsakeFacts facts{
        .added = g_date_time_to_unix(now) * G_USEC_PER_SEC + g_date_time_get_microsecond(now),
        .size = 0};
    for (const FileCheck& file : files) *facts.size += file.size;
    gchar* added = g_date_time_format_iso8601(now);
    nlohmann::ordered_json json;
    json["version"] = 1;
    json["title"] = title;
    json["documents"] = documents;
    json["added"] = added;
    json["size"] = *facts.size;
    g_free(added);
    g_date_time_unref(now);
    writeFileDurably(staging / "package.json", json.dump());
    return facts;
}

// Moves the finished staging directory to its final name, never over anything that exists.
void moveIntoPlace(const fs::path& staging, const fs::path& final) {
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        throw PlatformFailure::fromErrno("move the new keepsake to", final, errno);
    }
    syncDirectory(final.parent_path());
}

// Fills the staging `content` folder and returns the documents and checks, having run
// `records` on them (while a helper's files are sought, or once they are known).
using ReadInto =
    std::function<CheckedContent(const fs::path& content, const WhileFilesAreSought& records)>;

std::shared_ptr<const KeepsakePackage> buildKeepsake(const fs::path& libraryRoot,
                                                     const fs::path& staging,
                                                     const std::vector<std::string>& pickedPaths,
                                                     const ReadInto& readDownload,
                                                     const ImportStop* stop) {
    const fs::path content = staging / "content";
    createPrivateFolder(content);
    const std::string title = titleOf(pickedPaths.front());
    KeepsakeFacts facts;
    // Before the rename: a keepsake in place has its checks, or was imported before they were
    // kept.
    auto writeRecords = [&](const CheckedContent& known) {
        if (stop && stop->stopped()) throw ImportStopped();
        writeContentChecks(staging, known.files);
        facts = writePackageJson(staging, title, known.documents, known.files);
    };
    CheckedContent checked = readDownload(content, writeRecords);
    // The last moment a stop can still leave the library as it was.
    if (stop && stop->stopped()) throw ImportStopped();

    const fs::path final = libraryRoot / newId();
    moveIntoPlace(staging, final);
    return std::make_shared<const KeepsakePackage>(final, title, std::move(checked.documents),
                                                   facts);
}

std::shared_ptr<const KeepsakePackage> importInto(const fs::path& libraryRoot,
                                                  const std::vector<std::string>& pickedPaths,
                                                  const ReadInto& readDownload,
                                                  const ImportStop* stop) {
    if (pickedPaths.empty()) throw FormatFailure(FailureCode{"nothing-picked", {}});

    createPrivateFolders(libraryRoot);
    const fs::path staging = libraryRoot / (std::string(stagingPrefix) + newId());
    createPrivateFolder(staging);
    try {
        // Held until the import ends, so that no sweep takes the folder from under it.
        StagingLock lock(staging);
        return buildKeepsake(libraryRoot, staging, pickedPaths, readDownload, stop);
    } catch (...) {
        // If the clean-up itself fails, its failure is the one the user must hear about.
        std::error_code error;
        fs::remove_all(staging, error);
        if (error) throw PlatformFailure::fileSystem("delete", staging, error);
        throw;
    }
}

}  // namespace

std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const fs::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    ReadDownload readDownload) {
    return importInto(
        libraryRoot, pickedPaths,
        [&](const fs::path& content, const WhileFilesAreSought& records) {
            CheckedContent checked = readDownload(pickedPaths, content);
            records(checked);
            return checked;
        },
        nullptr);
}

std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const fs::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    const ImportControl& control) {
    return importInto(
        libraryRoot, pickedPaths,
        [&](const fs::path& content, const WhileFilesAreSought& records) {
            return extractAndCheckInHelper(pickedPaths, content, control, records);
        },
        control.stop.get());
}

void importPackage(const fs::path& libraryRoot, const std::vector<std::string>& pickedPaths,
                   ImportDone done, ImportControl control) {
    runInBackground<std::shared_ptr<const KeepsakePackage>>(
        [libraryRoot, pickedPaths, control = std::move(control)] {
            return importPackageBlocking(libraryRoot, pickedPaths, control);
        },
        std::move(done));
}

}  // namespace quorvane
