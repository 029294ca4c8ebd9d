// The import benchmark's yardstick for what the confined helper costs: the whole import, with
// the download read in this process instead of the helper.
//   unconfined-import LIBRARY_ROOT PATH...
// Prints the new keepsake's directory name, as `keepsake-tool import` does.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "import/import_package.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY_ROOT PATH...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> picked;
    for (int i = 2; i < argc; ++i) picked.push_back(std::filesystem::absolute(argv[i]).string());
    try {
        auto keepsake = quorvane::importPackageBlocking(argv[1], picked, quorvane::extractAndCheck);
        std::printf("%s\n", keepsake->directory().filename().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
