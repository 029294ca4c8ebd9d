/*
 * Lets a test binary play the part of another program by starting itself again. StandIn objects
 * register a function under a name, startStandIn launches the same executable with a marker option
 * and that name, and runStandIn, called in the new process, finds the function and runs it. The
 * two memory-file helpers pass bytes through descriptors instead of files on disk.
 */
#include "support/stand_in.h"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace quorvane::test {
namespace {

constexpr std::string_view standInOption = "--stand-in";

// The map is created on first use, so StandIn objects built during static initialisation in other
// source files can register in whatever order they run.
std::map<std::string, StandInMain>& standIns() {
    static std::map<std::string, StandInMain> registered;
    return registered;
}

}  // namespace

// emplace keeps the first entry, so registering a name a second time has no effect.
StandIn::StandIn(const std::string& name, StandInMain main) { standIns().emplace(name, main); }

Subprocess startStandIn(const std::string& name, const std::vector<std::string>& arguments,
                        GSubprocessFlags flags, const std::vector<int>& handedOver) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // These pointers borrow from self, name and arguments, which must stay alive and unchanged
    // until the spawn call returns.
    std::vector<const char*> argv{self.c_str(), standInOption.data(), name.c_str()};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    for (std::size_t i = 0; i < handedOver.size(); ++i) {
        // The launcher takes ownership of each descriptor, so the caller must not close it
        // afterwards. The child sees them from 3 upwards, after the standard streams: two
        // descriptors become 3 and 4.
        g_subprocess_launcher_take_fd(launcher, handedOver[i], static_cast<int>(3 + i));
    }
    GError* error = nullptr;
    Subprocess process(g_subprocess_launcher_spawnv(launcher, argv.data(), &error));
    g_object_unref(launcher);
    if (!process) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start the stand-in " + name + ": " + message);
    }
    return process;
}

std::optional<int> runStandIn(int argc, char** argv) {
    // An empty result means this is an ordinary run and the caller should carry on. An unknown
    // name instead gives 127, the shell's status for a command not found.
    if (argc < 3 || argv[1] != standInOption) return std::nullopt;
    const auto found = standIns().find(argv[2]);
    if (found == standIns().end()) return 127;
    return found->second(std::vector<std::string>(argv + 3, argv + argc));
}

int memoryFileOf(std::string_view bytes) {
    const int fd = ::memfd_create("stand-in", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    // write may accept only part of the data, so the loop continues from the first unwritten byte.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (got <= 0) throw std::runtime_error("cannot fill a file in memory");
        written += static_cast<std::size_t>(got);
    }
    return fd;
}

std::string readAllFrom(int fd) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread takes its own position and leaves the descriptor's offset alone, so reading starts
        // at byte 0 even when earlier writes left the offset at the end.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0) throw std::runtime_error("cannot read a handed-over file");
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

}  // namespace quorvane::test
