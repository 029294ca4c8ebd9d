/*
 * Drives the library model through its operations with a fake screen, a temporary support folder
 * and the real main loop, and checks the state a screen would draw. FakeDialogs holds on to the
 * callback of a question until the test answers it, and the results of background work arrive
 * while the loop is turned. A typical test therefore stores files, loads, ticks the terms, acts,
 * answers, waits for the model to be idle and then compares packages, message, pending downloads
 * and moves. One fixture looks at loading by itself, the other at what follows it.
 */
#include "library/library_model.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "common/failures.h"
#include "import/import_package.h"
#include "keepsake/keepsake_export.h"
#include "keepsake/library_leftovers.h"
#include "library/library_texts.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

using test::writeFile;

// Written into both the .plumex and the .plumexgift files that go with the pages in these tests.
const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// Stands in for the screen: records what the actions asked for and lets the test answer.
class FakeDialogs : public LibraryDialogs {
public:
    // The callback is stored and not called, so the model stays in its waiting state until the
    // test answers. A later question of the same kind overwrites the callback of the one before.
    void pickFiles(std::function<void(PickedFiles)> done) override {
        ++picks;
        pickDone = std::move(done);
    }
    void chooseDocument(const std::vector<std::string>& documents,
                        std::function<void(std::optional<std::string>)> done) override {
        offered = documents;
        chooseDone = std::move(done);
    }
    void confirmRemoval(const std::string& question, std::function<void(bool)> done) override {
        asked = question;
        confirmDone = std::move(done);
    }
    void chooseCopyLocation(
        const std::string& suggestedName,
        std::function<void(std::optional<std::filesystem::path>)> done) override {
        suggested = suggestedName;
        saveDone = std::move(done);
    }
    void play(std::shared_ptr<const KeepsakePackage> package, const std::string& document,
              std::function<void()>) override {
        // Thrown before anything is recorded, so a failed start leaves no entry in played.
        if (playFails) throw PlatformFailure("The player could not start.");
        played.emplace_back(std::move(package), document);
    }

    int picks = 0;
    std::function<void(PickedFiles)> pickDone;
    // Empty means the question was not asked. Nothing here clears it after an answer, so a test
    // that needs to see whether a second question comes must reset it or replace the whole object.
    std::optional<std::vector<std::string>> offered;
    std::function<void(std::optional<std::string>)> chooseDone;
    std::optional<std::string> asked;
    std::function<void(bool)> confirmDone;
    std::optional<std::string> suggested;
    std::function<void(std::optional<std::filesystem::path>)> saveDone;
    bool inSight() const override { return windowShown; }

    bool playFails = false;
    // Set to false by a test to play the part of a closed window; the model learns of it through
    // inSight().
    bool windowShown = true;
    // Holds the shared pointers themselves, so a test can compare which package object was played
    // and not just its contents.
    std::vector<std::pair<std::shared_ptr<const KeepsakePackage>, std::string>> played;
};

class LibraryModelTest : public testing::Test {
protected:
    // Creates the model without loading it, which leaves time to write keepsakes into the library
    // first. Until load() has run its course the model counts as busy. The handler counts every
    // change, but records a move only when the list of keepsakes changed.
    void SetUp() override {
        model = LibraryModel::create([this] { return dir / "support"; }, dialogs);
        model->setChangeHandler([this](std::optional<KeepsakesMoved> moved) {
            ++redraws;
            if (moved) this->moved.push_back(*moved);
        });
    }

    // Loads the library as the screen does at start.
    void load() {
        model->load();
        test::runLoopUntil([this] { return !model->busy(); });
        // A failed ASSERT in a helper returns from the helper and not from the test, so the
        // message is printed here, where the cause is known.
        ASSERT_TRUE(model->libraryRoot()) << model->message().value_or("");
    }

    // A stored keepsake with these documents, written straight into the library.
    std::shared_ptr<const KeepsakePackage> stored(const std::string& id,
                                                  const std::vector<std::string>& documents) {
        // Builds the inside of the JSON array: a.html and b.html become "a.html","b.html" with
        // their quotation marks. Names are not escaped.
        std::string list;
        for (const auto& document : documents) {
            list += (list.empty() ? "\"" : ",\"") + document + "\"";
            writeFile(root() / id / "content" / document, "<html></html>");
        }
        // No version and no content checks are written. The keepsake still loads, and a later
        // check can say no more of it than that it is unchecked.
        writeFile(root() / id / "package.json",
                  R"({"title":")" + id + R"(","documents":[)" + list + "]}");
        // This is an object of its own, read from disk apart from the one the model loads. Tests
        // compare the two by directory, because their pointers differ.
        return KeepsakePackage::read(root() / id);
    }

    // Separate files of a download that the import accepts, as the picker hands them over.
    // Each download in a folder of its own, named by its pages: one written while another is
    // being added must not rewrite the Master/Gift file that one is reading.
    std::vector<PickedFile> download(const std::vector<std::string>& pages) {
        // The pages b.html and a.html, in that order, give the folder "b.html+a.html".
        std::string folderName;
        for (const auto& page : pages) folderName += (folderName.empty() ? "" : "+") + page;
        const std::filesystem::path folder = dir / "Downloads" / folderName;
        std::vector<PickedFile> picked;
        auto add = [&](const std::string& name, const std::string& contents) {
            // A file already there is left as it is, so asking for the same pages twice gives the
            // same paths without touching files an import may be reading.
            if (!std::filesystem::exists(folder / name)) writeFile(folder / name, contents);
            picked.push_back({name, (folder / name).string()});
        };
        for (const auto& page : pages) add(page, "<p>" + page + "</p>");
        // Added last, so the first file of a download is its first page; tests tell pending
        // downloads apart by that name.
        add("keepsake.plumexgift", masterFile);
        return picked;
    }

    // A failure's message, left by a refused drop.
    std::string earlierFailure() {
        // A refused drop leaves a message without starting any work, so the model is as ready
        // afterwards as before.
        model->refuseDrop();
        return model->message().value_or("");
    }

    // Starting an import unticks the box, so each attempt needs a tick of its own. While the model
    // is busy the tick does not take hold either.
    void tickAndImport() {
        model->setTermsAccepted(true);
        model->importDownloads();
    }

    std::filesystem::path root() const { return dir / "support" / "keepsakes"; }

    // Members are destroyed in reverse order, so the fixture lets go of the model before the
    // dialogs and the folder it works with.
    test::TemporaryDirectory dir;
    FakeDialogs dialogs;
    std::shared_ptr<LibraryModel> model;
    int redraws = 0;
    // How each change moved the list of keepsakes, when it did.
    std::vector<KeepsakesMoved> moved;
};

// Every state is reached through the model's own operations.
TEST_F(LibraryModelTest, ControlsFollowTheEnableTableInEveryState) {
    // Swaps in a model whose support directory cannot be found. Its load ends with a message and
    // without a library root.
    auto loadFails = [this] {
        model = LibraryModel::create([] { return std::nullopt; }, dialogs);
        model->load();
        test::runLoopUntil([this] { return !model->busy(); });
    };
    // reach brings a fresh model into the state; expected is filled by position, in the order of
    // the list below.
    struct Case {
        const char* name;
        std::function<void()> reach;
        LibraryControls expected;
    };
    // acknowledgement, import, rows (open), row changes (save, remove), progress, message,
    // pending, stop shown, stop enabled, check
    const Case cases[] = {
        {"loading", [] {}, {false, false, false, false, true, false, false, false, false, false}},
        {"unticked",
         [this] { load(); },
         {true, false, true, true, false, false, false, false, false, false}},
        {"ticked",
         [this] {
             load();
             model->setTermsAccepted(true);
         },
         {true, true, true, true, false, false, false, false, false, false}},
        {"picking",
         [this] {
             load();
             // Nothing is pending, so the picker opens and its unanswered callback keeps the model
             // busy. There is no work to stop yet, which is why the stop button is not shown.
             tickAndImport();
         },
         {false, false, false, false, true, false, false, false, false, false}},
        {"importing",
         [this] {
             load();
             // With files already pending the import starts at once, without the picker, and can
             // be stopped.
             model->handOver(download({"index.html"}));
             tickAndImport();
         },
         {false, false, false, false, true, false, false, true, true, false}},
        {"stopping",
         [this] {
             load();
             model->handOver(download({"index.html"}));
             tickAndImport();
             // Stopping is a request. Until the loop delivers the end of the import, the button
             // stays shown but disabled and the progress remains.
             model->stopWork();
         },
         {false, false, false, false, true, false, false, true, false, false}},
        {"load failed",
         loadFails,
         {true, false, true, true, false, true, false, false, false, false}},
        {"failed, tick",
         [&] {
             loadFails();
             // The tick alone does not enable the import: without a library root there is nowhere
             // to add a keepsake.
             model->setTermsAccepted(true);
         },
         {true, false, true, true, false, true, false, false, false, false}},
        {"pending",
         [this] {
             load();
             model->handOver(download({"index.html"}));
         },
         // The library holds the keepsake the "importing" case added.
         {true, false, true, true, false, false, true, false, false, true}},
        {"pending, busy",
         [this] {
             load();
             tickAndImport();
             // The picker is still open, so these files join the pending ones while the progress
             // stays shown.
             model->handOver(download({"index.html"}));
         },
         {false, false, false, false, true, false, true, false, false, false}},
        // Last: the keepsake stays in the library for the cases after it.
        {"with keepsakes",
         [this] {
             stored("a", {"index.html"});
             load();
         },
         {true, false, true, true, false, false, false, false, false, true}},
        {"checking",
         [this] {
             stored("a", {"index.html"});
             load();
             model->checkKeepsakes();
         },
         // Beside playback: rows open, the library's changes wait.
         {true, false, true, false, true, false, false, true, true, false}},
        {"checking, ticked",
         [this] {
             stored("a", {"index.html"});
             load();
             // The box can be ticked during a check, but the import stays disabled until the check
             // ends.
             model->setTermsAccepted(true);
             model->checkKeepsakes();
         },
         {true, false, true, false, true, false, false, true, true, false}},
    };
    for (const Case& c : cases) {
        // The model is new for each case, while the folder and the dialogs are shared. What one
        // case stores or imports is therefore in the library of those after it, and the order of
        // the table matters.
        model = LibraryModel::create([this] { return dir / "support"; }, dialogs);
        c.reach();
        LibraryControls controls = model->controls();
        EXPECT_EQ(controls.acknowledgementEnabled, c.expected.acknowledgementEnabled) << c.name;
        EXPECT_EQ(controls.importEnabled, c.expected.importEnabled) << c.name;
        EXPECT_EQ(controls.rowsEnabled, c.expected.rowsEnabled) << c.name;
        EXPECT_EQ(controls.rowChangesEnabled, c.expected.rowChangesEnabled) << c.name;
        EXPECT_EQ(controls.progressShown, c.expected.progressShown) << c.name;
        EXPECT_EQ(controls.messageShown, c.expected.messageShown) << c.name;
        EXPECT_EQ(controls.pendingShown, c.expected.pendingShown) << c.name;
        EXPECT_EQ(controls.stopShown, c.expected.stopShown) << c.name;
        EXPECT_EQ(controls.stopEnabled, c.expected.stopEnabled) << c.name;
        EXPECT_EQ(controls.checkEnabled, c.expected.checkEnabled) << c.name;
        // No import is left running into the next case.
        if (controls.stopShown) test::runLoopUntil([this] { return !model->workProgress(); });
    }
}

// The model after its load has run on the loop: one change, and the model ready or failed.
class LibraryModelLoad : public testing::Test {
protected:
    std::shared_ptr<LibraryModel> load(LibraryModel::SupportDirectory supportDirectory) {
        auto model = LibraryModel::create(std::move(supportDirectory), dialogs);
        // A local that the handler captures by reference; the handler must be taken off again
        // before this function returns.
        int changes = 0;
        model->setChangeHandler([&changes](std::optional<KeepsakesMoved>) { ++changes; });
        EXPECT_TRUE(model->busy());
        model->load();
        // Waits for the first change rather than for the model to be idle, so the two checks after
        // it show that loading ends in a single change and that the model is ready by then.
        test::runLoopUntil([&] { return changes > 0; });
        EXPECT_EQ(changes, 1);
        EXPECT_FALSE(model->busy());
        // The model outlives this call. Left in place, the handler would write to a counter that
        // no longer exists.
        model->setChangeHandler(nullptr);
        return model;
    }

    void storeKeepsake(const std::string& id, const std::string& documents) {
        writeFile(root / id / "package.json",
                  R"({"version":1,"title":")" + id + R"(","documents":[)" + documents + "]}");
        writeFile(root / id / "content" / "index.html", "<html>");
    }

    test::TemporaryDirectory support;
    std::filesystem::path root = support / "keepsakes";
    FakeDialogs dialogs;
};

TEST_F(LibraryModelLoad, FirstStartIsReadyWithAnEmptyLibrary) {
    auto model = load([this] { return support.path(); });
    EXPECT_EQ(model->libraryRoot(), root);
    EXPECT_TRUE(model->packages().empty());
    EXPECT_FALSE(model->message().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(root));
}

TEST_F(LibraryModelLoad, ReadyHoldsEveryStoredKeepsake) {
    storeKeepsake("one", R"("index.html","b.html")");
    storeKeepsake("two", R"("index.html")");
    auto model = load([this] { return support.path(); });
    // Only the number is compared, since the order follows the directory listing and is not fixed.
    ASSERT_EQ(model->packages().size(), 2u);
    EXPECT_EQ(model->libraryRoot(), root);
}

TEST_F(LibraryModelLoad, SweepsWhatInterruptedRemovalsAndSavesLeft) {
    namespace fs = std::filesystem;
    storeKeepsake("one", R"("index.html")");
    writeFile(root / ".removed-0a1b" / "content" / "index.html", "<html>");
    // Left by a run before this one.
    const auto before = processStart() - std::chrono::minutes(1);
    for (const char* leftover : {".package-0c.json", "reader-bookmarks.json.pending"}) {
        writeFile(root / "one" / leftover, "{");
        // Writing the file gives it the present time, so the older date has to be set afterwards.
        fs::last_write_time(root / "one" / leftover, before);
    }
    auto model = load([this] { return support.path(); });
    ASSERT_EQ(model->packages().size(), 1u);
    // The sweep may go on after the model is ready, so its result is waited for. The keepsake's
    // own record and content must remain.
    test::runLoopUntil([&] {
        return !fs::exists(root / ".removed-0a1b") &&
               test::listNames(root / "one") == std::vector<std::string>{"content", "package.json"};
    });
}

TEST_F(LibraryModelLoad, ADamagedFolderHidesNothingAndTheSweepStillRuns) {
    storeKeepsake("good", R"("index.html")");
    writeFile(root / "bad" / "package.json", "{\"title\":");
    writeFile(root / ".removed-0a1b" / "content" / "index.html", "<html>");
    auto model = load([this] { return support.path(); });
    EXPECT_EQ(model->libraryRoot(), root);
    ASSERT_EQ(model->packages().size(), 1u);
    // The first list names damaged keepsakes, the second other folders. A broken package.json puts
    // "bad" in the first, and it causes no message.
    EXPECT_EQ(model->unreadableFolders(), (UnreadableFolders{{"bad"}, {}}));
    EXPECT_FALSE(model->message().has_value());
    test::runLoopUntil([&] { return !std::filesystem::exists(root / ".removed-0a1b"); });
    // Checked after the sweep has done its work, to show that it takes away the removed keepsake
    // but not the damaged one.
    EXPECT_TRUE(std::filesystem::exists(root / "bad" / "package.json"));
}

TEST_F(LibraryModelLoad, NoSupportDirectoryFails) {
    auto model = load([] { return std::nullopt; });
    EXPECT_EQ(model->message(), "Unable to get application support directory");
    EXPECT_FALSE(model->libraryRoot().has_value());
}

TEST_F(LibraryModelTest, ImportStartsOnlyWhenReadyAndTicked) {
    model->importDownloads();  // still loading
    load();
    model->importDownloads();  // not ticked
    EXPECT_EQ(dialogs.picks, 0);

    tickAndImport();  // the picker is open: busy
    // The second attempt finds the picker open: no other picker appears, and the box does not stay
    // ticked.
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 1);
    EXPECT_FALSE(model->termsAccepted());
}

TEST_F(LibraryModelTest, CancelledPickerLeavesTheBoxUntickedAndNoMessage) {
    load();
    // Leaves a message behind, so that its absence below shows that a new attempt clears it, even
    // before the picker is answered.
    earlierFailure();
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 1);
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->termsAccepted());
    EXPECT_FALSE(model->message());

    // No value stands for a dismissed picker. The model is idle again at once, without a turn of
    // the loop.
    dialogs.pickDone(std::nullopt);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->termsAccepted());
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(model->packages().empty());
    EXPECT_TRUE(dialogs.played.empty());
}

TEST_F(LibraryModelTest, AFileNotOnThisDeviceIsRefusedBeforeImporting) {
    load();
    tickAndImport();
    std::vector<PickedFile> picked = download({"index.html"});
    // A file with a name but no local path. One such file is enough to refuse the whole selection,
    // although the others would make a complete download.
    picked.push_back({"cloud.jpg", std::nullopt});
    dialogs.pickDone(picked);

    // Checked without turning the loop: the refusal comes before any background work starts.
    EXPECT_EQ(model->message(), "Download these files to this device first.");
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->packages().empty());
    EXPECT_TRUE(test::listNames(root()).empty());
}

TEST_F(LibraryModelTest, RefusedImportShowsItsMessageAndChangesNothing) {
    load();
    tickAndImport();
    // The page needs a script that is not among the picked files. The .plumex file is there, so
    // the script is the one thing the message has to name.
    writeFile(dir / "Downloads" / "index.html", "<script src='js/player.js'></script>");
    writeFile(dir / "Downloads" / "keepsake.plumex", masterFile);
    dialogs.pickDone(std::vector<PickedFile>{
        {"index.html", (dir / "Downloads" / "index.html").string()},
        {"keepsake.plumex", (dir / "Downloads" / "keepsake.plumex").string()}});
    test::runLoopUntil([this] { return !model->busy(); });

    EXPECT_EQ(model->message(),
              "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, "
              "or select the HTML and this file together. Your saved keepsakes are unchanged.");
    EXPECT_FALSE(model->termsAccepted());
    EXPECT_TRUE(model->packages().empty());
    EXPECT_TRUE(dialogs.played.empty());
}

TEST_F(LibraryModelTest, ImportedKeepsakeIsAppendedAndItsOnlyDocumentPlays) {
    auto earlier = stored("a", {"story.html"});
    load();
    tickAndImport();
    dialogs.pickDone(download({"index.html"}));
    test::runLoopUntil([this] { return !model->busy(); });

    ASSERT_EQ(model->packages().size(), 2u);
    EXPECT_EQ(model->packages().front()->directory(), earlier->directory());
    // A move reads as position, rows taken out, rows put in. The load puts one keepsake at 0, and
    // the import puts one at 1 without taking any out.
    EXPECT_EQ(moved, (std::vector<KeepsakesMoved>{{0, 0, 1}, {1, 0, 1}}));
    auto added = model->packages().back();
    EXPECT_EQ(added->documents(), std::vector<std::string>{"index.html"});
    EXPECT_FALSE(model->message());
    EXPECT_FALSE(model->termsAccepted());
    ASSERT_EQ(dialogs.played.size(), 1u);
    // The very object in the list is the one played, not a second reading of the same folder.
    EXPECT_EQ(dialogs.played[0].first, added);
    EXPECT_EQ(dialogs.played[0].second, "index.html");
    EXPECT_FALSE(dialogs.offered);
}

// The window closed while the import ran: the keepsake is added, and nothing appears.
TEST_F(LibraryModelTest, ImportEndingAfterTheWindowClosedAddsTheKeepsakeAndOpensNothing) {
    load();
    // One download that would play at once and one that would ask which page to open, so both ways
    // of showing something are covered.
    for (auto documents :
         {std::vector<std::string>{"index.html"}, std::vector<std::string>{"b.html", "a.html"}}) {
        dialogs.windowShown = true;
        tickAndImport();
        // The window closes after the picker has opened and before it is answered, so the import
        // begins and ends out of sight.
        dialogs.windowShown = false;
        const std::size_t before = model->packages().size();
        dialogs.pickDone(download(documents));
        // Waits for the keepsake and not for the model to be idle. The next check then shows that
        // the model is free as soon as the keepsake is listed.
        test::runLoopUntil([&] { return model->packages().size() == before + 1; });
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->message());
    }
    EXPECT_TRUE(dialogs.played.empty());
    EXPECT_FALSE(dialogs.offered);
}

TEST_F(LibraryModelTest, ImportOfSeveralDocumentsAsksWhichOneAndMayPlayNone) {
    load();
    tickAndImport();
    dialogs.pickDone(download({"b.html", "a.html"}));
    test::runLoopUntil([this] { return dialogs.offered.has_value(); });

    // The pages were picked as b.html, a.html; the question offers them sorted.
    EXPECT_EQ(*dialogs.offered, (std::vector<std::string>{"a.html", "b.html"}));
    // No choice means playing nothing. The keepsake was added before the question and stays.
    dialogs.chooseDone(std::nullopt);
    EXPECT_TRUE(dialogs.played.empty());
    EXPECT_EQ(model->packages().size(), 1u);
    EXPECT_FALSE(model->busy());
}

TEST_F(LibraryModelTest, NewKeepsakeStaysWhenItCannotBeOpened) {
    load();
    dialogs.playFails = true;
    tickAndImport();
    dialogs.pickDone(download({"index.html"}));
    // The failure comes from the player after the import has succeeded, so its message appears
    // while the keepsake is already in the list.
    test::runLoopUntil([this] { return model->message().has_value(); });

    EXPECT_EQ(model->message(), "The player could not start.");
    EXPECT_EQ(model->packages().size(), 1u);
    EXPECT_FALSE(model->busy());
}

TEST_F(LibraryModelTest, NothingChangesOnceTheScreenHasGone) {
    load();
    tickAndImport();
    // A copy of the callback, to be called once the fixture has let go of the model. It must then
    // find that there is nothing left to work for.
    auto pickDone = dialogs.pickDone;
    const int redrawsBefore = redraws;
    model.reset();
    pickDone(download({"index.html"}));
    // There is no condition to wait for when nothing should happen, so the loop is given a fixed
    // number of turns. FALSE keeps a turn from blocking when no event is waiting.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

    EXPECT_EQ(redraws, redrawsBefore);
    EXPECT_TRUE(test::listNames(root()).empty());
    EXPECT_TRUE(dialogs.played.empty());
}

TEST_F(LibraryModelTest, OpenPlaysTheGivenTheOnlyOrTheChosenDocument) {
    load();
    // Stored after the load, so the model's list does not hold these two. Opening works from the
    // package it is given.
    auto one = stored("one", {"only.html"});
    auto three = stored("three", {"a.html", "b/c.html", "d.jpg"});

    // A named document plays without a question, a single one does too, and only several without a
    // name lead to a choice.
    model->open(three, "d.jpg");
    model->open(one, std::nullopt);
    model->open(three, std::nullopt);
    ASSERT_TRUE(dialogs.offered);
    EXPECT_EQ(*dialogs.offered, three->documents());
    dialogs.chooseDone("b/c.html");

    ASSERT_EQ(dialogs.played.size(), 3u);
    EXPECT_EQ(dialogs.played[0], std::make_pair(three, std::string("d.jpg")));
    EXPECT_EQ(dialogs.played[1], std::make_pair(one, std::string("only.html")));
    EXPECT_EQ(dialogs.played[2], std::make_pair(three, std::string("b/c.html")));
    EXPECT_EQ(redraws, 1);  // only the load: opening changes no state
}

TEST_F(LibraryModelTest, KeepChangesNothing) {
    stored("a", {"one.html", "two.html"});
    load();
    int redrawsBefore = redraws;
    // A copy of the list, which holds pointers. Comparing with it later shows that the same
    // package objects are still there, not merely equal ones.
    PackageList before = model->packages();
    model->remove(before.front(), "two.html");
    EXPECT_EQ(dialogs.asked, removalQuestion("two.html"));
    dialogs.confirmDone(false);

    EXPECT_FALSE(model->busy());
    EXPECT_EQ(redraws, redrawsBefore);
    EXPECT_EQ(model->packages(), before);
    // Read from disk again, since an unchanged list would not show whether the record had been
    // rewritten.
    EXPECT_EQ(KeepsakePackage::read(root() / "a")->documents().size(), 2u);
}

TEST_F(LibraryModelTest, RemovingOneOfTwoDocumentsKeepsTheKeepsakeInPlace) {
    // Neighbours with one page each show that the removal touches just its own row. The target is
    // looked up by title because the listing order is not fixed.
    stored("a", {"x.html"});
    stored("b", {"one.html", "two.html"});
    stored("c", {"y.html"});
    load();
    PackageList before = model->packages();
    auto target = *std::find_if(before.begin(), before.end(),
                                [](const auto& package) { return package->title() == "b"; });
    // A message from before the removal, which a successful removal must leave standing.
    const std::string earlier = earlierFailure();
    model->remove(target, "one.html");
    dialogs.confirmDone(true);
    EXPECT_TRUE(model->busy());
    test::runLoopUntil([this] { return !model->busy(); });

    ASSERT_EQ(model->packages().size(), 3u);
    const auto position =
        static_cast<std::size_t>(std::find(before.begin(), before.end(), target) - before.begin());
    // One row out and one in at the same position: the keepsake is replaced where it stands, not
    // moved to the end.
    EXPECT_EQ(moved.back(), (KeepsakesMoved{position, 1, 1}));
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == target) {
            // The remaining pages come as a new package object, so pointers taken before the
            // removal are out of date. The other rows keep their objects.
            EXPECT_NE(model->packages()[i], target);
            EXPECT_EQ(model->packages()[i]->documents(), std::vector<std::string>{"two.html"});
        } else {
            EXPECT_EQ(model->packages()[i], before[i]);
        }
    }
    EXPECT_EQ(model->message(), earlier);
}

TEST_F(LibraryModelTest, RemovingTheLastDocumentDropsTheKeepsake) {
    auto keepsake = stored("a", {"only.html"});
    load();
    model->remove(model->packages().front(), "only.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });

    EXPECT_TRUE(model->packages().empty());
    // The load puts one keepsake at 0; removing its only page takes one out and puts none in.
    EXPECT_EQ(moved, (std::vector<KeepsakesMoved>{{0, 0, 1}, {0, 1, 0}}));
    EXPECT_FALSE(std::filesystem::exists(keepsake->directory()));
    EXPECT_FALSE(model->message());
}

// The pages' zoom is the Reader's own state beside the library: it goes with its keepsake.
TEST_F(LibraryModelTest, AKeepsakesZoomLevelGoesWithItsLastDocument) {
    stored("a", {"one.html", "two.html"});
    stored("b", {"x.html"});
    load();
    ASSERT_NE(model->pageZoomLevels(), nullptr);
    // Looked up afresh on each use, because a removal replaces the package object in the list.
    auto keepsake = [this](const std::string& title) {
        return *std::find_if(model->packages().begin(), model->packages().end(),
                             [&](const auto& package) { return package->title() == title; });
    };
    model->pageZoomLevels()->keep(*keepsake("a"), 150);
    model->pageZoomLevels()->keep(*keepsake("b"), 80);
    // After the first round the keepsake still has a page. The second removes its last one, and
    // the keepsake and its level with it.
    for (const char* document : {"one.html", "two.html"}) {
        model->remove(keepsake("a"), document);
        dialogs.confirmDone(true);
        test::runLoopUntil([this] { return !model->busy(); });
    }
    EXPECT_EQ(model->packages().size(), 1u);
    // The keepsake has left the list, so a package is built by hand with its old folder. 100 is
    // the answer when no level is kept.
    EXPECT_EQ(model->pageZoomLevels()->levelOf(KeepsakePackage(root() / "a", "a", {})), 100);
    EXPECT_EQ(model->pageZoomLevels()->levelOf(*keepsake("b")), 80);
    const std::filesystem::path file = dir / "support" / "page-zoom.json";
    // The file may be written after the model is idle, so its contents are waited for. Whether it
    // exists is asked first, to avoid reading a file that is not there yet.
    test::runLoopUntil([&] {
        return std::filesystem::exists(file) && test::readFile(file) ==
                                                    R"({"version":1,"levels":{"b":80}})"
                                                    "\n";
    });
}

// Those of keepsakes removed while the Reader was not running go when the library loads; the
// others are read with it.
TEST_F(LibraryModelTest, LevelsOfKeepsakesNoLongerThereGoWhenTheLibraryLoads) {
    stored("here", {"x.html"});
    writeFile(dir / "support" / "page-zoom.json",
              R"({"version":1,"levels":{"here":175,"gone":150}})");
    load();
    EXPECT_EQ(model->pageZoomLevels()->levelOf(*model->packages().front()), 175);
    // Read straight after loading, without waiting: the file has been put right by the time the
    // model is ready.
    EXPECT_EQ(test::readFile(dir / "support" / "page-zoom.json"),
              R"({"version":1,"levels":{"here":175}})"
              "\n");
}

TEST_F(LibraryModelTest, FailedRemovalKeepsTheRecordAndShowsWhy) {
    stored("a", {"one.html", "two.html"});
    load();
    auto keepsake = model->packages().front();
    // Taking the record away behind the model's back makes the removal fail, with a message that
    // names the missing file.
    std::filesystem::remove(root() / "a" / "package.json");
    model->remove(keepsake, "one.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });

    ASSERT_TRUE(model->message());
    EXPECT_NE(model->message()->find("package.json"), std::string::npos) << *model->message();
    // The list still holds the same object, so a failed removal replaces nothing.
    EXPECT_EQ(model->packages(), PackageList{keepsake});
}

// Stopped halfway through a large download, the import leaves no trace and says nothing; the
// next one works.
TEST_F(LibraryModelTest, ImportStoppedHalfwayLeavesTheLibraryAsItWasAndSaysNothing) {
    constexpr std::uint64_t mib = 1048576;
    auto earlier = stored("a", {"story.html"});
    load();
    std::vector<test::ZipEntry> entries{test::zipFile("index.html", "<p>"),
                                        test::zipFile("s.plumex", masterFile)};
    // 4 GiB: a copy on every core still lasts several progress intervals.
    entries = test::withZeroFiles(std::move(entries), 64);
    const std::filesystem::path zip = dir / "Downloads" / "Big Story.zip";
    test::writeZip(zip, entries);
    // The total counts unpacked bytes: 64 files of 64 MiB make 4096 MiB, "<p>" adds 3, and the
    // .plumex file adds its own length.
    const std::uint64_t total = 4096 * mib + 3 + masterFile.size();
    const auto names = test::listNames(root());

    model->handOver({{"Big Story.zip", zip.string()}});
    tickAndImport();
    ASSERT_TRUE(model->workProgress());
    EXPECT_EQ(model->workProgress()->name, "Big Story.zip");
    // Stopped as soon as it tells its first progress, well before its end.
    test::runLoopUntil([this] {
        // No progress at all means the import has ended. The copied count is empty until the first
        // report, so either ends the wait, and the check below tells them apart.
        const auto& progress = model->workProgress();
        return !progress || progress->copied.has_value();
    });
    ASSERT_TRUE(model->workProgress()) << "the import ended before it could be stopped";
    // Taken as a copy, because the progress it is read from goes away when the work ends.
    const CopyProgress copied = *model->workProgress()->copied;
    EXPECT_EQ(copied.total, total);
    ASSERT_LT(copied.written, total) << "the import ended before it could be stopped";

    model->stopWork();
    // Stopping does not free the library at once. The model stays busy until the import has wound
    // up, and a second stop is not offered meanwhile.
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->controls().stopEnabled);
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_FALSE(model->message());
    EXPECT_FALSE(model->workProgress());
    ASSERT_EQ(model->packages().size(), 1u);
    EXPECT_EQ(model->packages().front()->directory(), earlier->directory());
    // The same names as before the import: no half-made folder is left in the library.
    EXPECT_EQ(test::listNames(root()), names);
    EXPECT_TRUE(dialogs.played.empty());

    // The earlier stop must not carry over into a new import.
    model->handOver(download({"index.html"}));
    tickAndImport();
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_FALSE(model->message());
    EXPECT_EQ(model->packages().size(), 2u);
}

TEST_F(LibraryModelTest, HandedOverFilesWaitForTheTickThenImportWithoutThePicker) {
    auto earlier = stored("a", {"story.html"});
    load();
    earlierFailure();
    model->handOver(download({"index.html"}));
    ASSERT_EQ(model->pending().size(), 1u);
    // The page and the .plumexgift file.
    EXPECT_EQ(model->pending().front().size(), 2u);
    // Handing over files clears the message of the earlier failure.
    EXPECT_FALSE(model->message());
    model->importDownloads();  // not ticked: handed-over files never skip the acknowledgement
    EXPECT_EQ(model->pending().size(), 1u);
    EXPECT_FALSE(model->busy());

    tickAndImport();
    EXPECT_TRUE(model->busy());
    // The download leaves the pending list when its import starts, not when it ends.
    EXPECT_TRUE(model->pending().empty());
    EXPECT_FALSE(model->termsAccepted());
    test::runLoopUntil([this] { return !model->busy(); });

    EXPECT_EQ(dialogs.picks, 0);
    ASSERT_EQ(model->packages().size(), 2u);
    auto added = model->packages().back();
    EXPECT_NE(added, earlier);
    EXPECT_EQ(added->documents(), std::vector<std::string>{"index.html"});
    ASSERT_EQ(dialogs.played.size(), 1u);
    EXPECT_EQ(dialogs.played[0], std::make_pair(added, std::string("index.html")));
    EXPECT_FALSE(model->message());
}

TEST_F(LibraryModelTest, PendingFilesGoThroughTheSameChecksAndMessagesAsPickedOnes) {
    load();
    writeFile(dir / "Downloads" / "index.html", "<script src='js/player.js'></script>");
    writeFile(dir / "Downloads" / "keepsake.plumex", masterFile);
    const std::vector<PickedFile> incomplete{
        {"index.html", (dir / "Downloads" / "index.html").string()},
        {"keepsake.plumex", (dir / "Downloads" / "keepsake.plumex").string()}};

    tickAndImport();
    dialogs.pickDone(incomplete);
    test::runLoopUntil([this] { return !model->busy(); });
    // Keeps the message of the picked files, so the same files handed over can be held against it
    // word for word.
    std::optional<std::string> picked = model->message();
    ASSERT_TRUE(picked);

    model->handOver(incomplete);
    tickAndImport();
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_EQ(model->message(), picked);
    EXPECT_TRUE(model->pending().empty());
    EXPECT_TRUE(model->packages().empty());
    EXPECT_TRUE(test::listNames(root()).empty());
    // The one opening is from the first round; the handed-over files did not need the picker.
    EXPECT_EQ(dialogs.picks, 1);
}

TEST_F(LibraryModelTest, ADropImportsAtOnceOnlyWhenTheBoxIsTicked) {
    load();
    model->drop(download({"first.html"}));
    EXPECT_FALSE(model->busy());
    ASSERT_EQ(model->pending().size(), 1u);
    EXPECT_EQ(pendingDownloadText(model->pending().front()), "Ready to add: 2 files");

    // The drop is the pick, after what was already waiting.
    model->setTermsAccepted(true);
    model->drop(download({"second.html"}));
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->termsAccepted());
    test::runLoopUntil([this] { return !model->busy(); });

    EXPECT_EQ(dialogs.picks, 0);
    EXPECT_TRUE(model->pending().empty());
    ASSERT_EQ(model->packages().size(), 2u);
    // What was waiting is added before the drop that started the import.
    EXPECT_EQ(model->packages()[0]->documents(), std::vector<std::string>{"first.html"});
    EXPECT_EQ(model->packages()[1]->documents(), std::vector<std::string>{"second.html"});

    // Alone, it is added and played at once.
    model->setTermsAccepted(true);
    model->drop(download({"third.html"}));
    test::runLoopUntil([this] { return !model->busy(); });
    ASSERT_EQ(model->packages().size(), 3u);
    // A single entry for three keepsakes: the two added in one go were not played, the one added
    // alone was.
    ASSERT_EQ(dialogs.played.size(), 1u);
    EXPECT_EQ(dialogs.played[0].second, "third.html");
}

TEST_F(LibraryModelTest, WhatIsNotALocalFileIsRefusedAndThePendingDownloadStays) {
    load();
    std::vector<PickedFile> waiting = download({"index.html"});
    model->handOver(waiting);
    // A complete local download with one item that has no path. It is refused as a whole, and its
    // local files do not join the pending ones.
    std::vector<PickedFile> remote = download({"other.html"});
    remote.push_back({"https://example.com/story.zip", std::nullopt});

    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"text", [this] { model->refuseDrop(); }},
        {"dropped web address", [&] { model->drop(remote); }},
        {"handed-over web address", [&] { model->handOver(remote); }},
    };
    for (const auto& [name, refuse] : refusals) {
        model->handOver(waiting);  // which clears any earlier message
        model->setTermsAccepted(true);
        ASSERT_FALSE(model->message()) << name;
        refuse();
        ASSERT_TRUE(model->message()) << name;
        EXPECT_NE(model->message()->find("Only files on this device can be added"),
                  std::string::npos)
            << name;
        // Still one in every round, although the same files are handed over again each time: a
        // download already waiting is not queued twice.
        ASSERT_EQ(model->pending().size(), 1u) << name;
        EXPECT_EQ(model->pending().front().size(), waiting.size()) << name;
        EXPECT_EQ(model->pending().front().front().localPath, waiting.front().localPath) << name;
        EXPECT_FALSE(model->busy()) << name;
        // A refusal does not use up the tick.
        EXPECT_TRUE(model->termsAccepted()) << name;
    }
    EXPECT_TRUE(model->packages().empty());
}

TEST_F(LibraryModelTest, FilesHandedOverWhileBusyWaitEachAsADownloadOfItsOwn) {
    load();
    tickAndImport();  // the picker is open: busy
    model->handOver(download({"first.html"}));
    model->drop(download({"second.html"}));
    EXPECT_TRUE(model->busy());
    // With the model busy, a drop waits just like files handed over, and the two are not merged
    // into one download.
    ASSERT_EQ(model->pending().size(), 2u);
    EXPECT_EQ(model->pending()[0].front().name, "first.html");
    EXPECT_EQ(model->pending()[1].front().name, "second.html");

    dialogs.pickDone(download({"picked.html"}));
    test::runLoopUntil([this] { return !model->busy(); });
    ASSERT_EQ(model->packages().size(), 1u);
    // The picker's answer is imported by itself, without the downloads that arrived while it was
    // open.
    EXPECT_EQ(model->packages().front()->documents(), std::vector<std::string>{"picked.html"});
    EXPECT_EQ(model->pending().size(), 2u);  // still waiting, for a fresh tick

    // Positions count from 0. Taking the second away first leaves the other at 0 for the next
    // call.
    model->clearPending(1);
    ASSERT_EQ(model->pending().size(), 1u);
    EXPECT_EQ(model->pending().front().front().name, "first.html");
    model->clearPending(0);
    EXPECT_TRUE(model->pending().empty());
    EXPECT_FALSE(model->controls().pendingShown);
    tickAndImport();
    EXPECT_EQ(dialogs.picks, 2);  // nothing pending: the picker again
}

// Two downloads handed over in a row wait as two lines; one "Open a keepsake" adds both, one
// after another, and plays neither; the same files handed over again wait once.
TEST_F(LibraryModelTest, HandedOverDownloadsQueueAndOneOpenAddsThemAll) {
    load();
    const std::vector<PickedFile> first = download({"first.html"});
    model->handOver(first);
    model->handOver(download({"second.html"}));
    model->handOver(first);
    // Three handed over, two waiting: the repeated one adds no line.
    ASSERT_EQ(model->pending().size(), 2u);

    tickAndImport();
    EXPECT_TRUE(model->busy());
    ASSERT_EQ(model->pending().size(), 1u) << "the second waits while the first is added";
    // One handed over meanwhile waits for its own "Open a keepsake".
    model->handOver(download({"third.html"}));
    // Waits for both keepsakes as well as for idleness, so that the end of the first import cannot
    // be mistaken for the end of the run.
    test::runLoopUntil([this] { return model->packages().size() == 2 && !model->busy(); });

    EXPECT_EQ(dialogs.picks, 0);
    EXPECT_EQ(model->packages()[0]->documents(), std::vector<std::string>{"first.html"});
    EXPECT_EQ(model->packages()[1]->documents(), std::vector<std::string>{"second.html"});
    EXPECT_TRUE(dialogs.played.empty());
    EXPECT_FALSE(model->message());
    ASSERT_EQ(model->pending().size(), 1u);
    // The run covers what was waiting when it started. A download handed over later stays, and the
    // box is unticked again.
    EXPECT_EQ(model->pending().front().front().name, "third.html");
    EXPECT_FALSE(model->termsAccepted());
}

// Of several downloads, one that is refused says so by its name and the next is still added;
// one taken off its line before its turn is not added; a stop leaves the rest waiting.
TEST_F(LibraryModelTest, DownloadsAddedOneAfterAnotherFailAndStopEachOnTheirOwn) {
    load();
    writeFile(dir / "Downloads" / "photo.jpg", "jpg");
    // A photo by itself is not a keepsake, so this download is refused when its turn comes.
    model->handOver({{"photo.jpg", (dir / "Downloads" / "photo.jpg").string()}});
    model->handOver(download({"kept.html"}));
    model->handOver(download({"dropped.html"}));
    tickAndImport();
    // The photo left the pending list when the run started. That leaves kept.html at 0 and
    // dropped.html at 1.
    model->clearPending(1);  // "dropped.html", before its turn
    test::runLoopUntil([this] { return !model->busy(); });

    ASSERT_EQ(model->packages().size(), 1u);
    EXPECT_EQ(model->packages()[0]->documents(), std::vector<std::string>{"kept.html"});
    ASSERT_TRUE(model->message());
    // The message names the refused download and is still there after the next one has been added.
    EXPECT_TRUE(model->message()->starts_with("\u201cphoto.jpg\u201d was not added. Open a "))
        << *model->message();
    EXPECT_TRUE(model->pending().empty());

    model->handOver(download({"a.html"}));
    model->handOver(download({"b.html"}));
    tickAndImport();
    EXPECT_FALSE(model->message()) << "a new attempt clears the last one's failures";
    model->stopWork();
    test::runLoopUntil([this] { return !model->busy(); });
    // The stop may come too late for a.html, so one keepsake or two are both right. What must hold
    // is that b.html was not started.
    EXPECT_LE(model->packages().size(), 2u);
    ASSERT_EQ(model->pending().size(), 1u);
    EXPECT_EQ(model->pending().front().front().name, "b.html");
}

// Each piece of work ends only itself: a load asked for while an import runs neither starts nor
// frees the library, which stays busy until the import itself ends.
TEST_F(LibraryModelTest, WorkAskedForMeanwhileNeverEndsTheRunningWork) {
    load();
    const std::filesystem::path zip = dir / "Downloads" / "Big Story.zip";
    test::writeZip(zip, test::withZeroFiles({test::zipFile("index.html", "<p>"),
                                             test::zipFile("s.plumex", masterFile)}));
    model->handOver({{"Big Story.zip", zip.string()}});
    tickAndImport();
    bool freedWhileImporting = false;
    model->setChangeHandler([this, &freedWhileImporting](std::optional<KeepsakesMoved>) {
        // Catches the one combination that must not occur: an import still in progress while the
        // model says it is free.
        if (model->workProgress() && !model->busy()) freedWhileImporting = true;
    });

    const int redrawsBefore = redraws;
    model->load();
    EXPECT_EQ(redraws, redrawsBefore) << "nothing starts";
    // A load takes a moment; the import of a gigabyte, several.
    test::runLoopUntil([&] {
        const auto& progress = model->workProgress();
        // Waits for some bytes to have been copied, so the import is known to be under way when
        // the flag is checked.
        return freedWhileImporting || !progress ||
               (progress->copied && progress->copied->written > 0);
    });
    EXPECT_FALSE(freedWhileImporting);
    model->stopWork();
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_FALSE(freedWhileImporting);
    EXPECT_FALSE(model->workProgress());
    EXPECT_TRUE(model->controls().rowChangesEnabled);
}

// A check or a copy runs beside playback: rows still open and play, but a removal, another
// copy, another check and an import wait until it ends.
TEST_F(LibraryModelTest, KeepsakesPlayWhileACheckOrACopyRuns) {
    const auto keepsake = stored("a", {"index.html", "b.html"});
    load();
    const std::pair<const char*, std::function<void()>> works[] = {
        {"check", [this] { model->checkKeepsakes(); }},
        {"copy",
         [&] {
             model->saveCopy(keepsake);
             // A copy starts with the answer to the save dialog; a check starts without any
             // question.
             dialogs.saveDone(dir / "Saved" / "a.zip");
         }},
    };
    std::filesystem::create_directories(dir / "Saved");
    for (const auto& [name, start] : works) {
        // Assigning a new value keeps the object in place, so the model goes on using the same
        // dialogs while the records of the previous round are cleared.
        dialogs = FakeDialogs{};
        start();
        // Starting the copy has itself filled this in. Emptied here, it shows below whether a
        // second copy asked for a place.
        dialogs.suggested.reset();
        ASSERT_TRUE(model->checkingOrSaving()) << name;
        // A check or a copy has a state of its own beside busy, which is what leaves the rows free
        // to open.
        EXPECT_FALSE(model->busy()) << name;

        model->open(keepsake, "b.html");
        ASSERT_EQ(dialogs.played.size(), 1u) << name;
        EXPECT_EQ(dialogs.played[0].second, "b.html") << name;

        model->remove(keepsake, "index.html");
        EXPECT_FALSE(dialogs.asked) << name;
        model->saveCopy(keepsake);
        EXPECT_FALSE(dialogs.suggested) << name;
        model->handOver(download({"new.html"}));
        tickAndImport();
        EXPECT_EQ(dialogs.picks, 0) << name;
        EXPECT_FALSE(model->busy()) << name;
        // The import is turned away before it takes anything, so the files handed over are still
        // waiting.
        EXPECT_EQ(model->pending().size(), 1u) << name;

        test::runLoopUntil([this] { return !model->checkingOrSaving(); });
        // Cleared so that the next round again counts a single pending download.
        model->clearPending(0);
        model->remove(keepsake, "index.html");
        // Asking for confirmation shows that removals are allowed again. The answer is no, which
        // keeps the keepsake for the next round.
        EXPECT_TRUE(dialogs.asked) << name;
        dialogs.confirmDone(false);
    }
    EXPECT_EQ(model->packages().size(), 1u);
}

// "Check my keepsakes": every keepsake's verdict for the model's life, shown in its rows; a
// removal of a document keeps it, a removal of the keepsake forgets it, a stop keeps none.
TEST_F(LibraryModelTest, ChecksKeepsakesAndKeepsTheirVerdicts) {
    const auto old = stored("old", {"a.html", "b.html"});
    test::writeZip(dir / "Downloads" / "Our Story.zip",
                   {test::zipFile("index.html", "<p>"), test::zipFile("s.plumex", masterFile)});
    // Both come through the real import, unlike "old", and so have something to be checked
    // against. The same ZIP twice gives two separate keepsakes.
    const auto fine = importPackageBlocking(root(), {(dir / "Downloads/Our Story.zip").string()});
    const auto damaged =
        importPackageBlocking(root(), {(dir / "Downloads/Our Story.zip").string()});
    // Deleting the one page gives the damage count of 1 expected below.
    std::filesystem::remove(damaged->content() / "index.html");
    load();

    model->checkKeepsakes();
    // Stopped before the loop has turned, so the model has not received any result yet.
    model->stopWork();
    test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    EXPECT_EQ(model->checkOf(*old), std::nullopt) << "stopped";
    EXPECT_FALSE(model->message());

    moved.clear();
    model->checkKeepsakes();
    EXPECT_TRUE(model->checkingOrSaving());
    ASSERT_TRUE(model->workProgress());
    // 23 is the length of the expected beginning; whatever follows it is not compared.
    EXPECT_EQ(workProgressText(*model->workProgress()).substr(0, 23), "Checking your keepsakes");
    test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    // The object asked about is not the one in the model's list, so the verdict is found by the
    // keepsake and not by the pointer.
    EXPECT_EQ(model->checkOf(*old), (KeepsakeCheck{KeepsakeCheck::Verdict::Unchecked, 0}));
    EXPECT_EQ(model->checkOf(*fine), (KeepsakeCheck{KeepsakeCheck::Verdict::Unchanged, 0}));
    EXPECT_EQ(model->checkOf(*damaged), (KeepsakeCheck{KeepsakeCheck::Verdict::Damaged, 1}));
    // The check takes out and puts back three rows from position 0.
    EXPECT_EQ(moved, (std::vector<KeepsakesMoved>{{0, 3, 3}})) << "every keepsake's rows redrawn";
    EXPECT_FALSE(model->workProgress());

    // A removed document leaves the keepsake's verdict; a removed keepsake takes it along.
    const auto current = [this](const std::string& id) {
        for (const auto& package : model->packages()) {
            if (package->directory().filename() == id) return package;
        }
        return std::shared_ptr<const KeepsakePackage>();
    };
    model->remove(current("old"), "a.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_EQ(model->checkOf(*current("old")),
              (KeepsakeCheck{KeepsakeCheck::Verdict::Unchecked, 0}));
    model->remove(current("old"), "b.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_EQ(model->checkOf(*old), std::nullopt);
}

// The check ends in a summary of what it found, over the keepsakes it went through. The list
// can show only the damaged ones until none of them is left, a check finds none, or a new
// keepsake is added; a removal takes its keepsake out of the summary.
TEST_F(LibraryModelTest, CheckIsSummedUpAndTheListCanShowOnlyTheDamaged) {
    const auto old = stored("old", {"a.html"});
    test::writeZip(dir / "Downloads" / "Our Story.zip",
                   {test::zipFile("index.html", "<p>"), test::zipFile("s.plumex", masterFile)});
    const std::string zip = (dir / "Downloads/Our Story.zip").string();
    // Three imports of one ZIP give three keepsakes with the same contents and a folder each. Two
    // of them then lose their page.
    const auto fine = importPackageBlocking(root(), {zip});
    const auto damaged = importPackageBlocking(root(), {zip});
    const auto alsoDamaged = importPackageBlocking(root(), {zip});
    for (const auto& keepsake : {damaged, alsoDamaged}) {
        std::filesystem::remove(keepsake->content() / "index.html");
    }
    load();
    auto current = [this](const std::shared_ptr<const KeepsakePackage>& keepsake) {
        for (const auto& package : model->packages()) {
            if (package->directory() == keepsake->directory()) return package;
        }
        return std::shared_ptr<const KeepsakePackage>();
    };
    // The model's list stays complete while only damaged keepsakes are shown; shows() decides row
    // by row. Sets are compared because the listing order is not fixed.
    auto shown = [this] {
        std::set<std::filesystem::path> found;
        for (const auto& package : model->packages()) {
            if (model->shows(*package)) found.insert(package->directory());
        }
        return found;
    };
    auto check = [this] {
        model->checkKeepsakes();
        test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    };
    const std::set<std::filesystem::path> all{old->directory(), fine->directory(),
                                              damaged->directory(), alsoDamaged->directory()};

    EXPECT_EQ(model->checkSummary(), std::nullopt);
    model->showDamagedOnly(true);
    EXPECT_FALSE(model->damagedOnly()) << "nothing is known to be damaged before a check";
    model->checkKeepsakes();
    model->stopWork();
    test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    EXPECT_EQ(model->checkSummary(), std::nullopt) << "a stopped check sums up nothing";

    check();
    // Four gone through, two damaged, one unchecked: "old", which was written by hand without
    // anything to check against.
    EXPECT_EQ(model->checkSummary(), (CheckSummary{4, 2, 1}));
    EXPECT_EQ(shown(), all);
    const int redrawsBefore = redraws;
    model->showDamagedOnly(true);
    EXPECT_TRUE(model->damagedOnly());
    EXPECT_EQ(redraws, redrawsBefore + 1);
    EXPECT_EQ(shown(), (std::set{damaged->directory(), alsoDamaged->directory()}));

    // Removing a damaged keepsake counts it out; removing the last one lists all again.
    model->remove(current(damaged), "index.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });
    // Both the total and the damaged count fall by one, from 4 and 2 to 3 and 1. The unchecked one
    // is not affected.
    EXPECT_EQ(model->checkSummary(), (CheckSummary{3, 1, 1}));
    EXPECT_EQ(shown(), std::set{alsoDamaged->directory()});
    model->remove(current(alsoDamaged), "index.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });
    EXPECT_EQ(model->checkSummary(), (CheckSummary{2, 0, 1}));
    // The last damaged keepsake has gone, and the list goes back to showing everything without
    // being asked.
    EXPECT_FALSE(model->damagedOnly());
    EXPECT_EQ(shown(), (std::set{old->directory(), fine->directory()}));

    // A new check of a library with damage again, then a new keepsake: all are listed.
    std::filesystem::remove(fine->content() / "index.html");
    check();
    // The page was deleted after the first check had found this keepsake unchanged, so the new
    // check looks at the files again and replaces the old verdict.
    EXPECT_EQ(model->checkSummary(), (CheckSummary{2, 1, 1}));
    model->showDamagedOnly(true);
    EXPECT_EQ(shown(), std::set{fine->directory()});
    tickAndImport();
    dialogs.pickDone(download({"new.html"}));
    test::runLoopUntil([this] { return !model->busy(); });
    ASSERT_EQ(model->packages().size(), 3u);
    // The new keepsake was not checked and would have been hidden, so adding it ends the narrowed
    // list.
    EXPECT_FALSE(model->damagedOnly());
    EXPECT_TRUE(model->shows(*model->packages().back()));
    EXPECT_EQ(model->checkSummary(), (CheckSummary{2, 1, 1})) << "the new one was not checked";

    // A check that finds nothing damaged lists all again, whatever was asked before.
    model->showDamagedOnly(true);
    EXPECT_TRUE(model->damagedOnly());
    model->remove(current(fine), "index.html");
    dialogs.confirmDone(true);
    test::runLoopUntil([this] { return !model->busy(); });
    check();
    // Now the added keepsake counts too: two gone through, none damaged, and "old" still
    // unchecked.
    EXPECT_EQ(model->checkSummary(), (CheckSummary{2, 0, 1}));
    EXPECT_FALSE(model->damagedOnly());
}

// "Save a copy...": the save dialog suggests the keepsake's name; the copy is written off the
// loop with its progress, and its outcome, or its failure, is the message. A dismissed dialog
// changes nothing.
TEST_F(LibraryModelTest, SavesACopyWhereTheUserChose) {
    test::writeZip(dir / "Downloads" / "Our Story.zip",
                   {test::zipFile("index.html", "<p>"), test::zipFile("s.plumex", masterFile)});
    const auto keepsake =
        importPackageBlocking(root(), {(dir / "Downloads/Our Story.zip").string()});
    load();

    model->saveCopy(keepsake);
    EXPECT_EQ(dialogs.suggested, "Our Story.zip");
    // No place chosen: no copy starts and no message appears.
    dialogs.saveDone(std::nullopt);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->message());

    const std::filesystem::path copy = dir / "Saved" / "Our Story.zip";
    // The folder has to exist beforehand, because saving does not make a missing one, as the last
    // case shows.
    std::filesystem::create_directories(copy.parent_path());
    model->saveCopy(keepsake);
    dialogs.saveDone(copy);
    EXPECT_TRUE(model->checkingOrSaving());
    EXPECT_EQ(model->workProgress()->work, WorkProgress::Work::Saving);
    test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    EXPECT_EQ(model->message(), copySavedText(*keepsake, copy));
    EXPECT_TRUE(std::filesystem::is_regular_file(copy));

    model->saveCopy(keepsake);
    // The folder "gone" was not made. The failure comes as a message in the same way as a success,
    // once the work has ended.
    dialogs.saveDone(dir / "gone" / "Our Story.zip");
    test::runLoopUntil([this] { return !model->checkingOrSaving(); });
    EXPECT_EQ(model->message(),
              "The copy cannot be saved there: the folder cannot be written to. Choose another "
              "place.");
}

}  // namespace
}  // namespace quorvane
