#include "keepsake/keepsake_package.h"

#include <glib.h>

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

}  // namespace

KeepsakePackage::KeepsakePackage(std::filesystem::path directory, std::string title,
                                 std::vector<std::string> documents)
    : directory_(std::move(directory)),
      title_(std::move(title)),
      documents_(std::move(documents)) {}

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
                                                   std::move(paths));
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
    return std::make_shared<const KeepsakePackage>(directory_, title_, std::move(remaining));
}

}  // namespace quorvane
