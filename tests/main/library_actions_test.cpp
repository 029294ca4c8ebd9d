/*
 * Exercises LibraryActions and the plain functions around it without a window. A fake of the
 * dialogs keeps each callback, and the test calls it later as the user's answer; LibraryState
 * holds the flags, message, pending files and packages that both sides read. Files are real and
 * live in a temporary directory, and loads, imports and removals end on the main loop, so tests
 * turn the loop until _busy falls. An import needs a finished load and a fresh tick, because
 * starting one takes the tick away.
 */
#include "main/library_actions.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "common/failures.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

using test::writeFile;

// Written as the master file of the refused downloads as well as the accepted ones, so that a
// refusal there comes from the page's absent script and not from this file.
const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// Stands in for the screen: records what the actions asked for and lets the test answer.
class FakeDialogs : public LibraryDialogs {
public:
    // Returns without calling done, so the import stays busy until the test calls pickDone, as it
    // would with a real picker left open.
    void pickFiles(std::function<void(PickedFiles)> done) override {
        ++picks;
        pickDone = std::move(done);
    }
    void chooseDocument(const std::vector<std::string>& documents,
                        std::function<void(std::optional<std::string>)> done) override {
        // Set here and nowhere else, so an empty optional later proves that no choice was asked
        // for.
        offered = documents;
        chooseDone = std::move(done);
    }
    void confirmRemoval(const std::string& question, std::function<void(bool)> done) override {
        asked = question;
        confirmDone = std::move(done);
    }
    void play(std::shared_ptr<const KeepsakePackage> package, const std::string& document,
              std::function<void()>) override {
        // Thrown before anything is recorded, so played lists just the documents that did start.
        if (playFails) throw PlatformFailure("The player could not start.");
        played.emplace_back(std::move(package), document);
    }

    int picks = 0;
    // The callbacks stay here after use, so a test may answer late or copy one out and call it
    // when the actions have gone.
    std::function<void(PickedFiles)> pickDone;
    std::optional<std::vector<std::string>> offered;
    std::function<void(std::optional<std::string>)> chooseDone;
    std::optional<std::string> asked;
    std::function<void(bool)> confirmDone;
    // Read from a plain flag, so a test can close the window between the start of an import and
    // its end.
    bool inSight() const override { return windowShown; }

    bool playFails = false;
    bool windowShown = true;
    std::vector<std::pair<std::shared_ptr<const KeepsakePackage>, std::string>> played;
};

// Members are destroyed in reverse order of declaration: the actions and the state go first, then
// the dialogs they call and the directory they write to. Keep dir and dialogs above state and
// actions.
class LibraryActionsTest : public testing::Test {
protected:
    void SetUp() override {
        // The state gets a function for the support directory rather than a path; the library then
        // lies in its "keepsakes" folder, which is what root() returns.
        state = LibraryState::create([this] { return dir / "support"; });
        // Counts the state's change notices, so a test can show that an action gave none.
        state->onChanged = [this] { ++redraws; };
        actions = LibraryActions::create(state, dialogs);
    }

    // Loads the library as the screen does at start.
    void load() {
        state->_load();
        // The load ends on a turn of the main loop, so a test that went on without waiting would
        // still find the state busy and without a library root.
        test::runLoopUntil([this] { return !state->_busy; });
        ASSERT_TRUE(state->_libraryRoot) << state->_message.value_or("");
    }

    // A stored keepsake with these documents, written straight into the library.
    std::shared_ptr<const KeepsakePackage> stored(const std::string& id,
                                                  const std::vector<std::string>& documents) {
        // Builds the inside of a JSON array: a.html and b.html become "a.html","b.html". Names and
        // the id are not escaped, so they must hold no quote or backslash.
        std::string list;
        for (const auto& document : documents) {
            list += (list.empty() ? "\"" : ",\"") + document + "\"";
            writeFile(root() / id / "content" / document, "<html></html>");
        }
        writeFile(root() / id / "package.json",
                  R"({"title":")" + id + R"(","documents":[)" + list + "]}");
        // The state is not told of this package and learns of it by a later load, so call stored()
        // before load() when the library should list it. Tests that need the listed object take it
        // from state->_packages.
        return KeepsakePackage::read(root() / id);
    }

    // Separate files of a download that the import accepts, as the picker hands them over.
    std::vector<PickedFile> download(const std::vector<std::string>& pages) {
        std::vector<PickedFile> picked;
        // Writes the file and lists it under the same name with its full path. A second download
        // reuses the folder and overwrites files of the same name.
        auto add = [&](const std::string& name, const std::string& contents) {
            writeFile(dir / "Downloads" / name, contents);
            picked.push_back({name, (dir / "Downloads" / name).string()});
        };
        for (const auto& page : pages) add(page, "<p>" + page + "</p>");
        // Comes last, so front() of the result is the first page, which later tests rely on. One
        // page therefore gives two picked files, hence texts such as "Ready to add: 2 files".
        add("keepsake.plumexgift", masterFile);
        return picked;
    }

    // Sets the tick directly, as no check box exists here. Each attempt needs its own call, since
    // an import that starts clears the flag.
    void tickAndImport() {
        state->_termsAccepted = true;
        actions->_import();
    }

    std::filesystem::path root() const { return dir / "support" / "keepsakes"; }

    test::TemporaryDirectory dir;
    FakeDialogs dialogs;
    std::shared_ptr<LibraryState> state;
    std::shared_ptr<LibraryActions> actions;
    int redraws = 0;
};

TEST(LibraryControls, FollowTheEnableTableInEveryState) {
    // Import needs three things together: no work running, a library root and the tick. The case
    // "failed, tick" has the tick but no root, so import stays off while the box and the rows stay
    // on.
    struct Case {
        const char* name;
        bool busy;
        bool root;
        bool ticked;
        bool message;
        bool pending;
        LibraryControls expected;
    };
    // acknowledgement, import, rows, progress, message, pending
    const Case cases[] = {
        {"loading", true, false, false, false, false, {false, false, false, true, false, false}},
        {"unticked", false, true, false, false, false, {true, false, true, false, false, false}},
        {"ticked", false, true, true, false, false, {true, true, true, false, false, false}},
        {"importing", true, true, false, false, false, {false, false, false, true, false, false}},
        {"load failed", false, false, false, true, false, {true, false, true, false, true, false}},
        {"failed, tick", false, false, true, true, false, {true, false, true, false, true, false}},
        {"pending", false, true, false, false, true, {true, false, true, false, false, true}},
        {"pending, busy", true, true, false, false, true, {false, false, false, true, false, true}},
    };
    for (const Case& c : cases) {
        // The load is never run on this state; the flags are set by hand, so each case shows one
        // fixed combination and needs no main loop.
        auto state = LibraryState::create([] { return std::nullopt; });
        state->_busy = c.busy;
        if (c.root) state->_libraryRoot = "/library";
        state->_termsAccepted = c.ticked;
        if (c.message) state->_message = "Unable to get application support directory";
        // One waiting file is enough to show the pending block, and in the busy case it stays
        // shown while the box, import and rows are off.
        if (c.pending) state->_pending = {{"Our Story.zip", "/d/Our Story.zip"}};
        LibraryControls controls = libraryControls(*state);
        EXPECT_EQ(controls.acknowledgementEnabled, c.expected.acknowledgementEnabled) << c.name;
        EXPECT_EQ(controls.importEnabled, c.expected.importEnabled) << c.name;
        EXPECT_EQ(controls.rowsEnabled, c.expected.rowsEnabled) << c.name;
        EXPECT_EQ(controls.progressShown, c.expected.progressShown) << c.name;
        EXPECT_EQ(controls.messageShown, c.expected.messageShown) << c.name;
        EXPECT_EQ(controls.pendingShown, c.expected.pendingShown) << c.name;
    }
}

TEST(LibraryRows, NameDocumentsWithoutFoldersAndTheirLastExtension) {
    // The folder goes first, then the last extension: "a/b/clip.final.MP4" gives "clip.final". A
    // dot that begins the name starts no extension, so ".hidden" and "deep/.html" keep their whole
    // file name.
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

TEST(LibraryRows, OneRowPerDocumentGroupedByKeepsake) {
    auto first =
        std::make_shared<const KeepsakePackage>("/l/a", "a", std::vector<std::string>{"one.html"});
    // A keepsake without documents sits between two others, to show that it adds no row and does
    // not disturb the order around it.
    auto empty = std::make_shared<const KeepsakePackage>("/l/b", "b", std::vector<std::string>{});
    auto second = std::make_shared<const KeepsakePackage>(
        "/l/c", "c", std::vector<std::string>{"x/Two.htm", "three.jpg", "four.mp3"});
    std::vector<LibraryRow> rows = libraryRows({first, empty, second});
    // One row from the first, none from the empty one and three from the last make four.
    ASSERT_EQ(rows.size(), 4u);
    const std::tuple<const KeepsakePackage*, const char*, const char*> expected[] = {
        {first.get(), "one.html", "one"},
        {second.get(), "x/Two.htm", "Two"},
        {second.get(), "three.jpg", "three"},
        {second.get(), "four.mp3", "four"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Compares addresses: a row must point at the very package it was given, not at a copy of
        // it.
        EXPECT_EQ(rows[i].package.get(), std::get<0>(expected[i]));
        EXPECT_EQ(rows[i].document, std::get<1>(expected[i]));
        EXPECT_EQ(rows[i].title, std::get<2>(expected[i]));
    }
    EXPECT_TRUE(libraryRows({empty}).empty());
}

TEST(LibraryRows, SecondLineNamesTheKeepsakeWhenTheDocumentNameDiffers) {
    // The second line leaves out the keepsake's title when it equals the document's name exactly.
    // "folder/Our Story.html" is named "Our Story" and matches; "our story" differs by case and is
    // therefore shown. An empty title adds neither text nor separator.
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
        std::vector<LibraryRow> rows = libraryRows({package});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].subtitle, c.subtitle) << c.keepsake << " / " << c.document;
    }
}

TEST(LibraryRows, TextsOfTheBadgeAndTheConfirmation) {
    EXPECT_EQ(savedKeepsakesTooltip(1), "1 saved keepsakes");
    EXPECT_EQ(savedKeepsakesTooltip(4), "4 saved keepsakes");
    // The question uses the row's name for the document: "photos/Our Story.html" loses its folder
    // and its extension.
    EXPECT_EQ(removalQuestion("photos/Our Story.html"),
              "Remove \u201cOur Story\u201d from this Reader? Other keepsakes and your original "
              "download will remain.");
}

TEST_F(LibraryActionsTest, ImportStartsOnlyWhenReadyAndTicked) {
    actions->_import();  // still loading
    load();
    actions->_import();  // not ticked
    EXPECT_EQ(dialogs.picks, 0);

    // The library is loaded and the tick is set here, so the busy flag alone has to stop the
    // import.
    state->_busy = true;
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 0);
    // An attempt that did not start must leave the tick in place; it is spent by one that does.
    EXPECT_TRUE(state->_termsAccepted);
}

TEST_F(LibraryActionsTest, CancelledPickerLeavesTheBoxUntickedAndNoMessage) {
    load();
    // Put there to show that the old message goes as soon as a new attempt starts, before the
    // picker is answered.
    state->_message = "An earlier failure";
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 1);
    EXPECT_TRUE(state->_busy);
    EXPECT_FALSE(state->_termsAccepted);
    EXPECT_FALSE(state->_message);

    // nullopt is the cancelled picker. Busy ends inside the callback, so no turn of the main loop
    // is needed before the checks.
    dialogs.pickDone(std::nullopt);
    EXPECT_FALSE(state->_busy);
    EXPECT_FALSE(state->_termsAccepted);
    EXPECT_FALSE(state->_message);
    EXPECT_TRUE(state->_packages.empty());
    EXPECT_TRUE(dialogs.played.empty());
}

TEST_F(LibraryActionsTest, AFileNotOnThisDeviceIsRefusedBeforeImporting) {
    load();
    tickAndImport();
    std::vector<PickedFile> picked = download({"index.html"});
    // One file without a local path refuses the whole selection, though the page and the master
    // file beside it would import.
    picked.push_back({"cloud.jpg", std::nullopt});
    dialogs.pickDone(picked);

    // Checked without turning the loop: the refusal is made in the picker's callback, and nothing
    // has reached the library folder.
    EXPECT_EQ(state->_message, "Download these files to this device first.");
    EXPECT_FALSE(state->_busy);
    EXPECT_TRUE(state->_packages.empty());
    EXPECT_TRUE(test::listNames(root()).empty());
}

TEST_F(LibraryActionsTest, RefusedImportShowsItsMessageAndChangesNothing) {
    load();
    tickAndImport();
    // The page asks for a script that is not among the picked files, and the message has to name
    // it by the path the page uses.
    writeFile(dir / "Downloads" / "index.html", "<script src='js/player.js'></script>");
    writeFile(dir / "Downloads" / "keepsake.plumex", masterFile);
    dialogs.pickDone(std::vector<PickedFile>{
        {"index.html", (dir / "Downloads" / "index.html").string()},
        {"keepsake.plumex", (dir / "Downloads" / "keepsake.plumex").string()}});
    test::runLoopUntil([this] { return !state->_busy; });

    EXPECT_EQ(state->_message,
              "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, "
              "or select the HTML and this file together. Your saved keepsakes are unchanged.");
    EXPECT_FALSE(state->_termsAccepted);
    EXPECT_TRUE(state->_packages.empty());
    EXPECT_TRUE(dialogs.played.empty());
}

TEST_F(LibraryActionsTest, ImportedKeepsakeIsAppendedAndItsOnlyDocumentPlays) {
    // Stored before the load, so the list holds one keepsake and the import has something to be
    // appended to.
    auto earlier = stored("a", {"story.html"});
    load();
    tickAndImport();
    dialogs.pickDone(download({"index.html"}));
    test::runLoopUntil([this] { return !state->_busy; });

    ASSERT_EQ(state->_packages.size(), 2u);
    // Compared by directory, because earlier was read by the test itself and is not the object the
    // load put in the list.
    EXPECT_EQ(state->_packages.front()->directory(), earlier->directory());
    auto added = state->_packages.back();
    EXPECT_EQ(added->documents(), std::vector<std::string>{"index.html"});
    EXPECT_FALSE(state->_message);
    EXPECT_FALSE(state->_termsAccepted);
    ASSERT_EQ(dialogs.played.size(), 1u);
    // The played package is the listed object itself, so playback and the list share one record.
    EXPECT_EQ(dialogs.played[0].first, added);
    EXPECT_EQ(dialogs.played[0].second, "index.html");
    EXPECT_FALSE(dialogs.offered);
}

// The window closed while the import ran: the keepsake is added, and nothing appears.
TEST_F(LibraryActionsTest, ImportEndingAfterTheWindowClosedAddsTheKeepsakeAndOpensNothing) {
    load();
    // One document would be played at once and two would bring up the chooser, so the two passes
    // cover both things that could appear.
    for (auto documents : {std::vector<std::string>{"index.html"},
                           std::vector<std::string>{"b.html", "a.html"}}) {
        // Shown again for each pass: the window is in sight when the import starts and gone before
        // its files arrive.
        dialogs.windowShown = true;
        tickAndImport();
        dialogs.windowShown = false;
        const std::size_t before = state->_packages.size();
        dialogs.pickDone(download(documents));
        // Waits for the list to grow instead of for busy to fall; the next check then shows that
        // busy has already ended when the wait sees the keepsake.
        test::runLoopUntil([&] { return state->_packages.size() == before + 1; });
        EXPECT_FALSE(state->_busy);
        EXPECT_FALSE(state->_message);
    }
    EXPECT_TRUE(dialogs.played.empty());
    EXPECT_FALSE(dialogs.offered);
}

TEST_F(LibraryActionsTest, ImportOfSeveralDocumentsAsksWhichOneAndMayPlayNone) {
    load();
    tickAndImport();
    dialogs.pickDone(download({"b.html", "a.html"}));
    // The wait is for the question itself, which comes once the import has finished.
    test::runLoopUntil([this] { return dialogs.offered.has_value(); });

    // Picked as b, a but offered as a, b, so the order of the documents does not follow the order
    // of picking.
    EXPECT_EQ(*dialogs.offered, (std::vector<std::string>{"a.html", "b.html"}));
    // nullopt is the user declining to choose. The keepsake stays in the library, and just the
    // playback is dropped.
    dialogs.chooseDone(std::nullopt);
    EXPECT_TRUE(dialogs.played.empty());
    EXPECT_EQ(state->_packages.size(), 1u);
    EXPECT_FALSE(state->_busy);
}

TEST_F(LibraryActionsTest, NewKeepsakeStaysWhenItCannotBeOpened) {
    load();
    dialogs.playFails = true;
    tickAndImport();
    dialogs.pickDone(download({"index.html"}));
    // The start of the import clears the message, so the one this waits for comes from the failed
    // playback. Its text is the exception's own, unchanged.
    test::runLoopUntil([this] { return state->_message.has_value(); });

    EXPECT_EQ(state->_message, "The player could not start.");
    EXPECT_EQ(state->_packages.size(), 1u);
    EXPECT_FALSE(state->_busy);
}

TEST_F(LibraryActionsTest, NothingChangesOnceTheScreenHasGone) {
    load();
    tickAndImport();
    // Copied so that the answer can still arrive after the actions have been destroyed, as when a
    // picker outlives the screen.
    auto pickDone = dialogs.pickDone;
    actions.reset();
    pickDone(download({"index.html"}));
    // Nothing is expected to happen, so there is no condition to wait for. Fifty turns that do not
    // block give a wrongly started import a chance to show itself.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

    // Still busy, because the actions that would have cleared the flag are gone and the late
    // answer must not touch the state.
    EXPECT_TRUE(state->_busy);
    EXPECT_TRUE(state->_packages.empty());
    EXPECT_TRUE(test::listNames(root()).empty());
}

TEST_F(LibraryActionsTest, OpenPlaysTheGivenTheOnlyOrTheChosenDocument) {
    load();
    // Stored after the load, so the state does not list these two. Opening works from the package
    // it is handed and needs no entry in the list.
    auto one = stored("one", {"only.html"});
    auto three = stored("three", {"a.html", "b/c.html", "d.jpg"});

    // The three ways to a document: a named one plays even among several, the only one plays
    // without a question, and several without a name bring up the chooser.
    actions->_open(three, "d.jpg");
    actions->_open(one, std::nullopt);
    actions->_open(three, std::nullopt);
    ASSERT_TRUE(dialogs.offered);
    EXPECT_EQ(*dialogs.offered, three->documents());
    dialogs.chooseDone("b/c.html");

    ASSERT_EQ(dialogs.played.size(), 3u);
    EXPECT_EQ(dialogs.played[0], std::make_pair(three, std::string("d.jpg")));
    EXPECT_EQ(dialogs.played[1], std::make_pair(one, std::string("only.html")));
    EXPECT_EQ(dialogs.played[2], std::make_pair(three, std::string("b/c.html")));
    EXPECT_EQ(redraws, 1);  // only the load: opening changes no state
}

TEST_F(LibraryActionsTest, KeepChangesNothing) {
    stored("a", {"one.html", "two.html"});
    load();
    int redrawsBefore = redraws;
    // A copy of the list with the same shared pointers, so the comparison below holds just if
    // every entry is still the same object.
    PackageList before = state->_packages;
    actions->_remove(before.front(), "two.html");
    EXPECT_EQ(dialogs.asked, removalQuestion("two.html"));
    dialogs.confirmDone(false);

    EXPECT_FALSE(state->_busy);
    EXPECT_EQ(redraws, redrawsBefore);
    EXPECT_EQ(state->_packages, before);
    // Read again from disk, to show that the stored record was left alone as well as the list.
    EXPECT_EQ(KeepsakePackage::read(root() / "a")->documents().size(), 2u);
}

TEST_F(LibraryActionsTest, RemovingOneOfTwoDocumentsKeepsTheKeepsakeInPlace) {
    stored("a", {"x.html"});
    stored("b", {"one.html", "two.html"});
    stored("c", {"y.html"});
    load();
    PackageList before = state->_packages;
    // Found by title, so the test does not depend on the order in which the load lists the
    // folders.
    auto target = *std::find_if(before.begin(), before.end(),
                                [](const auto& package) { return package->title() == "b"; });
    // A removal that succeeds leaves an earlier message standing, unlike an import, which clears
    // it at the start.
    state->_message = "An earlier failure";
    actions->_remove(target, "one.html");
    dialogs.confirmDone(true);
    EXPECT_TRUE(state->_busy);
    test::runLoopUntil([this] { return !state->_busy; });

    ASSERT_EQ(state->_packages.size(), 3u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == target) {
            // The changed keepsake is replaced by a new object at the same index. The others must
            // be the same objects as before.
            EXPECT_NE(state->_packages[i], target);
            EXPECT_EQ(state->_packages[i]->documents(), std::vector<std::string>{"two.html"});
        } else {
            EXPECT_EQ(state->_packages[i], before[i]);
        }
    }
    EXPECT_EQ(state->_message, "An earlier failure");
}

TEST_F(LibraryActionsTest, RemovingTheLastDocumentDropsTheKeepsake) {
    auto keepsake = stored("a", {"only.html"});
    load();
    // The listed package is what gets removed; keepsake serves to find the folder afterwards.
    actions->_remove(state->_packages.front(), "only.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !state->_busy; });

    EXPECT_TRUE(state->_packages.empty());
    EXPECT_FALSE(std::filesystem::exists(keepsake->directory()));
    EXPECT_FALSE(state->_message);
}

TEST_F(LibraryActionsTest, FailedRemovalKeepsTheRecordAndShowsWhy) {
    stored("a", {"one.html", "two.html"});
    load();
    auto keepsake = state->_packages.front();
    // With its record deleted behind the state's back, the keepsake is still listed but the
    // removal has nothing to read or change, so it fails.
    std::filesystem::remove(root() / "a" / "package.json");
    actions->_remove(keepsake, "one.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !state->_busy; });

    ASSERT_TRUE(state->_message);
    EXPECT_NE(state->_message->find("package.json"), std::string::npos) << *state->_message;
    // The same object is still listed with both documents, so a failed removal changes nothing the
    // user sees but the message.
    EXPECT_EQ(state->_packages, PackageList{keepsake});
}

TEST(PendingDownload, NamesOneFileAndCountsSeveral) {
    // A single file is named; from two on the text gives the count and no names.
    const std::pair<std::vector<PickedFile>, const char*> cases[] = {
        {{{"Our Story.zip", "/d/Our Story.zip"}}, "Ready to add: Our Story.zip"},
        {{{"index.html", "/d/index.html"}, {"a.plumex", "/d/a.plumex"}}, "Ready to add: 2 files"},
        {{{"a", "/a"}, {"b", "/b"}, {"c", "/c"}}, "Ready to add: 3 files"},
    };
    for (const auto& [files, text] : cases) EXPECT_EQ(pendingDownloadText(files), text);
}

TEST_F(LibraryActionsTest, HandedOverFilesWaitForTheTickThenImportWithoutThePicker) {
    auto earlier = stored("a", {"story.html"});
    load();
    state->_message = "An earlier failure";
    // Handing over stores the files and clears the old message, but starts nothing without the
    // tick.
    actions->handOver(download({"index.html"}));
    EXPECT_EQ(state->_pending.size(), 2u);
    EXPECT_FALSE(state->_message);
    actions->_import();  // not ticked: handed-over files never skip the acknowledgement
    EXPECT_EQ(state->_pending.size(), 2u);
    EXPECT_FALSE(state->_busy);

    tickAndImport();
    EXPECT_TRUE(state->_busy);
    // The pending files are taken as the import starts, not when it ends, so the same files cannot
    // be imported twice.
    EXPECT_TRUE(state->_pending.empty());
    EXPECT_FALSE(state->_termsAccepted);
    test::runLoopUntil([this] { return !state->_busy; });

    EXPECT_EQ(dialogs.picks, 0);
    ASSERT_EQ(state->_packages.size(), 2u);
    auto added = state->_packages.back();
    EXPECT_NE(added, earlier);
    EXPECT_EQ(added->documents(), std::vector<std::string>{"index.html"});
    ASSERT_EQ(dialogs.played.size(), 1u);
    EXPECT_EQ(dialogs.played[0], std::make_pair(added, std::string("index.html")));
    EXPECT_FALSE(state->_message);
}

TEST_F(LibraryActionsTest, PendingFilesGoThroughTheSameChecksAndMessagesAsPickedOnes) {
    load();
    writeFile(dir / "Downloads" / "index.html", "<script src='js/player.js'></script>");
    writeFile(dir / "Downloads" / "keepsake.plumex", masterFile);
    const std::vector<PickedFile> incomplete{
        {"index.html", (dir / "Downloads" / "index.html").string()},
        {"keepsake.plumex", (dir / "Downloads" / "keepsake.plumex").string()}};

    // The same incomplete files go through the picker first. Its message is kept, and the
    // hand-over must then end with exactly that text.
    tickAndImport();
    dialogs.pickDone(incomplete);
    test::runLoopUntil([this] { return !state->_busy; });
    std::optional<std::string> picked = state->_message;
    ASSERT_TRUE(picked);

    actions->handOver(incomplete);
    tickAndImport();
    test::runLoopUntil([this] { return !state->_busy; });
    EXPECT_EQ(state->_message, picked);
    EXPECT_TRUE(state->_pending.empty());
    EXPECT_TRUE(state->_packages.empty());
    EXPECT_TRUE(test::listNames(root()).empty());
    // The one opening belongs to the first pass; the handed-over files did not open the picker.
    EXPECT_EQ(dialogs.picks, 1);
}

TEST_F(LibraryActionsTest, ADropImportsAtOnceOnlyWhenTheBoxIsTicked) {
    load();
    // Without the tick, a drop behaves like a hand-over and waits.
    actions->drop(download({"first.html"}));
    EXPECT_FALSE(state->_busy);
    EXPECT_EQ(pendingDownloadText(state->_pending), "Ready to add: 2 files");

    state->_termsAccepted = true;
    // With the tick set, the drop starts at once and takes the place of the files that were
    // waiting, so second.html is imported and first.html is not.
    actions->drop(download({"second.html"}));
    EXPECT_TRUE(state->_busy);
    EXPECT_FALSE(state->_termsAccepted);
    EXPECT_TRUE(state->_pending.empty());
    test::runLoopUntil([this] { return !state->_busy; });

    EXPECT_EQ(dialogs.picks, 0);
    ASSERT_EQ(state->_packages.size(), 1u);
    EXPECT_EQ(state->_packages.front()->documents(), std::vector<std::string>{"second.html"});
}

TEST_F(LibraryActionsTest, WhatIsNotALocalFileIsRefusedAndThePendingDownloadStays) {
    load();
    std::vector<PickedFile> waiting = download({"index.html"});
    actions->handOver(waiting);
    // Two good local files and one web address: a single entry without a local path must refuse
    // the whole set.
    std::vector<PickedFile> remote = download({"other.html"});
    remote.push_back({"https://example.com/story.zip", std::nullopt});

    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"text", [this] { actions->refuseDrop(); }},
        {"dropped web address", [&] { actions->drop(remote); }},
        {"handed-over web address", [&] { actions->handOver(remote); }},
    };
    for (const auto& [name, refuse] : refusals) {
        // The message is cleared and the tick set again for each case, so every refusal has to
        // write its own message and leave the tick alone.
        state->_message.reset();
        state->_termsAccepted = true;
        refuse();
        ASSERT_TRUE(state->_message) << name;
        EXPECT_NE(state->_message->find("Only files on this device can be added"),
                  std::string::npos)
            << name;
        EXPECT_EQ(state->_pending.size(), waiting.size()) << name;
        // The refused sets begin with another page or with nothing, so the first path shows that
        // the waiting files were not replaced.
        EXPECT_EQ(state->_pending.front().localPath, waiting.front().localPath) << name;
        EXPECT_FALSE(state->_busy) << name;
        EXPECT_TRUE(state->_termsAccepted) << name;
    }
    EXPECT_TRUE(state->_packages.empty());
}

TEST_F(LibraryActionsTest, FilesHandedOverWhileBusyWaitAndANewHandOverReplacesThem) {
    load();
    tickAndImport();  // the picker is open: busy
    actions->handOver(download({"first.html"}));
    actions->drop(download({"second.html"}));
    EXPECT_TRUE(state->_busy);
    ASSERT_EQ(state->_pending.size(), 2u);
    // The later drop replaced the earlier hand-over; the two were not added together.
    EXPECT_EQ(state->_pending.front().name, "second.html");

    // The picker's answer belongs to the import already running and does not touch the files that
    // wait.
    dialogs.pickDone(download({"picked.html"}));
    test::runLoopUntil([this] { return !state->_busy; });
    ASSERT_EQ(state->_packages.size(), 1u);
    EXPECT_EQ(state->_packages.front()->documents(), std::vector<std::string>{"picked.html"});
    EXPECT_EQ(state->_pending.size(), 2u);  // still waiting, for a fresh tick

    actions->clearPending();
    EXPECT_TRUE(state->_pending.empty());
    EXPECT_FALSE(libraryControls(*state).pendingShown);
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 2);  // nothing pending: the picker again
}

}  // namespace
}  // namespace quorvane
