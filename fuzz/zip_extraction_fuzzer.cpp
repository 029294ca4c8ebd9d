// Any bytes as the one picked ZIP of an import. copyPackage may refuse them, but it must never
// crash, never make a link, and never write outside the content directory: a sibling
// directory stays empty and the staging directory holds nothing but the content directory.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/failures.h"
#include "import/copy_package.h"

namespace {

namespace fs = std::filesystem;

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "zip extraction: %s\n", what);
    std::abort();
}

std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(directory)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// One directory tree per process under $TMPDIR, reused for every input.
struct Workspace {
    fs::path root;
    fs::path zip;
    fs::path staging;
    fs::path content;
    fs::path sibling;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr, "cannot make the workspace");
        root = pattern;
        zip = root / "picked" / "keepsake.zip";
        staging = root / "staging";
        content = staging / "content";
        sibling = root / "sibling";
        fs::create_directories(zip.parent_path());
        fs::create_directories(sibling);
        // A small input can inflate to far more than the fuzzer needs to see: past this the
        // write fails with EFBIG, which the extraction reports like a full disk.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 << 20, 64 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    {
        std::ofstream out(workspace.zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "cannot write the input");
    }
    fs::create_directories(workspace.content);

    try {
        quorvane::copyPackage({workspace.zip.string()}, workspace.content);
    } catch (const quorvane::FormatFailure&) {
    } catch (const quorvane::PlatformFailure&) {
    }

    require(fs::is_empty(workspace.sibling), "wrote into a sibling directory");
    require(namesIn(workspace.root) == std::set<std::string>{"picked", "sibling", "staging"},
            "wrote beside the staging directory");
    require(namesIn(workspace.staging) == std::set<std::string>{"content"},
            "wrote beside the content directory");
    require(namesIn(workspace.zip.parent_path()) == std::set<std::string>{"keepsake.zip"},
            "wrote beside the picked ZIP");
    for (const auto& item : fs::recursive_directory_iterator(workspace.content)) {
        require(!item.is_symlink(), "made a link");
        require(item.is_regular_file() || item.is_directory(), "made something else than a file");
    }
    fs::remove_all(workspace.content);
    return 0;
}
