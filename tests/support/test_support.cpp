/*
 * Builds the conditions tests need and observes what they cause: scratch files, programs run to
 * their end, forked children under resource limits, settings held for an object's lifetime, and
 * watches on processes and renames. Both limit helpers go through inChild, which forks, prepares
 * the child, runs the work there and carries its text back over a pipe, so a lowered limit cannot
 * reach the tests that follow. The directory lister also serves to find open descriptors. The
 * umask is shared by the whole process, while processor affinity belongs to the calling thread.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::test {

TemporaryDirectory::TemporaryDirectory()
    : TemporaryDirectory(std::filesystem::temp_directory_path()) {}

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& parent) {
    // mkdtemp replaces the six X's in place and creates the directory 0700, so `pattern` has to be
    // a writable string, and it holds the real path only after the call.
    std::string pattern = (parent / "quorvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The overload taking an error code keeps a failed deletion from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& file, std::string_view contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream contents;
    // Inserting an empty file's buffer sets the failbit of `contents`, but str() still returns "",
    // so an empty file reads as an empty string.
    contents << in.rdbuf();
    return contents.str();
}

std::vector<std::string> listNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot list " + directory.string());
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

ProgramRun runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // G_SPAWN_DEFAULT does not search PATH, so the first argument must be a path to the program.
    // The null directory and environment mean the program inherits both from the test. The call
    // returns once the program has ended.
    bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                &out, &err, &wait, &error);
    EXPECT_TRUE(spawned) << (error ? error->message : "");
    ProgramRun run{spawned && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, out ? out : "",
                   err ? err : ""};
    g_free(out);
    g_free(err);
    if (error) g_error_free(error);
    return run;
}

namespace {

// The highest descriptor this process has open.
int highestDescriptor() {
    // The listing includes the descriptor listNames opens to read the folder. In a child of
    // inChild that one takes the lowest free number, at most that of the closed read end, so it
    // lies below the open write end and does not raise the result.
    int highest = 2;
    for (const std::string& name : listNames("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(name));
    }
    return highest;
}

}  // namespace

namespace {

// Runs `work` in a forked child once `prepare` has set the child up (it says why it could not,
// or ""), and returns what the work returned or the text of what it threw.
std::string inChild(const std::function<std::string()>& prepare,
                    const std::function<std::string()>& work) {
    // Close-on-exec matters for a program that `work` starts: were it to inherit the write end and
    // outlive the child, the parent's read would not see the end of the data.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result = prepare();
        if (result.empty()) {
            try {
                // An EXPECT that fails in here is recorded in the child's copy of the test state,
                // so a failure has to come back in the returned text for the parent to judge it.
                result = work();
            } catch (const std::exception& failure) {
                result = std::string("threw: ") + failure.what();
            }
        }
        // _exit skips the exit handlers and buffered output copied from the parent, which would
        // otherwise run or print twice.
        const bool written =
            ::write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    // Reads to the end before waiting for the child. In the other order, a result larger than the
    // pipe's buffer would block the child in write and the parent in waitpid.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    return result;
}

}  // namespace

std::string inChildWithDescriptors(std::size_t freeDescriptors,
                                   const std::function<std::string()>& work) {
    return inChild(
        [freeDescriptors]() -> std::string {
            // The gaps below the highest descriptor are taken first, so that exactly
            // `freeDescriptors` numbers are left below the limit.
            const int highest = highestDescriptor();
            // open hands out the lowest free number. With 0, 1, 2 and 4 open and two to be left,
            // the loop takes 3, then gets 5 and closes it; the limit becomes 4 + 1 + 2 = 7,
            // leaving 5 and 6. The fillers stay open until the child exits.
            int fd = -1;
            while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < highest) {
            }
            if (fd >= 0) ::close(fd);
            const rlim_t limit = static_cast<rlim_t>(highest) + 1 + freeDescriptors;
            const rlimit bounded{limit, limit};
            return ::setrlimit(RLIMIT_NOFILE, &bounded) == 0 ? "" : "setrlimit failed";
        },
        work);
}

std::string inChildWithFileSizeLimit(std::uint64_t bytes,
                                     const std::function<std::string()>& work) {
    return inChild(
        [bytes]() -> std::string {
            // Without the signal, which would end the child, the write past the limit fails.
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit applies to regular files, not to the pipe that carries the result back.
            const rlimit bounded{bytes, bytes};
            return ::setrlimit(RLIMIT_FSIZE, &bounded) == 0 ? "" : "setrlimit failed";
        },
        work);
}

void obeyFilePermissions() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[2] = {};
    if (::syscall(SYS_capget, &header, capabilities) != 0) return;
    // Version 3 splits the capabilities over two structures, so both are cleared. With no
    // effective capability, root too is held to the mode bits.
    for (__user_cap_data_struct& set : capabilities) set.effective = 0;
    ::syscall(SYS_capset, &header, capabilities);
}

void runLoopUntil(const std::function<bool()>& done, double timeoutSeconds) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
    while (!done()) {
        // `done` is asked before the clock, so a condition met during the last pass still
        // succeeds. FAIL returns from this function only; the calling test goes on.
        if (g_get_monotonic_time() > deadline) {
            FAIL() << "timed out waiting on the main loop";
        }
        // The iteration does not block, so the deadline is checked even when no event arrives; the
        // sleep keeps the wait from spinning.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

UsualUmask::UsualUmask() : saved_(::umask(022)) {}
UsualUmask::~UsualUmask() { ::umask(saved_); }

OnOneProcessor::OnOneProcessor() {
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
        throw std::runtime_error("cannot read the thread's processors");
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the lowest processor the thread may already use, since processor 0 may not be among
    // them: from {2, 3} it picks 2.
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++cpu) {
        if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &one);
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        throw std::runtime_error("cannot hold the thread to one processor");
    }
}
OnOneProcessor::~OnOneProcessor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

std::vector<std::string> notPrivate(const std::filesystem::path& top) {
    std::vector<std::string> open;
    auto check = [&](const std::filesystem::path& path) {
        struct stat status {};
        // lstat looks at a link itself, whose mode on Linux is 0777, so a symbolic link is listed
        // as well.
        if (::lstat(path.c_str(), &status) != 0) return;
        const mode_t expected = S_ISDIR(status.st_mode) ? 0700 : 0600;
        if ((status.st_mode & 07777) != expected) {
            std::ostringstream line;
            line << path.string() << " " << std::oct << (status.st_mode & 07777);
            open.push_back(line.str());
        }
    };
    check(top);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) check(entry);
    return open;
}

pid_t childNamed(pid_t parent, std::string_view name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries that are not processes, and processes that have just ended, give no readable
        // stat, so the extraction below fails and they are passed over.
        std::ifstream stat(entry.path() / "stat");
        std::string pid, command, state;
        pid_t parentOf = 0;
        // The name is cut to 15 bytes; in parentheses, it holds no spaces here.
        if (stat >> pid >> command >> state >> parentOf && parentOf == parent && state != "Z" &&
            command == "(" + std::string(name.substr(0, 15)) + ")") {
            return std::stoi(pid);
        }
    }
    return 0;
}

// The watch is on the folder, because a rename puts a new inode under the name and a watch on the
// file itself would stay with the old one.
FileReplacements::FileReplacements(const std::filesystem::path& file)
    : name_(file.filename()), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The other side of each rename too: inotify merges an event into the same one still
    // unread before it.
    EXPECT_GE(inotify_add_watch(watch_, file.parent_path().c_str(), IN_MOVED_FROM | IN_MOVED_TO),
              0);
}

FileReplacements::~FileReplacements() { ::close(watch_); }

int FileReplacements::count() {
    int replacements = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length;
    // Drains the queue until the non-blocking read has nothing more, which is why a second call
    // straight after the first returns 0.
    while ((length = ::read(watch_, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + length;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) {
                ++replacements;
            }
            // Events vary in length: `len` counts the name with its padding of null bytes, so the
            // next event starts that far past the fixed part.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return replacements;
}

}  // namespace quorvane::test
