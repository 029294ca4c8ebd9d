#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

// What the kernel let a process take of its confinement.
struct Confinement {
    int landlockAbi = 0;  // 0: the kernel has no Landlock
    bool seccomp = false;

    bool complete() const { return landlockAbi > 0 && seccomp; }
};

// Confines the calling process, for the rest of its life, to what checking one download
// needs: reading `readable` (the picked files) and the system's own files under /usr,
// creating and writing only under `writable`, and only the system calls extraction makes
// (an allow-list: no sockets, io_uring, exec, ptrace, mounts or namespaces, no signals or
// limits aimed at other processes, no changes of mode, owner, times or extended attributes);
// a bounded address space and no core files. Must run while the process has one thread. What
// the kernel lacks is left out and shows in the result; any other failure to confine throws a
// PlatformFailure.
Confinement confineImport(const std::vector<std::string>& readable,
                          const std::filesystem::path& writable);

}  // namespace quorvane
