/*
 * Checks how a library of keepsakes is searched, sorted and measured, and how the chosen order
 * survives between runs. The search tests turn a package into text with searchableText and ask
 * LibrarySearch whether the typed words match, while foldedForSearch is also checked on its own.
 * The ordering tests feed hand-built keys to compareKeepsakes, whose result is read by its sign:
 * below zero puts the first argument first, zero is a tie. The last two tests work on real files
 * in temporary directories and rely on POSIX modes and symbolic links.
 */
#include "library/library_order.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/test_support.h"

namespace quorvane {
namespace {

KeepsakePackage keepsake(const std::string& title, std::vector<std::string> documents) {
    return KeepsakePackage("/library/a", title, std::move(documents));
}

struct SearchCase {
    const char* typed;
    const char* title;
    std::vector<std::string> documents;
    bool matches;
};

// Every word, anywhere in the title or a document's name, whatever its case and accents.
TEST(LibrarySearch, FindsKeepsakesByEveryWordOfTitleOrDocument) {
    // Each typed word is looked up on its own: "story our" matches in either order and "tory"
    // matches inside a word, but "our holiday" fails because one of its words is missing. Of a
    // document only the bare name counts, so for photos/Beach.html neither the folder "photos" nor
    // the extension "html" may match.
    const SearchCase cases[] = {
        {"", "Our Story", {"index.html"}, true},
        {"   ", "Our Story", {"index.html"}, true},
        {"story", "Our Story", {"index.html"}, true},
        {"STORY", "our story", {"index.html"}, true},
        {"tory", "Our Story", {"index.html"}, true},
        {"our story", "Our Story", {"index.html"}, true},
        {"story our", "Our Story", {"index.html"}, true},
        {"  our   story ", "Our Story", {"index.html"}, true},
        {"our holiday", "Our Story", {"index.html"}, false},
        {"cafe", "Café in Paris", {"index.html"}, true},
        {"CAFÉ", "cafe in paris", {"index.html"}, true},
        {"café", "Cafe\u0301 (decomposed)", {"index.html"}, true},
        {"strasse", "Große Straße", {"a.html"}, true},
        {"ÅNGSTRÖM", "angstrom", {"a.html"}, true},
        {"beach", "Holiday", {"photos/Beach.html"}, true},
        {"holiday beach", "Holiday", {"photos/Beach.html"}, true},
        {"photos", "Holiday", {"photos/Beach.html"}, false},
        {"html", "Holiday", {"photos/Beach.html"}, false},
        {"beach index", "Holiday", {"Beach.html", "index.html"}, true},
        // A word never spans the title and a name.
        {"holidaybeach", "Holiday", {"beach.html"}, false},
        {"dayb", "Holiday", {"beach.html"}, false},
        {"日本", "日本の旅", {"index.html"}, true},
    };
    for (const SearchCase& c : cases) {
        const KeepsakePackage package = keepsake(c.title, c.documents);
        EXPECT_EQ(LibrarySearch(c.typed).matches(searchableText(package)), c.matches)
            << "\"" << c.typed << "\" in " << c.title;
    }
    // A tab is blank as well: empty() is about having no words, not about the length of the typed
    // text.
    EXPECT_TRUE(LibrarySearch(" \t").empty());
    EXPECT_FALSE(LibrarySearch("a").empty());
}

TEST(LibrarySearch, FoldsCaseAndAccentsAway) {
    const std::pair<const char*, const char*> cases[] = {
        {"Our Story", "our story"}, {"Café", "cafe"}, {"CAFE\u0301", "cafe"},
        {"Straße", "strasse"},      {"ﬁle", "file"},  {"Ελλάδα", "ελλαδα"},
    };
    for (auto [text, folded] : cases) EXPECT_EQ(foldedForSearch(text), folded) << text;
}

// Sorting titles by their natural order keys: numbers by their value.
TEST(LibraryOrder, TitlesInNaturalOrder) {
    const std::vector<std::vector<std::string>> orders = {
        {"Story 1", "Story 2", "Story 10", "Story 100"},
        {"Album", "Story", "Summer"},
        {"Day 9 of 10", "Day 10 of 10"},
        {"2 Lakes", "10 Lakes", "Lakes"},
    };
    for (const auto& expected : orders) {
        // Starts from the reverse of the expected order, so a comparison that calls everything a
        // tie cannot pass by leaving the input alone.
        std::vector<std::string> titles(expected.rbegin(), expected.rend());
        std::sort(titles.begin(), titles.end(), [](const std::string& a, const std::string& b) {
            // Only the title key is given. The other members take the same defaults on both sides,
            // so they cannot decide the result. The test for below zero makes ties return false,
            // which std::sort requires of its comparison.
            return compareKeepsakes(LibraryOrder::Title, {naturalOrderKey(a)},
                                    {naturalOrderKey(b)}) < 0;
        });
        EXPECT_EQ(titles, expected);
    }
}

TEST(LibraryOrder, NewestAndLargestFirstAndTiesKeepTheOrderOnDisk) {
    // Date and size point opposite ways: 200 beats 100 for the newer one, 5000 beats 10 for the
    // older one. An order that read the wrong field would come out reversed.
    const KeepsakeOrderKeys older{"a", 100, 5000};
    const KeepsakeOrderKeys newer{"b", 200, 10};
    EXPECT_LT(compareKeepsakes(LibraryOrder::NewestAdded, newer, older), 0);
    EXPECT_GT(compareKeepsakes(LibraryOrder::NewestAdded, older, newer), 0);
    EXPECT_LT(compareKeepsakes(LibraryOrder::Largest, older, newer), 0);
    EXPECT_GT(compareKeepsakes(LibraryOrder::Largest, newer, older), 0);
    EXPECT_LT(compareKeepsakes(LibraryOrder::Title, older, newer), 0);
    for (LibraryOrder order : {LibraryOrder::OnDisk, LibraryOrder::Title, LibraryOrder::NewestAdded,
                               LibraryOrder::Largest}) {
        EXPECT_EQ(compareKeepsakes(order, older, older), 0);
    }
    // The order on disk ties even for different keys. Only a stable sort then leaves the list as
    // it was read, since std::sort promises nothing about the order of ties.
    EXPECT_EQ(compareKeepsakes(LibraryOrder::OnDisk, older, newer), 0);
    // A round trip through both lookups: two choices that shared a key or an order would fail
    // here, because each lookup can return only one of them.
    for (const LibraryOrderChoice& choice : libraryOrders()) {
        EXPECT_EQ(libraryOrderFromKey(choice.key), choice.order);
        EXPECT_EQ(libraryOrderChoice(choice.order).key, choice.key);
    }
    EXPECT_EQ(libraryOrderFromKey("sideways"), std::nullopt);
}

TEST(LibraryOrder, ContentSizeCountsRegularFilesOnly) {
    test::TemporaryDirectory content;
    test::writeFile(content / "index.html", std::string(1000, 'a'));
    test::writeFile(content / "media" / "deep" / "photo.jpg", std::string(2345, 'b'));
    std::filesystem::create_symlink(content / "index.html", content / "link.html");
    // 1000 + 2345 = 3345, so files in nested folders count. Following the link would add
    // index.html a second time and give 4345.
    EXPECT_EQ(contentSize(content.path()), 3345u);
    // A folder that does not exist measures zero instead of throwing.
    EXPECT_EQ(contentSize(content / "missing"), 0u);
}

// The state file keeps the order between runs; a missing, damaged or unknown one gives the
// order on disk.
TEST(ReaderStateFile, KeepsTheOrderAndForgivesWhatItCannotRead) {
    test::TemporaryDirectory support;
    const std::filesystem::path file = readerStateFile(support / "quorvane-reader");
    EXPECT_EQ(readReaderState(file), ReaderState{});
    // Ends with the order on disk, which is also the fallback: if writing it were skipped, the
    // file would still say Largest.
    for (LibraryOrder order : {LibraryOrder::Title, LibraryOrder::Largest, LibraryOrder::OnDisk}) {
        ASSERT_TRUE(writeReaderState(file, {order}));
        EXPECT_EQ(readReaderState(file).order, order);
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries. Only the owner may read or
    // write the file, and only the owner may enter its folder.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Only the file itself is left: nothing half-written beside it.
    EXPECT_EQ(test::listNames(file.parent_path()), std::vector<std::string>{"reader-state.ini"});

    // The last text has an order line under another section, which must not count as the library's
    // order.
    for (const char* text : {"[library]\norder=sideways\n", "not a key file \x01", "",
                             "[library]\n", "[window]\norder=title\n"}) {
        test::writeFile(file, text);
        EXPECT_EQ(readReaderState(file), ReaderState{}) << text;
    }
    // Comment lines are passed over. The word "newest" is what is stored on disk, so renaming that
    // key would lose the order saved by earlier runs.
    test::writeFile(file, "# kept\n[library]\norder=newest\n");
    EXPECT_EQ(readReaderState(file).order, LibraryOrder::NewestAdded);
}

}  // namespace
}  // namespace quorvane
