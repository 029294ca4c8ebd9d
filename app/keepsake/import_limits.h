#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

// The most entries one ZIP may list, and so the most files one keepsake holds.
inline constexpr std::int64_t importEntryLimit = 20000;

// The longest path, in bytes, of a file an import places beneath a keepsake's content folder:
// Linux opens no longer path (PATH_MAX counts its closing NUL).
inline constexpr std::size_t importPathLimit = 4095;

}  // namespace quorvane
