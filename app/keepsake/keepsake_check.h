#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "files/copy_progress.h"

namespace quorvane {

// What a check found of one keepsake: every stored file as the import kept it, some changed
// (missing, shorter, longer, other bytes, or a file, link or other entry added beneath
// `content/`; kept checks that are not what the Reader writes count as one changed file), no
// kept checks at all, or a keepsake this process cannot read (a folder or file it has no
// permission for, or no descriptor left to open it): that says nothing of its files.
struct KeepsakeCheck {
    enum class Verdict { Unchanged, Damaged, Unchecked, Unreadable };
    Verdict verdict = Verdict::Unchecked;
    std::size_t changedFiles = 0;

    bool operator==(const KeepsakeCheck&) const = default;
};

struct CheckedKeepsake {
    std::filesystem::path directory;
    KeepsakeCheck check;
};

// Checks every stored file of the keepsakes in `directories` against the checks kept beside
// their `package.json`, reading each beneath its keepsake folder without following a symbolic
// link, and changing nothing. Blocking, with a few threads. One keepsake at a time: its
// checks are held and its files open only while it is read, so neither memory nor descriptors
// grow with the library. `progress` is told the bytes checked of the kept sizes' total.
// Returns every keepsake's verdict in the order given, or nothing once `stopped` says so: the
// check then ends within a block.
std::vector<CheckedKeepsake> checkKeepsakes(const std::vector<std::filesystem::path>& directories,
                                            const CopyProgressSink& progress = {},
                                            const std::function<bool()>& stopped = {});

KeepsakeCheck checkKeepsake(const std::filesystem::path& directory);

// How many keepsakes got each verdict: what a summary of the check tells.
struct CheckCounts {
    std::size_t unchanged = 0;
    std::size_t damaged = 0;
    std::size_t unchecked = 0;
    std::size_t unreadable = 0;

    bool operator==(const CheckCounts&) const = default;
};
CheckCounts countVerdicts(const std::vector<CheckedKeepsake>& checked);

}  // namespace quorvane
