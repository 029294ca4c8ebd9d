#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "keepsake/keepsake_package.h"

namespace quorvane {

// A keepsake's cover: a picture of its first page as first painted, as small as a row shows
// it, kept in the user's cache folder. Losing it loses nothing: the row draws a placeholder.
constexpr int coverWidth = 64;
constexpr int coverHeight = 48;

// Where the Reader keeps covers: `$XDG_CACHE_HOME/quorvane-reader/covers`.
std::filesystem::path coverFolder();
// `<folder>/<the keepsake's folder name>.png`.
std::filesystem::path coverFile(const std::filesystem::path& folder,
                                const KeepsakePackage& package);
bool hasCover(const std::filesystem::path& folder, const KeepsakePackage& package);
// Keeps `png` as the keepsake's cover in `folder` (made private if missing), whole or not at
// all, for this user alone; false when it could not be written.
bool keepCover(const std::filesystem::path& folder, const KeepsakePackage& package,
               const std::string& png);
// Deletes the keepsake's cover, if it has one.
void forgetCover(const std::filesystem::path& folder, const KeepsakePackage& package);

// What a row shows until a keepsake has a cover: the first letter of its name on a colour
// chosen from its folder's name, so that neighbours differ and each keeps its own.
struct CoverPlaceholder {
    std::string letter;
    std::uint32_t colour;  // 0xRRGGBB

    bool operator==(const CoverPlaceholder&) const = default;
};
CoverPlaceholder coverPlaceholder(const KeepsakePackage& package);

}  // namespace quorvane
