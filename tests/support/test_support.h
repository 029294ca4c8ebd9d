#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test {

// A fresh directory under the system's temporary folder (or `parent`), deleted with everything
// in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    explicit TemporaryDirectory(const std::filesystem::path& parent);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

// Writes `contents` to `file`, creating its parent directories.
void writeFile(const std::filesystem::path& file, std::string_view contents);
std::string readFile(const std::filesystem::path& file);

// Names of the entries of `directory`, in the file system's listing order.
std::vector<std::string> listNames(const std::filesystem::path& directory);

// What a program printed and how it ended; status is -1 unless it exited normally.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};
ProgramRun runProgram(const std::vector<std::string>& argv);

// The umask most desktops give their programs, 022, for as long as this object lives.
class UsualUmask {
public:
    UsualUmask();
    ~UsualUmask();
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t saved_;
};

// The calling thread held to one of its processors for as long as this object lives: a copy it
// starts, or a helper it spawns, then works with one worker and lasts several progress
// intervals however fast the machine.
class OnOneProcessor {
public:
    OnOneProcessor();
    ~OnOneProcessor();
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t saved_;
};

// Every folder under `top` (itself included) that is not 0700 and every file that is not 0600,
// as "<path> <octal mode>": what other local users could read.
std::vector<std::string> notPrivate(const std::filesystem::path& top);

// Runs `work` in a forked child that can open at most `freeDescriptors` more files, and returns
// what it returned (or the text of what it threw). The limit stays in the child.
std::string inChildWithDescriptors(std::size_t freeDescriptors,
                                   const std::function<std::string()>& work);

// Runs `work` in a forked child whose files cannot grow past `bytes`: a write that would is cut
// short at the limit and the next one fails with EFBIG. Returns as inChildWithDescriptors does.
std::string inChildWithFileSizeLimit(std::uint64_t bytes, const std::function<std::string()>& work);

// From now on this process obeys files' permissions even when it runs as root: a test of what
// the Reader cannot read calls it in a child.
void obeyFilePermissions();

// A running child of `parent` whose program is named `name`, or 0.
pid_t childNamed(pid_t parent, std::string_view name);

// Runs the default main loop until `done` holds; fails the test after `timeoutSeconds`.
void runLoopUntil(const std::function<bool()>& done, double timeoutSeconds = 20);

// Counts the times `file` is replaced by the rename of another file over it, as a complete
// rewrite is, from when this object is made.
class FileReplacements {
public:
    explicit FileReplacements(const std::filesystem::path& file);
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    // The replacements since the last count.
    int count();

private:
    std::string name_;
    int watch_;
};

}  // namespace quorvane::test
