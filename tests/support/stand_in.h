#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

// A process a test starts in the place of another program: this test executable run again as
// `<executable> --stand-in <name> <arguments>...`, which calls the function registered as `name`
// with the arguments instead of running the tests, and exits with what it returns. The process
// is a GSubprocess, as the program it stands in for is to the Reader.
using StandInMain = int (*)(const std::vector<std::string>& arguments);

// Registers `main` as the stand-in `name`. Made at namespace scope, so that it is there
// before the test executable's main runs.
class StandIn {
public:
    StandIn(const std::string& name, StandInMain main);
};

struct SubprocessUnref {
    void operator()(GSubprocess* process) const { g_object_unref(process); }
};
using Subprocess = std::unique_ptr<GSubprocess, SubprocessUnref>;

// Starts the stand-in `name` with `arguments` and the pipes `flags` ask for. `handedOver`
// descriptors become its descriptors 3, 4 and so on, and are closed here. Throws when it cannot
// start.
Subprocess startStandIn(const std::string& name, const std::vector<std::string>& arguments,
                        GSubprocessFlags flags, const std::vector<int>& handedOver = {});

// What the test executable's main runs first: the stand-in its command line names, and what
// it returned; nothing when the command line names none.
std::optional<int> runStandIn(int argc, char** argv);

// A descriptor of an unnamed file in memory that holds `bytes`, for handing over to a stand-in.
int memoryFileOf(std::string_view bytes);

// Everything readable at descriptor `fd`, from its start.
std::string readAllFrom(int fd);

}  // namespace quorvane::test
