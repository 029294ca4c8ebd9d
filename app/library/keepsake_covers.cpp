#include "library/keepsake_covers.h"

#include <glib.h>

#include <array>
#include <system_error>

#include "library/library_texts.h"
#include "files/file_io.h"

namespace quorvane {

std::filesystem::path coverFolder() {
    return std::filesystem::path(g_get_user_cache_dir()) / "quorvane-reader" / "covers";
}

std::filesystem::path coverFile(const std::filesystem::path& folder,
                                const KeepsakePackage& package) {
    return folder / (package.directory().filename().string() + ".png");
}

bool hasCover(const std::filesystem::path& folder, const KeepsakePackage& package) {
    std::error_code ignored;
    // A lookup that fails, for example on a missing folder, reads as no cover.
    return std::filesystem::is_regular_file(coverFile(folder, package), ignored);
}

bool keepCover(const std::filesystem::path& folder, const KeepsakePackage& package,
               const std::string& png) {
    if (g_mkdir_with_parents(folder.c_str(), privateFolderMode) != 0) return false;
    // A cache: written whole, but not worth waiting for the disk.
    return g_file_set_contents_full(coverFile(folder, package).c_str(), png.data(),
                                    static_cast<gssize>(png.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                    privateFileMode, nullptr);
}

void forgetCover(const std::filesystem::path& folder, const KeepsakePackage& package) {
    std::error_code ignored;
    std::filesystem::remove(coverFile(folder, package), ignored);
}

CoverPlaceholder coverPlaceholder(const KeepsakePackage& package) {
    // Deep, quiet colours, each light enough under the white letter.
    static constexpr std::array<std::uint32_t, 8> colours{0x8c4a3a, 0x3f6e5a, 0x4a5f8c, 0x7a4f7f,
                                                          0x8a6a2e, 0x2f6f78, 0x6b5a4a, 0x5c6b32};
    const std::string name = keepsakeName(package);
    std::string letter = "?";
    // Takes the first letter or digit, skipping punctuation and spaces: "(été" gives "É". A name
    // with neither keeps "?".
    for (const gchar* at = name.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (!g_unichar_isalnum(c)) continue;
        gchar upper[6];
        letter.assign(upper,
                      static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_toupper(c), upper)));
        break;
    }
    // The hash depends on the folder name's bytes alone, so renaming the shown title leaves the
    // colour alone.
    const guint hash = g_str_hash(package.directory().filename().c_str());
    return {letter, colours[hash % colours.size()]};
}

}  // namespace quorvane
