/*
 * Checks how the library folder is read from disk, and what reading may create, close or leave
 * alone. The fixture names a root inside a temporary folder, the tests fill it by hand, and
 * readLibrary's packages and unreadable names are compared with what was written. The last test
 * stands apart and asks for the support directory of the environment it runs in.
 */
#include "library/library_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/failures.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

using test::writeFile;

// The documents go in as raw JSON, so a caller passes them already quoted and separated by commas.
// Nothing is escaped: a title with a quotation mark would break the record.
std::string packageJson(const std::string& title, const std::string& documents) {
    return R"({"version":1,"title":")" + title + R"(","documents":[)" + documents + "]}";
}

class LibraryLoading : public testing::Test {
protected:
    // The title is the id, which lets the tests compare titles with folder names. Whatever the
    // record lists, index.html is the one page written; "good2" below lists b.html as well and
    // still loads, so reading does not depend on the listed files being there.
    void storeKeepsake(const std::string& id, const std::string& documents) {
        writeFile(root / id / "package.json", packageJson(id, documents));
        writeFile(root / id / "content" / "index.html", "<html>");
    }

    // Declared before root, whose initialiser uses it. The root itself is not created here, so a
    // test can begin without one.
    test::TemporaryDirectory support;
    std::filesystem::path root = support / "keepsakes";
};

TEST_F(LibraryLoading, CreatesAMissingRootWithItsParents) {
    std::filesystem::path deep = support / "a" / "b" / "keepsakes";
    EXPECT_TRUE(readLibrary(deep).packages.empty());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST_F(LibraryLoading, MakesARootOnlyItsUserCanEnter) {
    test::UsualUmask umask;
    std::filesystem::path deep = support / "a" / "keepsakes";
    readLibrary(deep);
    // The check starts at the parent "a", which readLibrary had to create too, and not at the
    // root.
    EXPECT_EQ(test::notPrivate(support / "a"), std::vector<std::string>{});
}

// A root that an earlier version or the user made open to others is closed; what is inside
// is left exactly as it was.
TEST_F(LibraryLoading, ClosesAnOpenRootAndTouchesNothingInside) {
    storeKeepsake("k1", R"("index.html")");
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms(0755));
    // The modes inside are set outright, so the comparison at the end does not depend on the umask
    // the files were written under.
    fs::permissions(root / "k1", fs::perms(0755));
    fs::permissions(root / "k1" / "package.json", fs::perms(0644));
    EXPECT_EQ(readLibrary(root).packages.size(), 1u);
    EXPECT_EQ(fs::status(root).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root / "k1").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(root / "k1" / "package.json").permissions(), fs::perms(0644));
}

TEST_F(LibraryLoading, ReadsRealDirectoriesInListingOrderAndSkipsTheRest) {
    for (const char* id : {"k1", "k2", "k3", "k4", "k5"}) storeKeepsake(id, R"("index.html")");
    storeKeepsake(".import-0a1b", R"("index.html")");
    writeFile(root / "stray.txt", "not a keepsake");
    // A link that was followed would show up as a second "k1" among the loaded titles.
    std::filesystem::create_directory_symlink(root / "k1", root / "linked");
    std::filesystem::create_directory(support / "outside");
    std::filesystem::create_directory_symlink(support / "outside", root / "outside-link");

    std::vector<std::string> expected;
    // The expected order is that of the directory listing, unsorted. The prefix keeps out the
    // staging folder, the stray file and both links, none of which starts with "k".
    for (const std::string& name : test::listNames(root)) {
        if (name.starts_with("k")) expected.push_back(name);
    }
    std::vector<std::string> loaded;
    for (const auto& package : readLibrary(root).packages) loaded.push_back(package->title());
    EXPECT_EQ(loaded, expected);
    // Nothing is cleaned up: the staging directory and the strays stay where they are.
    EXPECT_TRUE(std::filesystem::exists(root / ".import-0a1b" / "package.json"));
    EXPECT_TRUE(std::filesystem::exists(root / "stray.txt"));
}

// Folders that are not keepsakes the Reader can read: each is skipped, named as a keepsake
// folder or as another folder, and left exactly as it is, and every other keepsake is listed.
TEST_F(LibraryLoading, FoldersThatCannotBeReadAreNamedAndLeftAlone) {
    namespace fs = std::filesystem;
    storeKeepsake("good1", R"("index.html")");
    storeKeepsake("good2", R"("index.html","b.html")");
    fs::create_directories(root / "empty");
    writeFile(root / "My photos" / "beach.jpg", "jpg");
    writeFile(root / "Caf\xe9" / "notes.txt", "a name that is not UTF-8");
    fs::create_directories(root / "half-copied" / "content");
    writeFile(root / "checks-only" / "content-checks.json", "{}");
    writeFile(root / "invalid-json" / "package.json", "{\"title\":");
    fs::create_directories(root / "record-is-a-folder" / "package.json");
    writeFile(root / "wrong-types" / "package.json",
              R"({"version":1,"title":7,"documents":"index.html"})");
    const auto before = test::listNames(root);

    LibraryListing listing = readLibrary(root);
    std::vector<std::string> loaded;
    for (const auto& package : listing.packages) loaded.push_back(package->title());
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"good1", "good2"}));
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    // A package.json, a content folder or a content-checks.json is enough by itself to be named as
    // a keepsake: "half-copied" has just the second, "checks-only" just the third.
    EXPECT_EQ(sorted(listing.unreadable.keepsakes),
              (std::vector<std::string>{"checks-only", "half-copied", "invalid-json",
                                        "record-is-a-folder", "wrong-types"}));
    // The byte that is not UTF-8 is reported as the replacement character U+FFFD. Sorting is by
    // byte, so capitals come before "empty".
    EXPECT_EQ(sorted(listing.unreadable.others),
              (std::vector<std::string>{"Caf\xef\xbf\xbd", "My photos", "empty"}));
    EXPECT_EQ(test::listNames(root), before);
    EXPECT_TRUE(test::listNames(root / "empty").empty());
    EXPECT_EQ(test::readFile(root / "invalid-json" / "package.json"), "{\"title\":");
}

TEST_F(LibraryLoading, FailsOnlyWhenTheRootCannotBeMade) {
    // A plain file at the root's path keeps the directory from being made.
    writeFile(root, "a file where the library belongs");
    EXPECT_THROW(readLibrary(root), PlatformFailure);
}

TEST(ReaderSupportDirectory, IsTheReadersFolderInTheUserDataDirectory) {
    auto directory = readerSupportDirectory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_TRUE(directory->is_absolute());
    EXPECT_EQ(directory->filename(), "quorvane-reader");
}

}  // namespace
}  // namespace quorvane
