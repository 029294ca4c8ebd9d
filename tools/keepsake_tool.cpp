// keepsake-tool: the Reader's library logic from the command line, for tests, benchmarks
// and diagnosis. Its output is exact so that scripts can rely on it.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "main/library_loading.h"
#include "main/reader_import_message.h"
#include "package_store/import_package.h"
#include "package_store/keepsake_package.h"

namespace {

using quorvane::KeepsakePackage;
using Arguments = std::vector<std::string>;

constexpr std::string_view usage =
    "usage:\n"
    "  keepsake-tool import LIBRARY_ROOT [PATH...]\n"
    "  keepsake-tool list LIBRARY_ROOT\n"
    "  keepsake-tool remove LIBRARY_ROOT ID DOCUMENT\n";

// Prints the new keepsake's directory name. The paths are taken as picked, in order.
int import(const Arguments& arguments) {
    std::vector<std::string> picked;
    for (auto path = arguments.begin() + 1; path != arguments.end(); ++path) {
        picked.push_back(std::filesystem::absolute(*path).string());
    }
    auto package = quorvane::importPackageBlocking(arguments[0], picked);
    std::cout << package->directory().filename().string() << '\n';
    return 0;
}

// One line per row of the library screen: directory name, a tab, the document path.
int list(const Arguments& arguments) {
    for (const auto& package : quorvane::readLibrary(arguments[0])) {
        for (const std::string& document : package->documents()) {
            std::cout << package->directory().filename().string() << '\t' << document << '\n';
        }
    }
    return 0;
}

int remove(const Arguments& arguments) {
    auto package = KeepsakePackage::read(std::filesystem::path(arguments[0]) / arguments[1]);
    auto remaining = package->removeDocument(arguments[2]);
    if (!remaining) {
        std::cout << "removed keepsake\n";
        return 0;
    }
    for (const std::string& document : remaining->documents()) std::cout << document << '\n';
    return 0;
}

struct Command {
    std::string_view name;
    std::size_t argumentCount;
    bool moreAllowed;
    int (*run)(const Arguments&);
};

constexpr Command commands[] = {
    {"import", 1, true, import},
    {"list", 1, false, list},
    {"remove", 3, false, remove},
};

}  // namespace

int main(int argc, char* argv[]) {
    Arguments arguments(argv + std::min(argc, 2), argv + argc);
    for (const Command& command : commands) {
        if (argc < 2 || command.name != argv[1]) continue;
        if (arguments.size() < command.argumentCount ||
            (arguments.size() > command.argumentCount && !command.moreAllowed)) {
            break;
        }
        try {
            return command.run(arguments);
        } catch (...) {
            std::cout.flush();
            std::cerr << quorvane::readerImportMessage(std::current_exception()) << '\n';
            return 1;
        }
    }
    std::cerr << usage;
    return 2;
}
