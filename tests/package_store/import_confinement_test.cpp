/*
 * Tries system calls in a forked child that has confined itself with confineImport, and compares
 * the errno of each with a table. The fork is needed because Landlock and seccomp restrictions
 * cannot be lifted again and would otherwise bind the test runner. inConfinedChild brings the
 * outcomes back as text over a pipe, and expectOutcomes judges them, skipping where the
 * confinement is incomplete. Afterwards the unconfined parent looks at the files, and in one test
 * at a second process, so a call that reported a refusal yet took effect would still show.
 */
#include "package_store/import_confinement.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "package_store/file_io.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// 0 when the call succeeded, else the errno it failed with.
int outcome(long result) { return result < 0 ? errno : 0; }

// The mode 0666 matters only when flags hold O_CREAT. Success is reported as 0 and the descriptor
// is closed at once, since only the right to open is in question.
int openFile(const fs::path& file, int flags) {
    int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

struct Attempt {
    // Travels to the parent as one word of text and is the key of its outcome, so it must hold no
    // whitespace, differ from the others in its table and not be "complete".
    std::string name;
    int expected;  // 0: allowed; else the errno of the refusal
    // Runs in the child, on its copy of the memory: the parent sees the returned number but no
    // variable changed here.
    std::function<int()> run;
};

// Runs `attempts` in a child process confined as an import is, and returns each one's
// outcome by name. The last attempt may replace the child (a successful exec), in which case
// it has no outcome.
std::map<std::string, int> inConfinedChild(const std::vector<std::string>& readable,
                                           const fs::path& writable,
                                           const std::vector<Attempt>& attempts) {
    // With O_CLOEXEC a program started by a successful exec does not hold the write end, so it can
    // add nothing to the report.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Comes after the fork, so it binds the child alone. The pipe is already open by then and
        // stays usable for the report.
        Confinement confinement = confineImport(readable, writable);
        std::string line = "complete " + std::to_string(confinement.complete()) + "\n";
        ::write(pipeFds[1], line.data(), line.size());
        for (const Attempt& attempt : attempts) {
            // Reported one by one, before the next attempt may end the child.
            line = attempt.name + " " + std::to_string(attempt.run()) + "\n";
            ::write(pipeFds[1], line.data(), line.size());
        }
        // _exit skips destructors and exit handlers, which are the parent's to run.
        _exit(0);
    }
    ::close(pipeFds[1]);
    FileDescriptor reader(pipeFds[0]);
    std::string text;
    char buffer[4096];
    // Ends when no write end is open any more, which is why the parent closed its own copy first.
    // Reading everything before waitpid also keeps the child from blocking on a full pipe while
    // the parent waits for it.
    for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::map<std::string, int> outcomes;
    std::istringstream lines(text);
    // A refused socket arrives as "tcp-socket 1", since EPERM is 1 on Linux, and becomes
    // outcomes["tcp-socket"] = 1. An attempt that ended the child leaves no line and so no key.
    for (std::string name; lines >> name;) lines >> outcomes[name];
    return outcomes;
}

class ImportConfinement : public testing::Test {
protected:
    void SetUp() override {
        test::writeFile(picked, "the download");
        test::writeFile(elsewhere, "the user's own file");
        fs::create_directories(content);
    }

    // Must stay ahead of the paths below, which are built from it: members are initialised in the
    // order of their declaration.
    test::TemporaryDirectory dir;
    fs::path picked = dir / "Downloads" / "story.zip";
    fs::path elsewhere = dir / "Documents" / "diary.txt";
    fs::path content = dir / "library" / ".import-x" / "content";
};

// Runs the table confined and checks every outcome against what it expects.
void expectOutcomes(const std::vector<std::string>& readable, const fs::path& writable,
                    const std::vector<Attempt>& attempts) {
    auto outcomes = inConfinedChild(readable, writable, attempts);
    if (outcomes["complete"] != 1) GTEST_SKIP() << "this kernel lacks Landlock or seccomp";
    for (const Attempt& attempt : attempts) {
        // Stops at the first name without an outcome, because the attempts after it were not
        // reached either.
        ASSERT_TRUE(outcomes.contains(attempt.name)) << attempt.name << " ended the process";
        EXPECT_EQ(outcomes[attempt.name], attempt.expected) << attempt.name;
    }
}

// In this table EACCES marks a path outside what the rules grant, while EPERM marks a call refused
// whatever its path.
TEST_F(ImportConfinement, ReadsOnlyThePickedFilesAndWritesOnlyTheContent) {
    // Sits beside .import-x in the library: close to the writable folder, but not beneath it.
    const fs::path escape = dir / "library" / "escape.html";
    expectOutcomes(
        {picked.string()}, content,
        {
            {"read-picked", 0, [&] { return openFile(picked, O_RDONLY); }},
            {"write-content", 0, [&] { return openFile(content / "a", O_WRONLY | O_CREAT); }},
            {"folder-in-content", 0,
             [&] { return outcome(::mkdir((content / "d").c_str(), 0777)); }},
            {"read-elsewhere", EACCES, [&] { return openFile(elsewhere, O_RDONLY); }},
            {"read-system-file", EACCES, [&] { return openFile("/etc/passwd", O_RDONLY); }},
            {"list-downloads", EACCES,
             [&] { return openFile(picked.parent_path(), O_RDONLY | O_DIRECTORY); }},
            {"write-elsewhere", EACCES, [&] { return openFile(elsewhere, O_WRONLY); }},
            {"write-picked", EACCES, [&] { return openFile(picked, O_WRONLY); }},
            {"create-beside-staging", EACCES, [&] { return openFile(escape, O_WRONLY | O_CREAT); }},
            // Links are no call extraction makes.
            {"link-into-content", EPERM,
             [&] { return outcome(::link(elsewhere.c_str(), (content / "l").c_str())); }},
            {"symlink-in-content", EPERM,
             [&] { return outcome(::symlink(elsewhere.c_str(), (content / "s").c_str())); }},
        });
    EXPECT_EQ(test::readFile(elsewhere), "the user's own file");
    EXPECT_FALSE(fs::exists(escape));
}

TEST_F(ImportConfinement, RefusesSocketsExecPtraceNamespacesAndOtherProcesses) {
    // Read before the fork, because getpid() in the child would give the child's own number.
    const pid_t parent = ::getpid();
    // Signal 0 delivers nothing and only asks whether sending is permitted. That signal-itself
    // succeeds shows kill() is refused by its target and not altogether.
    expectOutcomes({picked.string()}, content, {
        {"signal-itself", 0, [] { return outcome(::kill(::getpid(), 0)); }},
            {"tcp-socket", EPERM, [] { return outcome(::socket(AF_INET, SOCK_STREAM, 0)); }},
            {"unix-socket-pair", EPERM,
             [] {
                 int pair[2];
                 return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
             }},
            {"be-traced", EPERM,
             [] { return outcome(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }},
            {"signal-parent", EPERM, [parent] { return outcome(::kill(parent, 0)); }},
            {"new-user-namespace", EPERM, [] { return outcome(::unshare(CLONE_NEWUSER)); }},
#if !defined(__SANITIZE_ADDRESS__)
            {"map-8-gib", ENOMEM,
             [] {
                 // Asks for 8 * 2^30 = 8589934592 bytes of address space without touching them;
                 // MAP_NORESERVE asks for no swap to be set aside. AddressSanitizer maps far more
                 // than this for itself, hence the condition around the attempt.
                 void* block = ::mmap(nullptr, std::size_t{8} << 30, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                 return block == MAP_FAILED ? errno : 0;
             }},
#endif
            // Last: were it allowed, the shell would take the process's place.
            {"exec-shell", EPERM, [] {
                 const char* argv[] = {"/bin/sh", "-c", "true", nullptr};
                 return outcome(::execv("/bin/sh", const_cast<char* const*>(argv)));
             }},
    });
}

// Another process of the same user, for the confined child to aim at.
class Bystander {
public:
    Bystander()
        : pid_(startPausing()), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0))) {}
    ~Bystander() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Opened by the parent and inherited through the fork, so pidfd-signal tests the sending
    // alone, even though pidfd-open is refused.
    int pidfd() const { return pidfd_.get(); }
    // With WNOHANG, waitpid returns 0 at once for a child that has not ended.
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    rlim_t openFileLimit() const {
        struct rlimit limit {};
        ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit);
        return limit.rlim_cur;
    }

private:
    static pid_t startPausing() {
        pid_t pid = ::fork();
        if (pid == 0) {
            // pause() returns after a handled signal, so the loop keeps the child from ever going
            // on into the test's code.
            for (;;) ::pause();
        }
        return pid;
    }

    // Declared before pidfd_, whose initialiser needs the number of the process already started.
    pid_t pid_;
    FileDescriptor pidfd_;
};

// What a download that has taken over the helper would try next: calls no file rule covers.
TEST_F(ImportConfinement, RefusesEveryCallBeyondExtraction) {
    Bystander bystander;
    const pid_t target = bystander.pid();
    const rlim_t limitBefore = bystander.openFileLimit();
    ::chmod(elsewhere.c_str(), 0600);
    const fs::path withinContent = content / "a";
    test::writeFile(withinContent, "extracted");
    // The owner of a file may normally change its mode or set its owner and group to the present
    // ones, so EPERM for those attempts comes from the confinement and not from ordinary
    // permissions.
    expectOutcomes(
        {picked.string()}, content,
        {
            // A socket made through io_uring, out of sight of a filter on socket().
            {"io-uring", EPERM,
             [] {
                 unsigned char parameters[120] = {};
                 return outcome(::syscall(SYS_io_uring_setup, 4, parameters));
             }},
            {"queue-signal", EPERM,
             [target] {
                 siginfo_t info{};
                 // The kernel itself answers EPERM when a process queues a signal to another with
                 // a code of zero or above. SI_QUEUE is negative and passes that check, which
                 // leaves the confinement as the source of the refusal.
                 info.si_code = SI_QUEUE;
                 info.si_pid = ::getpid();
                 return outcome(::syscall(SYS_rt_sigqueueinfo, target, SIGTERM, &info));
             }},
            {"pidfd-open", EPERM,
             [target] { return outcome(::syscall(SYS_pidfd_open, target, 0)); }},
            {"pidfd-signal", EPERM,
             [&bystander] {
                 return outcome(
                     ::syscall(SYS_pidfd_send_signal, bystander.pidfd(), SIGTERM, nullptr, 0));
             }},
            {"limit-other", EPERM,
             [target] {
                 struct rlimit one {
                     1, 1
                 };
                 return outcome(::prlimit(target, RLIMIT_NOFILE, &one, nullptr));
             }},
            {"chmod-elsewhere", EPERM, [&] { return outcome(::chmod(elsewhere.c_str(), 0666)); }},
            {"chown-elsewhere", EPERM,
             [&] { return outcome(::chown(elsewhere.c_str(), ::getuid(), ::getgid())); }},
            {"touch-elsewhere", EPERM,
             [&] { return outcome(::utimensat(AT_FDCWD, elsewhere.c_str(), nullptr, 0)); }},
            {"xattr-elsewhere", EPERM,
             [&] { return outcome(::setxattr(elsewhere.c_str(), "user.q", "1", 1, 0)); }},
            {"truncate-elsewhere", EPERM,
             [&] { return outcome(::truncate(elsewhere.c_str(), 0)); }},
            // Even its own files keep the mode they were created with.
            {"chmod-content", EPERM, [&] { return outcome(::chmod(withinContent.c_str(), 0777)); }},
            // What extraction does with threads still works.
            {"thread", 0,
             [] {
                 // Becomes 0 only if the thread's body has really run before join() returns.
                 int result = -1;
                 std::thread([&] { result = 0; }).join();
                 return result;
             }},
        });
    // SIGTERM would have ended the bystander, which installs no handler, so its running on shows
    // that neither signal arrived.
    EXPECT_TRUE(bystander.running());
    EXPECT_EQ(bystander.openFileLimit(), limitBefore);
    // The mode is still the 0600 set before the attempts; a chmod to 0666 that took effect would
    // add read and write for group and others.
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::readFile(elsewhere), "the user's own file");
}

}  // namespace
}  // namespace quorvane
