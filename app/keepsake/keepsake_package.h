#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// What a keepsake's record tells besides its documents: when it was added (microseconds since
// 1970, UTC) and how many bytes its content holds. The import writes both; a keepsake added
// before they were kept has its folder's time and no size.
struct KeepsakeFacts {
    std::int64_t added = 0;
    std::optional<std::uint64_t> size;

    bool operator==(const KeepsakeFacts&) const = default;
};

// One stored keepsake: `<library root>/<id>/` holding `package.json`, `content/` and,
// once the page saved one, `reader-bookmarks.json`. Records are immutable and shared
// read-only; two records are the same only if they are the same object.
class KeepsakePackage {
public:
    KeepsakePackage(std::filesystem::path directory, std::string title,
                    std::vector<std::string> documents, KeepsakeFacts facts = {});

    // Reads `<directory>/package.json`. Throws on a missing or unreadable file, text that is
    // not UTF-8 or not JSON, and a "title" or "documents" of the wrong type. An "added" that is
    // not an ISO 8601 time, or a "size" that is not a count of bytes, is taken as absent.
    static std::shared_ptr<const KeepsakePackage> read(const std::filesystem::path& directory);

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& title() const { return title_; }
    // Paths relative to content(), segments separated by "/", in stored order.
    const std::vector<std::string>& documents() const { return documents_; }
    std::filesystem::path content() const { return directory_ / "content"; }
    const KeepsakeFacts& facts() const { return facts_; }

    // Takes every entry equal to `document` out of the keepsake. Returns the updated record,
    // or nullptr when that was the last document and the whole keepsake directory was deleted.
    // An unlisted document is an InvalidArgument and touches nothing.
    std::shared_ptr<const KeepsakePackage> removeDocument(const std::string& document) const;

private:
    std::filesystem::path directory_;
    std::string title_;
    std::vector<std::string> documents_;
    KeepsakeFacts facts_;
};

}  // namespace quorvane
