#include "library/library_texts.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(LibraryRows, NameDocumentsWithoutFoldersAndTheirLastExtension) {
    // Only the part after the last dot goes, so clip.final.MP4 keeps "clip.final". A dot at the
    // start of the name does not begin an extension: deep/.html stays ".html" instead of becoming
    // an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"folder/Our Story.html", "Our Story"},
        {"index.html", "index"},
        {"a/b/clip.final.MP4", "clip.final"},
        {"notes", "notes"},
        {".hidden", ".hidden"},
        {"deep/.html", ".html"},
    };
    for (const auto& [document, name] : cases) EXPECT_EQ(documentName(document), name) << document;
}

TEST(LibraryRows, OneRowPerDocumentInTheKeepsakesOrder) {
    // The documents run against the alphabet, so rows sorted by name would fail.
    auto keepsake = std::make_shared<const KeepsakePackage>(
        "/l/c", "c", std::vector<std::string>{"x/Two.htm", "three.jpg", "four.mp3"});
    std::vector<LibraryRow> rows = libraryRows(keepsake);
    // Stops the test on a wrong count, because the loop below runs to rows.size() and would read
    // past the three expected entries if there were more rows.
    ASSERT_EQ(rows.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"x/Two.htm", "Two"}, {"three.jpg", "three"}, {"four.mp3", "four"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Comparing shared pointers compares addresses: each row has to refer to this very
        // package, not to an equal copy.
        EXPECT_EQ(rows[i].package, keepsake);
        EXPECT_EQ(rows[i].document, expected[i].first);
        EXPECT_EQ(rows[i].title, expected[i].second);
    }
    auto empty = std::make_shared<const KeepsakePackage>("/l/b", "b", std::vector<std::string>{});
    EXPECT_TRUE(libraryRows(empty).empty());
}

TEST(LibraryRows, SecondLineNamesTheKeepsakeWhenTheDocumentNameDiffers) {
    // The keepsake's title leads the second line only if it is not empty and differs from the
    // document's name, taken without folder and extension. The comparison minds case, unlike the
    // search: "our story" above Our Story.html is still shown.
    const struct {
        const char* keepsake;
        const char* document;
        const char* subtitle;
    } cases[] = {
        {"Our Story", "index.html", "Our Story \u00b7 On this device"},
        {"Our Story", "folder/Our Story.html", "On this device"},
        {"our story", "Our Story.html", "our story \u00b7 On this device"},
        {"", "index.html", "On this device"},
    };
    for (const auto& c : cases) {
        auto package = std::make_shared<const KeepsakePackage>(
            "/l/a", c.keepsake, std::vector<std::string>{c.document});
        std::vector<LibraryRow> rows = libraryRows(package);
        // Guards the access to rows[0] below.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].subtitle, c.subtitle) << c.keepsake << " / " << c.document;
    }
}

// What the last check found replaces "On this device" in each row of the keepsake.
TEST(LibraryRows, SecondLineTellsWhatTheCheckFound) {
    using Verdict = KeepsakeCheck::Verdict;
    // No result at all is not the same as Unchecked: std::nullopt keeps "On this device", while
    // Unchecked is a finding with its own words. The number reaches the text for Damaged, where it
    // also picks "file" or "files".
    const std::pair<std::optional<KeepsakeCheck>, const char*> cases[] = {
        {std::nullopt, "Our Story \u00b7 On this device"},
        {KeepsakeCheck{Verdict::Unchanged, 0},
         "Our Story \u00b7 Checked: every file is as it was added."},
        {KeepsakeCheck{Verdict::Damaged, 3},
         "Our Story \u00b7 Damaged: 3 files changed. Import it again from your copy."},
        {KeepsakeCheck{Verdict::Damaged, 1},
         "Our Story \u00b7 Damaged: 1 file changed. Import it again from your copy."},
        {KeepsakeCheck{Verdict::Unchecked, 0},
         "Our Story \u00b7 Not checked: added before checks were kept."},
        {KeepsakeCheck{Verdict::Unreadable, 0},
         "Our Story \u00b7 Cannot be read: check that its folder is yours and readable."},
    };
    // Two documents, neither named like the keepsake, so both rows must carry the title and the
    // same finding: a check belongs to the whole package, not to one document.
    auto package = std::make_shared<const KeepsakePackage>(
        "/l/a", "Our Story", std::vector<std::string>{"index.html", "b/two.html"});
    for (const auto& [check, subtitle] : cases) {
        for (const LibraryRow& row : libraryRows(package, check)) {
            EXPECT_EQ(row.subtitle, subtitle) << row.document;
        }
    }
}

// One line sums up a check, in the singular where it counts one.
TEST(CheckSummaryText, SumsUpTheCheckInTheSingularAndThePlural) {
    // The numbers are checked, damaged, unchecked and unreadable, and the first includes the other
    // three: {600, 0, 2} leaves 600 - 2 = 598 as they were added. Damaged ones are told first,
    // then unreadable, then unchecked, and once any are damaged or unreadable the intact ones are
    // no longer counted out. A total of one gets a sentence of its own with "it".
    const std::pair<CheckSummary, const char*> cases[] = {
        {{600, 0, 0}, "600 keepsakes checked: all are as they were added."},
        {{1, 0, 0}, "1 keepsake checked: it is as it was added."},
        {{600, 3, 0}, "3 of 600 keepsakes are damaged."},
        {{600, 1, 0}, "1 of 600 keepsakes is damaged."},
        {{2, 1, 0}, "1 of 2 keepsakes is damaged."},
        {{1, 1, 0}, "1 keepsake checked: it is damaged."},
        {{600, 3, 2}, "3 of 600 keepsakes are damaged; 2 were added before checks were kept."},
        {{600, 1, 1}, "1 of 600 keepsakes is damaged; 1 was added before checks were kept."},
        {{600, 0, 2},
         "600 keepsakes checked: 598 are as they were added; 2 were added before checks were "
         "kept."},
        {{2, 0, 1},
         "2 keepsakes checked: 1 is as it was added; 1 was added before checks were kept."},
        {{3, 0, 3}, "3 keepsakes checked: all were added before checks were kept."},
        {{1, 0, 1}, "1 keepsake checked: it was added before checks were kept."},
        {{600, 3, 2, 1},
         "3 of 600 keepsakes are damaged; 1 could not be read; 2 were added before checks were "
         "kept."},
        {{600, 0, 0, 2}, "2 of 600 keepsakes could not be read."},
        {{600, 0, 1, 1},
         "1 of 600 keepsakes could not be read; 1 was added before checks were kept."},
        {{1, 0, 0, 1}, "1 keepsake checked: it could not be read."},
    };
    for (const auto& [summary, text] : cases) {
        EXPECT_EQ(checkSummaryText(summary), text)
            << summary.checked << " " << summary.damaged << " " << summary.unchecked << " "
            << summary.unreadable;
    }
    // The label tells what pressing the button will do, so while the filter is on it offers all
    // keepsakes and the number of damaged ones does not appear.
    EXPECT_EQ(damagedOnlyButtonLabel(false, 3), "Show only the damaged keepsakes");
    EXPECT_EQ(damagedOnlyButtonLabel(false, 1), "Show only the damaged keepsake");
    EXPECT_EQ(damagedOnlyButtonLabel(true, 1), "Show all keepsakes");
    // The total is written without a thousands separator here, while searchShownText groups its
    // digits.
    EXPECT_EQ(damagedShownTooltip(4, 1200),
              "4 of 1200 saved keepsakes: only the damaged ones are shown");
}

// What a screen reader hears of a search, and what the list says when nothing matches.
TEST(SearchTexts, CountTheShownOfAllAndQuoteTheSearch) {
    // The noun follows the total, not the number shown: "0 of 1 keepsake", but "0 of 0 keepsakes".
    // Commas start at 1,000, so 999 stays plain.
    const std::tuple<std::size_t, std::size_t, const char*> counts[] = {
        {3, 10000, "3 of 10,000 keepsakes"},
        {0, 1, "0 of 1 keepsake"},
        {1234567, 1234567, "1,234,567 of 1,234,567 keepsakes"},
        {999, 1000, "999 of 1,000 keepsakes"},
        {0, 0, "0 of 0 keepsakes"},
    };
    for (const auto& [shown, total, text] : counts) EXPECT_EQ(searchShownText(shown, total), text);
    EXPECT_EQ(noKeepsakesMatchText("summer lake"), "No keepsakes match \u201csummer lake\u201d.");
}

// A keepsake's copy goes by its title, or by its first document's name when it has none.
TEST(SaveACopy, NamesTheKeepsake) {
    const KeepsakePackage titled("/l/a", "Our Story", {"index.html"});
    // The film comes before index.html, so a fallback that preferred index.html would fail. Its
    // folder and .mp4 must go before .zip is added, giving "First Dance.zip".
    const KeepsakePackage untitled("/l/b", "", {"films/First Dance.mp4", "index.html"});
    EXPECT_EQ(saveCopyLabel(titled), "Save a copy of Our Story...");
    EXPECT_EQ(suggestedCopyName(titled), "Our Story.zip");
    EXPECT_EQ(saveCopyLabel(untitled), "Save a copy of First Dance...");
    EXPECT_EQ(suggestedCopyName(untitled), "First Dance.zip");
    EXPECT_EQ(copySavedText(titled, "/home/me/Our Story.zip"),
              "A copy of \u201cOur Story\u201d is saved: /home/me/Our Story.zip. Keep it outside "
              "this Reader.");
}

TEST(PlaybackTitle, NamesTheKeepsakeAndTheDocumentWhenItHasSeveral) {
    const std::vector<std::string> one{"index.html"};
    const std::vector<std::string> several{"index.html", "films/First Dance.mp4"};
    // With one document the keepsake's title leads and the second part stays empty. With several
    // the document's name leads and the title follows, unless there is no title or it would repeat
    // the name, as for a keepsake called "index" playing index.html.
    const struct {
        const char* keepsake;
        // A reference, so the two vectors above have to outlive the table.
        const std::vector<std::string>& documents;
        const char* document;
        PlaybackTitle expected;
    } cases[] = {
        {"Our Story", one, "index.html", {"Our Story", ""}},
        {"", one, "index.html", {"index", ""}},
        {"Our Story", several, "films/First Dance.mp4", {"First Dance", "Our Story"}},
        {"Our Story", several, "index.html", {"index", "Our Story"}},
        {"index", several, "index.html", {"index", ""}},
        {"", several, "index.html", {"index", ""}},
    };
    for (const auto& c : cases) {
        const KeepsakePackage package("/l/a", c.keepsake, c.documents);
        EXPECT_EQ(playbackTitle(package, c.document), c.expected) << c.keepsake << " / " << c.document;
    }
}

TEST(LibraryRows, TextsOfTheBadgeAndTheConfirmation) {
    EXPECT_EQ(savedKeepsakesTooltip(0), "0 saved keepsakes");
    EXPECT_EQ(savedKeepsakesTooltip(1), "1 saved keepsake");
    EXPECT_EQ(savedKeepsakesTooltip(4), "4 saved keepsakes");
    // Takes a document's path, not the keepsake's title, and quotes its name without folder and
    // extension.
    EXPECT_EQ(removalQuestion("photos/Our Story.html"),
              "Remove \u201cOur Story\u201d from this Reader? Other keepsakes and your original "
              "download will remain.");
}

TEST(PendingDownload, NamesOneFileAndCountsSeveral) {
    // A single file goes by its name, not by its path; from two files on the count replaces the
    // names.
    const std::pair<std::vector<PickedFile>, const char*> cases[] = {
        {{{"Our Story.zip", "/d/Our Story.zip"}}, "Ready to add: Our Story.zip"},
        {{{"index.html", "/d/index.html"}, {"a.plumex", "/d/a.plumex"}}, "Ready to add: 2 files"},
        {{{"a", "/a"}, {"b", "/b"}, {"c", "/c"}}, "Ready to add: 3 files"},
    };
    for (const auto& [files, text] : cases) EXPECT_EQ(pendingDownloadText(files), text);
}

// Sizes as the desktop shows them; the bar never leaves its track, whatever the helper says.
TEST(WorkProgressText, NamesTheDownloadAndHowMuchOfItIsWritten) {
    // Units step by 1000, not 1024, so 2048 bytes read "2.0 kB". The text repeats the figures as
    // reported, even 3.0 kB of 1.0 kB, while the fraction is held at 1 there and is 0 for a total
    // of 0, where a division would have no usable result.
    const struct {
        // With the kind of work left out the text says "Adding". The Checking case passes an empty
        // name, since its text names no file.
        WorkProgress progress;
        const char* text;
        double fraction;
    } cases[] = {
        {{"Our Story.zip", std::nullopt}, "Adding Our Story.zip", 0},
        {{"Our Story.zip", CopyProgress{640000000, 1500000000}},
         "Adding Our Story.zip: 640.0 MB of 1.5 GB",
         640.0 / 1500},
        {{"3 files", CopyProgress{0, 2048}}, "Adding 3 files: 0 bytes of 2.0 kB", 0},
        {{"a.zip", CopyProgress{3000, 1000}}, "Adding a.zip: 3.0 kB of 1.0 kB", 1},
        {{"a.zip", CopyProgress{5, 0}}, "Adding a.zip: 5 bytes of 0 bytes", 0},
        {{"", CopyProgress{500000000, 1100000000}, WorkProgress::Work::Checking},
         "Checking your keepsakes: 500.0 MB of 1.1 GB",
         5.0 / 11},
        {{"Our Story", std::nullopt, WorkProgress::Work::Saving}, "Saving a copy of Our Story", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workProgressText(c.progress), c.text);
        // The optional must hold a value before it is dereferenced, so the fraction listed beside
        // std::nullopt is never compared.
        if (c.progress.copied) {
            // The two sides are divided from different numbers, 640000000 / 1500000000 against
            // 640.0 / 1500, so the comparison allows for rounding in the last digits.
            EXPECT_DOUBLE_EQ(copiedFraction(*c.progress.copied), c.fraction);
        }
    }
}

// Keepsake folders that cannot be read apart from folders that hold no keepsake, each named,
// and only a few of many.
TEST(UnreadableFoldersText, NamesKeepsakeFoldersApartFromOtherFolders) {
    // Six names are cut to the first three and a count of the rest, 6 - 3 = 3, while the four
    // folders in the case with both lists are still named in full.
    const std::vector<std::string> many{"a", "b", "c", "d", "e", "f"};
    // The first list holds keepsake folders that could not be read, the second folders without a
    // keepsake. Each list that is not empty gives its own line, singular or plural by its own
    // length, and a newline joins the two. With both empty the text is empty too.
    const struct {
        UnreadableFolders folders;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{{"0a1b"}, {}},
         "A keepsake folder in your library could not be read: \u201c0a1b\u201d. It is left as it "
         "is."},
        {{{}, {"My photos"}},
         "A folder in your library holds no keepsake: \u201cMy photos\u201d. It is left as it is."},
        {{{"0a1b", "2c3d"}, {"My photos", "empty", "old", "x"}},
         "Keepsake folders in your library could not be read: \u201c0a1b\u201d and "
         "\u201c2c3d\u201d. They are left as they are.\n"
         "Folders in your library hold no keepsake: \u201cMy photos\u201d, \u201cempty\u201d, "
         "\u201cold\u201d and \u201cx\u201d. They are left as they are."},
        {{many, {}},
         "Keepsake folders in your library could not be read: \u201ca\u201d, \u201cb\u201d, "
         "\u201cc\u201d and 3 more. They are left as they are."},
    };
    for (const auto& c : cases) EXPECT_EQ(unreadableFoldersText(c.folders), c.text);
}

TEST(Counted, TakesTheSingularForOneOnly) {
    // Zero takes the plural, and so does 11, which would go wrong if only the last digit were
    // looked at.
    EXPECT_EQ(counted(0, "file", "files"), "0 files");
    EXPECT_EQ(counted(1, "file", "files"), "1 file");
    EXPECT_EQ(counted(2, "file", "files"), "2 files");
    EXPECT_EQ(counted(11, "file", "files"), "11 files");
}

}  // namespace
}  // namespace quorvane
