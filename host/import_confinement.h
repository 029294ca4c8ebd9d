#pragma once

#include <sys/types.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "import/import_helper.h"

namespace quorvane {

// The helper's first step, before it reads anything: closes every descriptor it inherited
// beyond its standard streams (the Reader starts it without closing its own, so that the start
// copies none of the Reader's memory) and has the kernel kill it when the thread that started
// it ends. False when `starter` is no longer its parent:
// the Reader ended before the helper could ask, and nobody will read its report.
bool beginImportHelper(pid_t starter);

// Confines the calling process, for the rest of its life, to what checking one download
// needs: reading `readable` (the picked files) and the system's own files under /usr,
// creating and writing only under `writable`, and only the system calls extraction makes
// (an allow-list, filtered by argument where a call could reach beyond the helper: no sockets,
// io_uring, exec, ptrace, mounts or namespaces, no signals, limits, descriptor owners, leases
// or locks aimed at other processes or files, no changes of mode, owner, times or extended
// attributes); a bounded address space and no core files. Must run while the process has one
// thread. What the kernel lacks is left out and shows in the result; any other failure to
// confine throws a PlatformFailure. Tests pass `newestLandlockAbi` to confine as an older
// kernel would (Debian 12's offers version 2, which cannot scope signals): the system-call
// filter alone must then hold.
Confinement confineImport(const std::vector<std::string>& readable,
                          const std::filesystem::path& writable,
                          int newestLandlockAbi = std::numeric_limits<int>::max());

}  // namespace quorvane
