#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "keepsake/keepsake_package.h"

namespace quorvane {

// The zoom levels of a page, in percent: the steps browsers take, from 30 % to 300 %.
inline constexpr std::array<int, 13> zoomSteps{30,  50,  67,  80,  90,  100, 110,
                                               125, 150, 175, 200, 250, 300};
inline constexpr int unzoomed = 100;

// The step after `percent` going in or out; the largest and the smallest stay as they are. A
// level between two steps goes to the nearer of them in that direction.
int zoomedIn(int percent);
int zoomedOut(int percent);
// "125%".
std::string zoomText(int percent);

// The zoom level of each keepsake's pages, kept across runs in `page-zoom.json` in the Reader's
// support folder: `{"version":1,"levels":{"<keepsake folder>":125}}`, only the keepsakes whose
// pages are not at 100 %. It is the Reader's own state, never part of a keepsake, so keepsakes
// and their checks stay as they were. A file that cannot be read counts as no levels kept;
// levels that are not steps are ignored.
//
// Used on the UI loop; every change is written off it, complete to a temporary file renamed
// over the old one, 0600. Changes made while a write runs share the next write, so the file
// ends as the last change left it.
class PageZoomLevels {
public:
    // What `file` holds, or none. Reads from disk: off the UI loop.
    static std::shared_ptr<PageZoomLevels> read(std::filesystem::path file);

    // The level kept for the keepsake; 100 when none is.
    int levelOf(const KeepsakePackage& keepsake) const;
    // Keeps `percent` (a step) for the keepsake; 100 forgets it. A keepsake whose folder name
    // is not UTF-8 text keeps no level.
    void keep(const KeepsakePackage& keepsake, int percent);
    // Forgets the level of a keepsake that is gone.
    void forget(const KeepsakePackage& keepsake);
    // Forgets every level whose keepsake has no folder in `libraryRoot`: removed meanwhile by
    // other means than the Reader. Looks at the disk: off the UI loop.
    void forgetAllMissingFrom(const std::filesystem::path& libraryRoot);

    // The file's text for these levels.
    std::string text() const;

    struct Writer;

private:
    explicit PageZoomLevels(std::filesystem::path file);
    void changed();

    std::filesystem::path file_;
    std::map<std::string, int> levels_;
    std::shared_ptr<Writer> writer_;
};

}  // namespace quorvane
