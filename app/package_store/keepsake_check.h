#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "package_store/copy_package.h"

namespace quorvane {

// What a check found of one keepsake: every stored file as the import kept it, some changed
// (missing, shorter, longer, other bytes, or a file, link or other entry added beneath
// `content/`; unreadable kept checks count as one changed file), or no kept checks at all.
struct KeepsakeCheck {
    enum class Verdict { Unchanged, Damaged, Unchecked };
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
// link, and changing nothing. Blocking, with a few threads. `progress` is told the bytes
// checked of the kept sizes' total. Returns every keepsake's verdict in the order given, or
// nothing once `stopped` says so: the check then ends within a block.
std::vector<CheckedKeepsake> checkKeepsakes(const std::vector<std::filesystem::path>& directories,
                                            const CopyProgressSink& progress = {},
                                            const std::function<bool()>& stopped = {});

KeepsakeCheck checkKeepsake(const std::filesystem::path& directory);

}  // namespace quorvane
