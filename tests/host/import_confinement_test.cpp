#include "import_confinement.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "files/file_io.h"
#include "import/import_helper.h"
#include "support/stand_in.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// 0 when the call succeeded, else the errno it failed with.
int outcome(long result) { return result < 0 ? errno : 0; }

int openFile(const fs::path& file, int flags) {
    int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Opens `file` with `flags` and makes `call` on the descriptor: 0 when both succeeded, else the
// errno of the one that failed.
int onDescriptor(const fs::path& file, int flags, const std::function<long(int)>& call) {
    FileDescriptor fd(::open(file.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    return outcome(call(fd.get()));
}

int kernelLandlockAbi() {
    return std::max(0, static_cast<int>(::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                                                  LANDLOCK_CREATE_RULESET_VERSION)));
}

// What confinement the child got, as its first lines: whether it is complete, and the Landlock
// version it took.
std::string confinementLines(const Confinement& confinement) {
    return "complete " + std::to_string(confinement.complete()) + "\nlandlock " +
           std::to_string(confinement.landlockAbi) + "\n";
}

// Lines "<name> <number>" as the confined child writes them.
std::map<std::string, int> outcomesIn(const std::string& text) {
    std::map<std::string, int> outcomes;
    std::istringstream lines(text);
    for (std::string name; lines >> name;) lines >> outcomes[name];
    return outcomes;
}

// What a child wrote on the pipe read at `fd` until it ended; the descriptor is closed.
std::string linesFromChild(int fd, pid_t child) {
    FileDescriptor reader(fd);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::waitpid(child, nullptr, 0);
    return text;
}

struct Attempt {
    std::string name;
    int expected;  // 0: allowed; else the errno of the refusal
    std::function<int()> run;
};

// Runs `attempts` in a child process confined as an import is, with Landlock no newer than
// `newestLandlockAbi`, and returns each one's outcome by name. The last attempt may replace the
// child (a successful exec), in which case it has no outcome.
std::map<std::string, int> inConfinedChild(const std::vector<std::string>& readable,
                                           const fs::path& writable, int newestLandlockAbi,
                                           const std::vector<Attempt>& attempts) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string line = confinementLines(confineImport(readable, writable, newestLandlockAbi));
        ::write(pipeFds[1], line.data(), line.size());
        for (const Attempt& attempt : attempts) {
            // Reported one by one, before the next attempt may end the child.
            line = attempt.name + " " + std::to_string(attempt.run()) + "\n";
            ::write(pipeFds[1], line.data(), line.size());
        }
        _exit(0);
    }
    ::close(pipeFds[1]);
    const std::string text = linesFromChild(pipeFds[0], child);
    return outcomesIn(text);
}

// Every test runs twice: with Landlock as the running kernel offers it, and held to version 2,
// as Debian 12's kernel offers it, where nothing but the system-call filter keeps signals from
// other processes.
class ImportConfinement : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        test::writeFile(picked, "the download");
        test::writeFile(elsewhere, "the user's own file");
        fs::create_directories(content);
    }

    // Runs the table confined and checks every outcome against what it expects.
    void expectOutcomes(const std::vector<std::string>& readable, const fs::path& writable,
                        const std::vector<Attempt>& attempts) {
        auto outcomes = inConfinedChild(readable, writable, GetParam(), attempts);
        if (outcomes["complete"] != 1) GTEST_SKIP() << "this kernel lacks Landlock or seccomp";
        EXPECT_EQ(outcomes["landlock"], std::min(GetParam(), kernelLandlockAbi()));
        for (const Attempt& attempt : attempts) {
            ASSERT_TRUE(outcomes.contains(attempt.name)) << attempt.name << " ended the process";
            EXPECT_EQ(outcomes[attempt.name], attempt.expected) << attempt.name;
        }
    }

    test::TemporaryDirectory dir;
    fs::path picked = dir / "Downloads" / "story.zip";
    fs::path elsewhere = dir / "Documents" / "diary.txt";
    fs::path content = dir / "library" / ".import-x" / "content";
};

INSTANTIATE_TEST_SUITE_P(Landlock, ImportConfinement,
                         testing::Values(std::numeric_limits<int>::max(), 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? std::string("HeldToVersion2")
                                                    : std::string("AsTheKernelOffers");
                         });

TEST_P(ImportConfinement, ReadsOnlyThePickedFilesAndWritesOnlyTheContent) {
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

TEST_P(ImportConfinement, RefusesSocketsExecPtraceNamespacesAndOtherProcesses) {
    const pid_t parent = ::getpid();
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
        if (ended_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Ends it and tells the signal that did: the SIGTERM sent now, unless a signal sent before
    // had already doomed it (a dying process takes no other signal), however briefly before.
    int end() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    rlim_t openFileLimit() const {
        struct rlimit limit {};
        ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit);
        return limit.rlim_cur;
    }

private:
    // In a process group of its own, so that a signal to its group reaches it alone.
    static pid_t startPausing() {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            for (;;) ::pause();
        }
        ::setpgid(pid, pid);
        return pid;
    }

    pid_t pid_;
    FileDescriptor pidfd_;
    bool ended_ = false;
};

// What a download that has taken over the helper would try next: calls no file rule covers.
TEST_P(ImportConfinement, RefusesEveryCallBeyondExtraction) {
    Bystander bystander;
    const pid_t target = bystander.pid();
    const rlim_t limitBefore = bystander.openFileLimit();
    ::chmod(elsewhere.c_str(), 0600);
    const fs::path withinContent = content / "a";
    test::writeFile(withinContent, "extracted");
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
                 int result = -1;
                 std::thread([&] { result = 0; }).join();
                 return result;
             }},
        });
    EXPECT_TRUE(bystander.running());
    EXPECT_EQ(bystander.openFileLimit(), limitBefore);
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::readFile(elsewhere), "the user's own file");
}

// What a download that has taken over the helper would do to the processes and files around
// it through its descriptors: make one signal another process (or a whole group) whenever it is
// read, lease or lock the picked file, or type into a terminal. The helper's own uses of
// fcntl still work.
TEST_P(ImportConfinement, RefusesDescriptorCallsThatReachOtherProcessesOrFiles) {
    Bystander bystander;
    const pid_t target = bystander.pid();
    expectOutcomes(
        {picked.string()}, content,
        {
            {"get-and-set-flags", 0,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                 });
             }},
            {"close-on-exec", 0,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     return ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
                 });
             }},
            {"duplicate-close-on-exec", 0,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                     return copy.get();
                 });
             }},
            {"owner-other-process", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY,
                                     [target](int fd) { return ::fcntl(fd, F_SETOWN, target); });
             }},
            {"owner-process-group", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [target](int fd) {
                     f_owner_ex owner{F_OWNER_PGRP, target};
                     return ::fcntl(fd, F_SETOWN_EX, &owner);
                 });
             }},
            {"owner-other-thread", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [target](int fd) {
                     f_owner_ex owner{F_OWNER_TID, target};
                     return ::fcntl(fd, F_SETOWN_EX, &owner);
                 });
             }},
            {"owner-by-ioctl", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY,
                                     [target](int fd) { return ::ioctl(fd, FIOSETOWN, &target); });
             }},
            {"signal-kill", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY,
                                     [](int fd) { return ::fcntl(fd, F_SETSIG, SIGKILL); });
             }},
            {"async-by-flags", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_ASYNC);
                 });
             }},
            {"async-by-ioctl", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     int on = 1;
                     return ::ioctl(fd, FIOASYNC, &on);
                 });
             }},
            // Would hold back every writer of the download for the lease's break time.
            {"lease-picked", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY,
                                     [](int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK); });
             }},
            {"notify-content", EPERM,
             [&] {
                 return onDescriptor(content, O_RDONLY | O_DIRECTORY, [](int fd) {
                     return ::fcntl(fd, F_NOTIFY, DN_MODIFY | DN_MULTISHOT);
                 });
             }},
            {"record-lock-picked", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     struct flock lock {};
                     lock.l_type = F_RDLCK;
                     lock.l_whence = SEEK_SET;
                     return ::fcntl(fd, F_SETLK, &lock);
                 });
             }},
            {"open-file-lock-picked", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     struct flock lock {};
                     lock.l_type = F_RDLCK;
                     lock.l_whence = SEEK_SET;
                     return ::fcntl(fd, F_OFD_SETLK, &lock);
                 });
             }},
            {"flock-picked", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY,
                                     [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); });
             }},
            // Refused before the kernel looks at the descriptor: no terminal gets a key.
            {"type-into-terminal", EPERM,
             [&] {
                 return onDescriptor(picked, O_RDONLY, [](int fd) {
                     const char key = '\n';
                     return ::ioctl(fd, TIOCSTI, &key);
                 });
             }},
            // posix_fadvise returns its error instead of setting errno.
            {"drop-picked-from-cache", EPERM,
             [&] {
                 FileDescriptor fd(::open(picked.c_str(), O_RDONLY | O_CLOEXEC));
                 return ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
             }},
            {"pin-other-process", EPERM,
             [target] {
                 cpu_set_t cpus;
                 CPU_ZERO(&cpus);
                 CPU_SET(0, &cpus);
                 return outcome(::sched_setaffinity(target, sizeof cpus, &cpus));
             }},
        });
}

// A stand-in helper that confines itself as an import is, for the picked file and the content
// folder its first two arguments name, with Landlock no newer than its third, and then sets its
// report pipe, before each progress frame, to send SIGKILL to another process (its fourth
// argument), to a whole process group (its fifth) or to the Reader (its sixth) whenever the
// Reader reads. Each frame waits until the Reader has read the one before, which the Reader
// tells it on its standard input. Then it reports what each call gave.
int pipeSettingHelper(const std::vector<std::string>& arguments) {
    const pid_t target = std::stoi(arguments.at(3));
    const pid_t group = std::stoi(arguments.at(4));
    const pid_t reader = std::stoi(arguments.at(5));
    const std::vector<std::function<long(int)>> owners = {
        [target](int fd) { return ::fcntl(fd, F_SETOWN, target); },
        [group](int fd) {
            f_owner_ex owner{F_OWNER_PGRP, group};
            return ::fcntl(fd, F_SETOWN_EX, &owner);
        },
        [reader](int fd) { return ::fcntl(fd, F_SETOWN, reader); },
    };
    const int out = STDOUT_FILENO;
    std::string lines = confinementLines(
        confineImport({arguments.at(0)}, arguments.at(1), std::stoi(arguments.at(2))));
    for (std::size_t frame = 0; frame < owners.size(); ++frame) {
        const std::string round = std::to_string(frame);
        lines += "owner-" + round + " " + std::to_string(outcome(owners[frame](out))) + "\n";
        lines += "signal-" + round + " " +
                 std::to_string(outcome(::fcntl(out, F_SETSIG, SIGKILL))) + "\n";
        lines +=
            "async-" + round + " " + std::to_string(outcome(::fcntl(out, F_SETFL, O_ASYNC))) + "\n";
        writeAll(out, progressFrame({frame + 1, owners.size()}), "the report");
        char token;
        if (::read(STDIN_FILENO, &token, 1) != 1) _exit(1);
    }
    writeAll(out, lines, "the report");
    // Confined: nothing runs after the report.
    _exit(0);
}
const test::StandIn pipeSetting("pipe-setting-helper", pipeSettingHelper);

// The helper's first step: what the Reader left open is closed, the helper dies with the thread
// that started it, and it is told when that starter is no longer its parent.
TEST(ImportHelperStart, ClosesWhatItInheritedAndEndsWithItsStarter) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Open without O_CLOEXEC, as a Reader may hold one when it starts the helper.
        const int inherited = ::open("/dev/null", O_RDONLY);
        ::dup2(report[1], STDOUT_FILENO);
        const bool began = beginImportHelper(::getppid());
        int signal = 0;
        ::prctl(PR_GET_PDEATHSIG, &signal);
        const std::string lines = "began " + std::to_string(began) + "\ninherited " +
                                  std::to_string(outcome(::fcntl(inherited, F_GETFD))) +
                                  "\nsignal " + std::to_string(signal) + "\nstranger " +
                                  std::to_string(beginImportHelper(::getpid())) + "\n";
        ::write(STDOUT_FILENO, lines.data(), lines.size());
        _exit(0);
    }
    ::close(report[1]);
    const std::string lines = linesFromChild(report[0], child);
    std::map<std::string, int> outcomes = outcomesIn(lines);
    EXPECT_EQ(outcomes["began"], 1) << lines;
    EXPECT_EQ(outcomes["inherited"], EBADF) << lines;
    EXPECT_EQ(outcomes["signal"], SIGKILL) << lines;
    EXPECT_EQ(outcomes["stranger"], 0) << lines;
}

// The helper program itself: started for a Reader that is not its parent (one that ended
// before the helper began, its child then another's), it stops before it reads the download.
TEST(ImportHelperStart, AHelperWhoseStarterIsGoneTouchesNothing) {
    const test::TemporaryDirectory dir;
    const fs::path zip = dir / "story.zip";
    test::writeZip(zip, {test::zipFile("index.html", "<p>"),
                         test::zipFile("s.plumex", R"({"version":"quorvane-master-v1",)"
                                                   R"("app":"Quorvane Studio"})")});
    struct Case {
        const char* name;
        pid_t starter;
        int status;
        std::vector<std::string> placed;
    };
    const std::vector<Case> cases{
        {"its parent", ::getpid(), 0, {"index.html", "s.plumex"}},
        {"another process", ::getppid(), 1, {}},
    };
    for (const Case& c : cases) {
        const fs::path content = dir / c.name;
        fs::create_directories(content);
        const test::ProgramRun run = test::runProgram(
            {IMPORT_HELPER, std::to_string(c.starter), content.string(), zip.string()});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        std::vector<std::string> placed = test::listNames(content);
        std::sort(placed.begin(), placed.end());
        EXPECT_EQ(placed, c.placed) << c.name;
    }
}

// The attack itself: the helper's report pipe set to signal whenever the Reader reads it
// (pipeSettingHelper). The Reader reads as it reads a helper's output; a signal the kernel sends
// for a read is sent before that read returns.
TEST_P(ImportConfinement, ReportPipeSignalsNobodyWhenTheReaderReadsIt) {
    Bystander byPid;
    Bystander byGroup;
    const test::Subprocess helper = test::startStandIn(
        "pipe-setting-helper",
        {picked.string(), content.string(), std::to_string(GetParam()), std::to_string(byPid.pid()),
         std::to_string(byGroup.pid()), std::to_string(::getpid())},
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                      G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    GOutputStream* answering = g_subprocess_get_stdin_pipe(helper.get());
    std::vector<std::uint64_t> framesRead;
    ImportControl control;
    control.progress = [&](CopyProgress progress) {
        framesRead.push_back(progress.written);
        g_output_stream_write(answering, "g", 1, nullptr, nullptr);
    };
    std::string lines;
    const HelperEnd end = readHelperReport(
        helper.get(), 4096,
        [&lines](std::string_view bytes) {
            lines.append(bytes);
            return true;
        },
        control);

    ASSERT_EQ(end, HelperEnd::succeeded);
    EXPECT_EQ(framesRead, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(byPid.end(), SIGTERM);
    EXPECT_EQ(byGroup.end(), SIGTERM);
    std::map<std::string, int> outcomes = outcomesIn(lines);
    if (outcomes["complete"] != 1) GTEST_SKIP() << "this kernel lacks Landlock or seccomp";
    for (std::size_t frame = 0; frame < framesRead.size(); ++frame) {
        for (const std::string call : {"owner-", "signal-", "async-"}) {
            EXPECT_EQ(outcomes[call + std::to_string(frame)], EPERM) << call << frame;
        }
    }
}

}  // namespace
}  // namespace quorvane
