#include "package_store/import_confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/failures.h"
#include "package_store/file_io.h"

// Rights of later Landlock versions than the system headers may know; the values are the
// kernel's fixed interface.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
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

// Returns the Landlock version applied, or 0 when the kernel has none.
int applyLandlock(const std::vector<std::string>& readable, const fs::path& writable) {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0) return 0;
    const std::uint64_t handled = handledRights(static_cast<int>(abi));
    struct landlock_ruleset_attr attributes {};
    attributes.handled_access_fs = handled;
    FileDescriptor ruleset(static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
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
    return static_cast<int>(abi);
}

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};

// Returns false when the kernel has no seccomp filters.
bool applySeccomp() {
    std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) throw PlatformFailure("Cannot confine the import: no memory for its filter");
    const auto refused = SCMP_ACT_ERRNO(EPERM);
    auto refuse = [&](int call, unsigned count = 0, const scmp_arg_cmp* arguments = nullptr) {
        // A call this architecture lacks is simply absent (negative numbers from libseccomp).
        if (call < 0) return;
        int result = seccomp_rule_add_array(filter.get(), refused, call, count, arguments);
        if (result != 0) throw PlatformFailure::fromErrno("confine", "the import", -result);
    };
    static constexpr std::array forbidden = {
        // new sockets (the report pipe is already open)
        SCMP_SYS(socket), SCMP_SYS(socketpair),
        // running other programs, reading or changing other processes
        SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
        SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
        // mounts and namespaces
        SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
        SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(open_tree), SCMP_SYS(move_mount),
        SCMP_SYS(fsopen), SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick),
        SCMP_SYS(mount_setattr),
        // kernel interfaces an exploit reaches for
        SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(keyctl),
        SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(init_module), SCMP_SYS(finit_module),
        SCMP_SYS(kexec_load)};
    for (int call : forbidden) refuse(call);

    // clone may make threads, never namespaces; clone3 hides its flags from the filter, so it
    // reports itself missing and the C library falls back to clone.
    for (std::uint64_t flag : {CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID,
                               CLONE_NEWNET, CLONE_NEWCGROUP}) {
        scmp_arg_cmp hasFlag = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
        refuse(SCMP_SYS(clone), 1, &hasFlag);
    }
    int result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (result != 0) throw PlatformFailure::fromErrno("confine", "the import", -result);

    // Signals only to itself.
    const auto self = static_cast<std::uint64_t>(::getpid());
    scmp_arg_cmp other = SCMP_A0(SCMP_CMP_NE, self);
    for (int call : {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill)}) refuse(call, 1, &other);
    // No typing into the terminal it was started from.
    for (std::uint64_t request : {std::uint64_t{TIOCSTI}, std::uint64_t{TIOCLINUX}}) {
        scmp_arg_cmp typing = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request);
        refuse(SCMP_SYS(ioctl), 1, &typing);
    }

    result = seccomp_load(filter.get());
    if (result == -EINVAL || result == -ENOSYS) return false;
    if (result != 0) throw PlatformFailure::fromErrno("confine", "the import", -result);
    return true;
}

}  // namespace

Confinement confineImport(const std::vector<std::string>& readable, const fs::path& writable) {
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
    confinement.landlockAbi = applyLandlock(readable, writable);
    confinement.seccomp = applySeccomp();
    return confinement;
}

}  // namespace quorvane
