// The import benchmark's yardstick for the helper's cost: the same steps that read the
// download (extraction and checks), run in this process without the confined helper.
//   unconfined-import CONTENT_DIR PATH...
// CONTENT_DIR must not exist; it is made and filled. Prints the number of documents.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "package_store/import_package.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CONTENT_DIR PATH...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path content = argv[1];
    std::vector<std::string> picked;
    for (int i = 2; i < argc; ++i) picked.push_back(std::filesystem::absolute(argv[i]).string());
    try {
        std::filesystem::create_directories(content);
        std::printf("%zu\n", quorvane::extractAndCheck(picked, content).size());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
