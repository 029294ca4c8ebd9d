#include "package_store/import_helper.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The documents a helper reports are taken only if it could truly have found them: a regular
// file beneath the content folder, reached without a symbolic link anywhere on the way.
TEST(TrustworthyDocuments, TakeOnlyRegularFilesReachedWithoutALink) {
    test::TemporaryDirectory dir;
    const fs::path content = dir / "staging" / "content";
    test::writeFile(content / "index.html", "<p>");
    test::writeFile(content / "story" / "page.html", "<p>");
    test::writeFile(dir / "outside" / "private.html", "private");
    fs::create_directory_symlink(dir / "outside", content / "d");
    fs::create_directory_symlink(content / "story", content / "linked");
    fs::create_symlink(content / "index.html", content / "again.html");
    fs::create_directories(content / "folder.html");

    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"index.html"}, true},
        {{"index.html", "story/page.html"}, true},
        {{"d/private.html"}, false},
        {{"linked/page.html"}, false},
        {{"index.html", "again.html"}, false},
        {{"folder.html"}, false},
        {{"missing.html"}, false},
        {{"../outside/private.html"}, false},
        {{"story//page.html"}, false},
        {{"Our\xffStory.html"}, false},
        {{}, false},
    };
    for (const auto& [documents, taken] : cases) {
        EXPECT_EQ(trustworthyDocuments(documents, content), taken)
            << testing::PrintToString(documents);
    }
}

}  // namespace
}  // namespace quorvane
