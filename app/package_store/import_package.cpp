#include "package_store/import_package.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "package_store/import_failures.h"
#include "package_store/content_checks.h"
#include "package_store/copy_package.h"
#include "package_store/file_io.h"
#include "package_store/import_helper.h"
#include "package_store/library_leftovers.h"
#include "package_store/new_id.h"
#include "package_store/package_recognition.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

bool isHtml(std::string_view extension) { return extension == ".html" || extension == ".htm"; }

bool isMedia(std::string_view extension) {
    static constexpr std::array<std::string_view, 12> media = {
        ".png", ".jpg", ".jpeg", ".webp", ".gif",  // pictures
        ".mp4", ".mov", ".webm",                   // video
        ".mp3", ".m4a", ".wav",  ".ogg"};          // sound
    return std::find(media.begin(), media.end(), extension) != media.end();
}

// Orders as a comparison of UTF-16 code units would, which differs from UTF-8 byte order
// only for characters beyond U+FFFF against U+E000..U+FFFF.
bool utf16Less(const std::string& a, const std::string& b) {
    auto units = [](const std::string& text) {
        std::u16string result;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            gunichar c = g_utf8_get_char_validated(p, end - p);
            if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
                result.push_back(static_cast<unsigned char>(*p++));  // not UTF-8: by its byte
                continue;
            }
            if (c >= 0x10000) {
                result.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
                result.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
            } else {
                result.push_back(static_cast<char16_t>(c));
            }
            p = g_utf8_next_char(p);
        }
        return result;
    };
    return units(a) < units(b);
}

// Relative "/"-separated paths of the regular files under `content`; links are not followed,
// and one folder is open at a time whatever the depth.
std::vector<std::string> regularFiles(const fs::path& content) {
    FileDescriptor top(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) throw PlatformFailure::fromErrno("list the folder", content, errno);
    std::vector<std::string> files;
    walkBeneath(top.get(), [&](const WalkedEntry& entry) {
        if (entry.kind == WalkedEntry::Kind::Folder && entry.error != 0) {
            throw PlatformFailure::fromErrno("list the folder", content / entry.path, entry.error);
        }
        if (entry.kind == WalkedEntry::Kind::File) files.push_back(entry.path);
    });
    return files;
}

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

// Fills the staging `content` folder and returns the documents and checks.
using ReadInto = std::function<CheckedContent(const fs::path& content)>;

std::shared_ptr<const KeepsakePackage> buildKeepsake(const fs::path& libraryRoot,
                                                     const fs::path& staging,
                                                     const std::vector<std::string>& pickedPaths,
                                                     const ReadInto& readDownload,
                                                     const ImportStop* stop) {
    const fs::path content = staging / "content";
    createPrivateFolder(content);
    CheckedContent checked = readDownload(content);
    std::vector<std::string> documents = std::move(checked.documents);
    // The last moment a stop can still leave the library as it was.
    if (stop && stop->stopped()) throw ImportStopped();
    const std::string title = titleOf(pickedPaths.front());
    // Before the rename: a keepsake in place has its checks, or was imported before they were
    // kept.
    writeContentChecks(staging, checked.files);
    const KeepsakeFacts facts = writePackageJson(staging, title, documents, checked.files);

    const fs::path final = libraryRoot / newId();
    moveIntoPlace(staging, final);
    return std::make_shared<const KeepsakePackage>(final, title, std::move(documents), facts);
}

std::shared_ptr<const KeepsakePackage> importInto(const fs::path& libraryRoot,
                                                  const std::vector<std::string>& pickedPaths,
                                                  const ReadInto& readDownload,
                                                  const ImportStop* stop) {
    if (pickedPaths.empty()) throw FormatFailure("Choose a keepsake file.");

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

CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const fs::path& contentDirectory, const CopyProgressSink& progress) {
    ContentChecks files = _copyPackage(pickedPaths, contentDirectory, progress);
    _requireQuorvanePackage(contentDirectory);

    std::vector<std::string> documents = documentsList(regularFiles(contentDirectory));
    for (const std::string& document : documents) {
        // package.json is UTF-8 text: a name that is not cannot be recorded faithfully.
        if (!g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
            throw refusal(ImportRefusal::UnsafePath);
        }
    }
    _checkCompanions(contentDirectory, documents);
    if (documents.empty()) {
        throw refusal(ImportRefusal::NoPlayer);
    }
    return {std::move(documents), std::move(files)};
}

CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const fs::path& contentDirectory) {
    return extractAndCheck(pickedPaths, contentDirectory, {});
}

std::vector<std::string> documentsList(const std::vector<std::string>& files) {
    bool hasHtml = std::any_of(files.begin(), files.end(), [](const std::string& file) {
        return isHtml(lowerCaseExtension(lastSegment(file)));
    });
    std::vector<std::string> documents;
    for (const std::string& file : files) {
        std::string extension = lowerCaseExtension(lastSegment(file));
        bool topLevel = file.find('/') == std::string::npos;
        if (isHtml(extension) || (isMedia(extension) && (topLevel || !hasHtml))) {
            documents.push_back(file);
        }
    }
    std::sort(documents.begin(), documents.end(), utf16Less);
    return documents;
}

std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const fs::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    ReadDownload readDownload) {
    return importInto(
        libraryRoot, pickedPaths,
        [&](const fs::path& content) { return readDownload(pickedPaths, content); }, nullptr);
}

std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const fs::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    const ImportControl& control) {
    return importInto(
        libraryRoot, pickedPaths,
        [&](const fs::path& content) {
            return extractAndCheckInHelper(pickedPaths, content, control);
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
