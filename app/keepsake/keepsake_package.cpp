#include "keepsake/keepsake_package.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/failures.h"
#include "files/file_io.h"
#include "files/new_id.h"
#include "keepsake/library_leftovers.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* metadataName = "package.json";

std::string typeName(const Json& value) { return std::string(value.type_name()); }

// A record of the wrong shape: "record-unreadable" with the file and what is wrong.
PlatformFailure shapeFailure(const std::filesystem::path& file, const std::string& detail) {
    return PlatformFailure(FailureCode{"record-unreadable", {file.native(), detail}});
}

// Parse errors are format failures whose message is the parser's own words, without the
// library's "[json.exception.parse_error.101] " tag.
std::string withoutJsonTag(const std::string& text) {
    if (!text.starts_with("[json.exception.")) return text;
    std::size_t end = text.find("] ");
    return end == std::string::npos ? text : text.substr(end + 2);
}

Json readMetadata(const std::filesystem::path& directory) {
    std::filesystem::path file = directory / metadataName;
    std::string text = readWholeFile(file);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw FormatFailure(FailureCode{"record-not-text", {file.native()}});
    }
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw FormatFailure(
            FailureCode{"record-not-json", {file.native(), withoutJsonTag(error.what())}});
    }
    if (!json.is_object()) {
        throw shapeFailure(file, "expected a JSON object, found " + typeName(json) + ".");
    }
    return json;
}

// When the folder came to be: its birth where the file system keeps it, else its last change.
std::int64_t folderTime(const std::filesystem::path& directory) {
    struct statx status {};
    if (::statx(AT_FDCWD, directory.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
                &status) != 0) {
        return 0;
    }
    const struct statx_timestamp& time =
        (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_mtime;
    return time.tv_sec * G_USEC_PER_SEC + time.tv_nsec / 1000;
}

KeepsakeFacts factsOf(const Json& json, const std::filesystem::path& directory) {
    KeepsakeFacts facts;
    GDateTime* time = nullptr;
    if (auto added = json.find("added"); added != json.end() && added->is_string()) {
        time = g_date_time_new_from_iso8601(added->get<std::string>().c_str(), nullptr);
    }
    // The folder is asked only for a record that does not tell: a library of thousands loads
    // without a look at each folder.
    if (time != nullptr) {
        facts.added =
            g_date_time_to_unix(time) * G_USEC_PER_SEC + g_date_time_get_microsecond(time);
        g_date_time_unref(time);
    } else {
        facts.added = folderTime(directory);
    }
    if (auto size = json.find("size"); size != json.end() && size->is_number_unsigned()) {
        facts.size = size->get<std::uint64_t>();
    }
    return facts;
}

}  // namespace

KeepsakePackage::KeepsakePackage(std::filesystem::path directory, std::string title,
                                 std::vector<std::string> documents, KeepsakeFacts facts)
    : directory_(std::move(directory)),
      title_(std::move(title)),
      documents_(std::move(documents)),
      facts_(facts) {}

std::shared_ptr<const KeepsakePackage> KeepsakePackage::read(
    const std::filesystem::path& directory) {
    Json json = readMetadata(directory);
    std::filesystem::path file = directory / metadataName;

    auto title = json.find("title");
    if (title == json.end() || !title->is_string()) {
        throw shapeFailure(file, "\"title\" must be a string.");
    }
    auto documents = json.find("documents");
    if (documents == json.end() || !documents->is_array()) {
        throw shapeFailure(file, "\"documents\" must be an array.");
    }
    std::vector<std::string> paths;
    for (const Json& entry : *documents) {
        if (!entry.is_string()) {
            throw shapeFailure(file, "every entry of \"documents\" must be a string.");
        }
        paths.push_back(entry.get<std::string>());
    }
    return std::make_shared<const KeepsakePackage>(directory, title->get<std::string>(),
                                                   std::move(paths), factsOf(json, directory));
}

std::shared_ptr<const KeepsakePackage> KeepsakePackage::removeDocument(
    const std::string& document) const {
    if (std::find(documents_.begin(), documents_.end(), document) == documents_.end()) {
        throw InvalidArgument("document", "Unknown keepsake", document);
    }
    std::vector<std::string> remaining;
    std::copy_if(documents_.begin(), documents_.end(), std::back_inserter(remaining),
                 [&](const std::string& entry) { return entry != document; });

    if (remaining.empty()) {
        // One rename takes the whole keepsake out of the library, and only then is it deleted:
        // an interruption at any moment leaves it whole or gone, never half there. Whatever
        // the delete leaves behind is swept when the library next loads.
        const std::filesystem::path root = directory_.parent_path();
        const std::filesystem::path removed = root / (std::string(removalPrefix) + newId());
        if (std::rename(directory_.c_str(), removed.c_str()) != 0) {
            throw PlatformFailure::fromErrno("delete", directory_, errno);
        }
        syncDirectory(root);
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
        return nullptr;
    }

    // The file on disk, not this record, is the base: keys this version does not know survive.
    Json json = readMetadata(directory_);
    json["documents"] = remaining;
    writeFileAtomically(directory_ / metadataName, directory_ / (".package-" + newId() + ".json"),
                        json.dump());
    return std::make_shared<const KeepsakePackage>(directory_, title_, std::move(remaining),
                                                   facts_);
}

}  // namespace quorvane
