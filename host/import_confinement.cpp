#include "import_confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/failures.h"
#include "files/file_io.h"

// Rights of later Landlock versions than the system headers may know; the values are the
// kernel's fixed interface.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Far above what extracting and checking a download takes (blocks of at most a few MB),
// far below what would let a runaway parser take the machine's memory.
constexpr rlim_t addressSpaceLimit = rlim_t{4} << 30;

constexpr std::uint64_t readRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Every file-system right the running kernel's Landlock version can take away.
std::uint64_t handledRights(int abi) {
    std::uint64_t rights =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
        LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
        LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
        LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

void limit(int resource, rlim_t value) {
    struct rlimit bound {
        value, value
    };
    if (::setrlimit(resource, &bound) != 0) {
        throw PlatformFailure(std::string("Cannot limit the import's resources: ") +
                              std::error_code(errno, std::generic_category()).message());
    }
}

void allow(int ruleset, const fs::path& path, std::uint64_t rights) {
    FileDescriptor beneath(::open(path.c_str(), O_PATH | O_CLOEXEC));
    // A picked path that is missing now fails on its own when the copy opens it.
    if (beneath.get() < 0) return;
    struct stat status;
    if (::fstat(beneath.get(), &status) != 0)
        throw PlatformFailure::fromErrno("measure", path, errno);
    if (!S_ISDIR(status.st_mode)) {
        rights &= LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                  LANDLOCK_ACCESS_FS_TRUNCATE;
    }
    struct landlock_path_beneath_attr rule {
        rights, beneath.get()
    };
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
        throw PlatformFailure::fromErrno("allow the import to use", path, errno);
    }
}

// The ruleset's attributes as the kernel reads them; each Landlock version reads a longer
// prefix (the system headers may know only the first field).
struct RulesetAttributes {
    std::uint64_t handledFileSystem = 0;
    std::uint64_t handledNetwork = 0;  // from version 4
    std::uint64_t scoped = 0;          // from version 6
};

std::size_t attributesSize(int abi) {
    if (abi >= 6) return sizeof(RulesetAttributes);
    return abi >= 4 ? offsetof(RulesetAttributes, scoped)
                    : offsetof(RulesetAttributes, handledNetwork);
}

// Returns the Landlock version applied, or 0 when the kernel has none. No rule grants a network
// right or a scope, so TCP, abstract Unix sockets and signals beyond the import are refused
// wherever the kernel can refuse them.
int applyLandlock(const std::vector<std::string>& readable, const fs::path& writable,
                  int newestAbi) {
    const auto abi =
        std::min(newestAbi, static_cast<int>(::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                                                       LANDLOCK_CREATE_RULESET_VERSION)));
    if (abi <= 0) return 0;
    const std::uint64_t handled = handledRights(abi);
    RulesetAttributes attributes;
    attributes.handledFileSystem = handled;
    if (abi >= 4)
        attributes.handledNetwork = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (abi >= 6) attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    FileDescriptor ruleset(static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, attributesSize(abi), 0)));
    if (ruleset.get() < 0) throw PlatformFailure::fromErrno("confine", "the import", errno);

    // A picked directory may only be opened, for the copy to refuse it.
    for (const std::string& picked : readable) {
        allow(ruleset.get(), picked, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR);
    }
    // The system's data the libraries may still load (messages in the user's language).
    allow(ruleset.get(), "/usr", readRights);
    allow(ruleset.get(), writable,
          handled & (readRights | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                     LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_TRUNCATE));
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        throw PlatformFailure::fromErrno("confine", "the import", errno);
    }
    return abi;
}

// Closes every descriptor above the standard streams, as GLib would have in a forked child.
void closeInheritedDescriptors() {
    if (::close_range(3, ~0U, 0) == 0) return;
    // Kernels before 5.9 have no close_range: the descriptors open are listed, or else every
    // number the limit allows is closed.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        std::vector<int> open;
        while (const dirent* entry = ::readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != ::dirfd(listing)) open.push_back(fd);
        }
        ::closedir(listing);
        for (int fd : open) ::close(fd);
        return;
    }
    struct rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) return;
    for (rlim_t fd = 3; fd < descriptors.rlim_cur; ++fd) ::close(static_cast<int>(fd));
}

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};

// Everything extracting and checking a download calls whose arguments cannot reach beyond the
// helper's own descriptors, memory and threads; the calls that could are allowed below only
// with the arguments the helper uses. Every other call fails with EPERM, whatever the kernel
// adds later: among them ioctl (terminals, descriptor owners and asynchronous signals), flock
// (the staging lock is taken before confinement), fsync, ftruncate and fadvise64, which the
// helper never makes. Calls this architecture lacks are left out.
constexpr std::array allowedCalls = {
    // Its own descriptors: the picked files, the content folder's files and the report pipe.
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(readv),
    SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(getdents64),
    // A separate file copied in the kernel, from one descriptor of its own to another.
    SCMP_SYS(copy_file_range),
    // Files and folders, as far as Landlock lets them be opened or made.
    SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
    // Sizes, kinds and the room left on the content folder's disk; they change nothing.
    SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
    SCMP_SYS(statfs), SCMP_SYS(fstatfs),
    // Its own address space, bounded by RLIMIT_AS. Executable mappings stay: the pattern engine
    // compiles the script scan's patterns to machine code.
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    // Its own threads and their locks, and what the C library does for them. Affinity is only
    // read (the copy counts its processors; the C library asks it of each thread by number).
    SCMP_SYS(sched_getaffinity), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield), SCMP_SYS(getpid), SCMP_SYS(gettid),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
    // Time, sleeping and random numbers, where the vDSO does not serve.
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),
    // Its own signal handlers and masks; sending a signal is filtered below.
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall)};

// The fcntl commands the helper and its libraries use (directory streams read and set the
// descriptor's flags); F_SETFL is allowed apart, without O_ASYNC. Left out are those that
// reach other processes or files: owners and signals (F_SETOWN, F_SETOWN_EX, F_SETSIG, which
// with O_ASYNC make every read of the report pipe signal any process of the user), leases,
// directory notification and record locks on the picked files.
constexpr std::array allowedFcntlCommands = {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC};

// The flags every thread the C library starts has, and those it may add.
constexpr std::uint64_t threadFlags =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
constexpr std::uint64_t threadOptions = CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// Returns false when the kernel has no seccomp filters.
bool applySeccomp() {
    std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter) throw PlatformFailure("Cannot confine the import: no memory for its filter");
    auto add = [&](std::uint32_t action, int call, std::vector<scmp_arg_cmp> arguments = {}) {
        if (call < 0) return;
        int result = seccomp_rule_add_array(
            filter.get(), action, call, static_cast<unsigned>(arguments.size()), arguments.data());
        if (result != 0) throw PlatformFailure::fromErrno("confine", "the import", -result);
    };
    for (int call : allowedCalls) add(SCMP_ACT_ALLOW, call);

    // Its own descriptors' flags, never their owner, signal, leases or locks.
    for (scmp_datum_t command : allowedFcntlCommands) {
        add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, command)});
    }
    add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl),
        {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)});
    // Threads, and no other kind of process. clone3 hides its flags from the filter, so it
    // reports itself missing and the C library falls back to clone.
    add(SCMP_ACT_ALLOW, SCMP_SYS(clone),
        {SCMP_A0(SCMP_CMP_MASKED_EQ, ~threadOptions, threadFlags)});
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Signals and limits of itself only (an abort signals the process itself).
    const auto self = static_cast<std::uint64_t>(::getpid());
    add(SCMP_ACT_ALLOW, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});
    add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
    add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0)});

    int result = seccomp_load(filter.get());
    if (result == -EINVAL || result == -ENOSYS) return false;
    if (result != 0) throw PlatformFailure::fromErrno("confine", "the import", -result);
    return true;
}

}  // namespace

bool beginImportHelper(pid_t starter) {
    closeInheritedDescriptors();
    // Asked first, then checked: a Reader that ends after the check sends the signal, one that
    // ended before it left the helper to another parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    return ::getppid() == starter;
}

Confinement confineImport(const std::vector<std::string>& readable, const fs::path& writable,
                          int newestLandlockAbi) {
    // AddressSanitizer reserves terabytes of address space up front.
#if !defined(__SANITIZE_ADDRESS__)
    limit(RLIMIT_AS, addressSpaceLimit);
#endif
    limit(RLIMIT_CORE, 0);
    // Both Landlock and seccomp require it of an unprivileged process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        throw PlatformFailure::fromErrno("confine", "the import", errno);
    }
    Confinement confinement;
    confinement.landlockAbi = applyLandlock(readable, writable, newestLandlockAbi);
    confinement.seccomp = applySeccomp();
    return confinement;
}

}  // namespace quorvane
