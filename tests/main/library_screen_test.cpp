/*
 * Drives the library screen through its widgets and checks what they show, which of them are
 * usable and what ends up in the library folder. A typical test stores keepsakes on disk, starts
 * the window, waits until the model is ready, then presses, types, scrolls or drops and lets the
 * main loop run before it looks. Rows are widgets made for what is in sight, so some checks read
 * them and others read the list or the model behind them. The last test needs no window and covers
 * component registration.
 */
#include "main/library_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/aboutdialog.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/failures.h"
#include "import/import_package.h"
#include "main/reader_app.h"
#include "main/ui_test_support.h"
#include "reader_help/reader_help.h"
#include "support/zip_builder.h"
#include "widgets/reader_dialog.h"

namespace quorvane {
namespace {

using test::findButton;
using test::findLabel;
using test::labelTexts;
using test::press;
using test::shown;

// Holds the steps and readings the tests share. Readings that go through rows() wait for the rows
// first, so a test that must see the state of this very moment asks a widget directly or uses rows
// it fetched earlier.
class LibraryScreenTest : public test::ReaderWindowTest {
protected:
    // What each control of the enable table allows right now.
    struct Controls {
        bool box;
        bool import;
        bool rows;  // every row press and remove button; false also when there are none
        bool progress;
    };
    // Takes the rows first, because fetching them waits, and reads the other three flags after
    // that wait so that all four belong to the same moment. The row flag starts false without rows
    // and true with them, and one insensitive open or remove button turns it false. The save
    // button is not part of it.
    Controls controls() {
        // The this-> is needed: the new variable has the method's name and already hides it in its
        // own initialiser.
        std::vector<KeepsakeRow*> rows = this->rows();
        bool rowsEnabled = !rows.empty();
        for (KeepsakeRow* row : rows) {
            rowsEnabled = rowsEnabled && row->openButton().is_sensitive() &&
                          row->removeButton().is_sensitive();
        }
        return Controls{screen().acknowledgment().checkBox().is_sensitive(),
                        screen().importButton().is_sensitive(), rowsEnabled,
                        shown(screen().progressBlock())};
    }

    // The controls every state leaves usable.
    void expectAlwaysEnabled(const char* state) {
        // The element type is spelled out so that each address converts to the common base,
        // whatever class the control has.
        for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{
                 &screen().helpButton(), &screen().licensesButton(),
                 &screen().acknowledgment().termsButton(),
                 &screen().acknowledgment().privacyButton(), &screen().panel().heading()}) {
            // A control must be both sensitive and in sight; the state's name in the message tells
            // which of the calls failed.
            EXPECT_TRUE(control->is_sensitive() && shown(*control)) << state;
        }
    }

    // The rows made, in list order, once those in sight are: as the user sees them.
    std::vector<KeepsakeRow*> rows() {
        // Waits before asking, since a list that has just changed or scrolled makes its rows a
        // little later.
        waitForRows();
        return screen().panel().rowsInSight();
    }

    // The titles of the rows the list holds, made or not: those of a screen out of sight too.
    std::vector<std::string> listedTitles() {
        // Expands each item of the list through libraryRows(), so a keepsake with two documents
        // gives two neighbouring titles. It touches no row widget and therefore has nothing to
        // wait for.
        std::vector<std::string> titles;
        const auto& list = screen().panel().keepsakes();
        for (guint i = 0; i < list->get_n_items(); ++i) {
            for (const LibraryRow& row : libraryRows(list->get_item(i)->package)) {
                titles.push_back(row.title);
            }
        }
        return titles;
    }

    // Finding the label is not enough, because it can be in the widget tree while hidden.
    bool emptyTextShown() {
        Gtk::Label* empty = findLabel(screen().panel(), "Your saved keepsakes will appear here.");
        return empty != nullptr && shown(*empty);
    }

    // Covers the rows in sight, so comparing the whole result needs a library short enough to fit;
    // listedTitles() has no such limit.
    std::vector<std::string> rowTitles() {
        std::vector<std::string> titles;
        for (KeepsakeRow* row : rows()) titles.push_back(row->title());
        return titles;
    }

    // Pressing toggles the box, so a call on a box that is already ticked would untick it and fail
    // the assertion at the end. That assertion returns from this helper alone: the calling test
    // goes on after it.
    void tick() {
        // Scrolled up to, as the user does to reach it.
        if (!shown(screen().acknowledgment().checkBox())) {
            // Zero is the top of the page. The wait lets the layout follow the new position before
            // the box is pressed.
            screen().page().get_vadjustment()->set_value(0);
            waitForRows();
        }
        press(screen().acknowledgment().checkBox());
        ASSERT_TRUE(screen().acknowledgment().checkBox().get_active());
    }

    // Ticks, presses "Open a keepsake" and answers the picker with `files`.
    void importFiles(PickedFiles files) {
        // The tick has to come first, as the import button is insensitive without it, and each
        // attempt uses its tick up.
        tick();
        press(screen().importButton());
        ASSERT_TRUE(picker->open());
        // The picker must have been opened for the reader's window, so that the dialog belongs to
        // it.
        EXPECT_EQ(picker->parents.back(), window.get());
        // An empty optional stands for a picker the user cancelled, a list for the files chosen.
        picker->answer(std::move(files));
        // Waits for the model and not for a screen to open; a test that expects playback waits for
        // the navigator's depth itself.
        test::runLoopUntil([this] { return !model().busy(); });
        test::settle();
    }

    // Read from the navigator's title bar, so it belongs to whichever screen is on top.
    std::string shownTitle() { return navigator().titleLabel().get_text(); }

    // The folder name of the keepsake whose row holds the focus; empty when none does.
    std::string focusedKeepsake() {
        // The focus sits on a button inside a row, not on the row, so the walk goes up through the
        // parents until one is a KeepsakeRow. Above the window there is no parent, which ends the
        // loop when the focus is elsewhere.
        for (Gtk::Widget* widget = window->get_focus(); widget; widget = widget->get_parent()) {
            if (auto* row = dynamic_cast<KeepsakeRow*>(widget)) {
                return row->row().package->directory().filename().string();
            }
        }
        return "";
    }
    // Whether the whole of `widget` is in the page's sight.
    bool inSight(Gtk::Widget& widget) {
        // Turns the widget's top left corner into page coordinates, where y is 0 at the upper edge
        // of what is in sight. On a page 600 high, a widget 40 high is in sight at y 560, since
        // 560 + 40 is 600, but not at 561. A failed translation counts as out of sight, and the
        // sideways position is not looked at.
        double x = 0;
        double y = 0;
        return widget.translate_coordinates(screen().page(), 0, 0, x, y) && y >= 0 &&
               y + widget.get_height() <= screen().page().get_height();
    }
    // The made row of the keepsake in folder `id`.
    KeepsakeRow* rowOf(const std::string& id) {
        // Gives the first matching row when the keepsake has several documents, and null when none
        // of its rows is in sight, even if the library holds it.
        for (KeepsakeRow* row : rows()) {
            if (row->row().package->directory().filename() == id) return row;
        }
        return nullptr;
    }
    // Where `widget` is in the window.
    double heightInWindow(Gtk::Widget& widget) {
        // The result is the distance from the window's top to the widget's top edge, not the
        // widget's own height. Measuring against the window and not the page also catches a shift
        // of the page itself.
        double x = 0;
        double y = 0;
        EXPECT_TRUE(widget.translate_coordinates(*window, 0, 0, x, y));
        return y;
    }
    // Scrolls the page by `distance`, as the wheel does, and waits for the rows in sight.
    void scrollPage(double distance) {
        // The adjustment limits the new value to its range, so a distance that is too large, such
        // as the page's whole height, simply ends at the bottom.
        Glib::RefPtr<Gtk::Adjustment> page = screen().page().get_vadjustment();
        page->set_value(page->get_value() + distance);
        waitForRows();
    }

    // Delivers `value` to the screen's drop target as the toolkit does when a drag ends over
    // it; true when the screen took it.
    bool drop(GValue& value) {
        // Uses the C signal because the value, the two coordinates and the place for the result go
        // through a variable argument list: the coordinates must be written as doubles, and the
        // result must be a gboolean.
        gboolean taken = FALSE;
        g_signal_emit_by_name(screen().dropTarget()->gobj(), "drop", &value, 40.0, 40.0, &taken);
        // The value is released here, so the caller hands over an initialised one and must not use
        // it afterwards.
        g_value_unset(&value);
        test::settle();
        return taken;
    }
    // Dragged files, by path or address, as a file manager or a browser offers them.
    bool dropFiles(const std::vector<std::string>& locations) {
        // Takes several locations at once, as one drag can carry several files.
        std::vector<GFile*> files;
        for (const auto& location : locations) {
            // This call accepts a plain path as well as an address, which lets the same helper
            // offer web links as files.
            files.push_back(g_file_new_for_commandline_arg(location.c_str()));
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        // The value takes over the new file list without copying it, and drop() frees the list
        // when it unsets the value.
        g_value_take_boxed(&value, gdk_file_list_new_from_array(files.data(), files.size()));
        // The list holds references of its own, so the ones created above are given back here.
        for (GFile* file : files) g_object_unref(file);
        return drop(value);
    }
    // Text arrives under another value type than files do, so this exercises what the drop target
    // does with a type that is no file list.
    bool dropText(const char* text) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, text);
        return drop(value);
    }
    // Reads each local path without checking it, so it suits only files that have one.
    std::vector<std::string> paths(const std::vector<PickedFile>& files) {
        std::vector<std::string> found;
        for (const PickedFile& file : files) found.push_back(*file.localPath);
        return found;
    }
    // The waiting downloads' lines, one a line.
    std::string pendingShown() {
        // A hidden block gives an empty result, whatever lines it may still hold.
        if (!shown(screen().pendingBlock())) return "";
        std::string lines;
        for (Gtk::Label* text : screen().pendingTexts()) {
            // The line break goes in front of every line but the first, so two lines give
            // "first\nsecond" with none at the end.
            lines += (lines.empty() ? "" : "\n") + std::string(text->get_text());
        }
        return lines;
    }
};

// Passes from loading through unticked, ticked and importing back to ready, reading the same flags
// on the way. Opening the picker uses up the tick, so the last state matches the unticked one and
// not the ticked one.
TEST_F(LibraryScreenTest, EnableTableHoldsInEveryState) {
    storeKeepsake("a", "Our Story", {"index.html"});
    start();

    // Loading: nothing reached the loop yet.
    ASSERT_TRUE(model().busy());
    test::settle();  // draws; the load finishes only on a later turn of the loop at the earliest
    // The load may already have ended on a fast machine. The loading checks are then passed over,
    // because failing would say nothing about the screen. The row flag is left unchecked here, as
    // rows may or may not exist yet.
    if (model().busy()) {
        Controls loading = controls();
        EXPECT_FALSE(loading.box);
        EXPECT_FALSE(loading.import);
        EXPECT_TRUE(loading.progress);
        EXPECT_EQ(screen().progressText().get_text(),
                  "Preparing your library. Large packages may take a moment.");
        expectAlwaysEnabled("loading");
    }
    waitUntilReady();

    Controls unticked = controls();
    EXPECT_TRUE(unticked.box);
    EXPECT_FALSE(unticked.import);
    EXPECT_TRUE(unticked.rows);
    EXPECT_FALSE(unticked.progress);
    expectAlwaysEnabled("ready, unticked");

    tick();
    Controls ticked = controls();
    EXPECT_TRUE(ticked.box);
    EXPECT_TRUE(ticked.import);
    EXPECT_TRUE(ticked.rows);
    EXPECT_FALSE(ticked.progress);
    expectAlwaysEnabled("ready, ticked");

    press(screen().importButton());  // the picker is open: importing
    Controls importing = controls();
    EXPECT_FALSE(importing.box);
    EXPECT_FALSE(importing.import);
    EXPECT_FALSE(importing.rows);
    EXPECT_TRUE(importing.progress);
    // The tick goes as soon as the attempt starts and not when it succeeds, so every further
    // attempt needs a new one.
    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
    expectAlwaysEnabled("importing");
    // Cancelling the picker frees the model again without an import.
    picker->answer(std::nullopt);
    test::settle();

    Controls afterwards = controls();
    EXPECT_TRUE(afterwards.box);
    EXPECT_FALSE(afterwards.import);
    EXPECT_TRUE(afterwards.rows);
    EXPECT_FALSE(afterwards.progress);
}

// The function passed to start() gives no support directory, so the load fails before there is a
// library to read. The box still works, but ticking it does not enable the import as it does after
// a good load.
TEST_F(LibraryScreenTest, FailedLoadLetsTheBoxBeTickedButNotImport) {
    start([] { return std::nullopt; });
    waitUntilReady();

    EXPECT_TRUE(shown(screen().messageBox()));
    EXPECT_EQ(screen().messageText().get_text(), "Unable to get application support directory");
    tick();
    Controls failed = controls();
    EXPECT_TRUE(failed.box);
    EXPECT_FALSE(failed.import);
    EXPECT_FALSE(failed.rows);
    EXPECT_FALSE(failed.progress);
    expectAlwaysEnabled("load failed");
    EXPECT_TRUE(rows().empty());
    // Only looks the empty text up in the panel; whether it is in sight is not asked here.
    EXPECT_FALSE(findLabel(screen().panel(), "Your saved keepsakes will appear here.") == nullptr);
}

TEST_F(LibraryScreenTest, StaysEnglishWhateverTheUsersLanguage) {
    // A file where the library root belongs: the load fails with the system's own error text.
    test::writeFile(libraryRoot(), "not a folder");
    // Copied at once, because a later setlocale() call may overwrite the text the returned pointer
    // leads to.
    std::string locale = std::setlocale(LC_ALL, nullptr);
    const char* language = std::getenv("LANGUAGE");
    // The text is copied since setenv() can replace it; the pointer itself serves afterwards only
    // to tell whether the variable was set at all.
    std::string previousLanguage = language != nullptr ? language : "";
    // Language, locale and text direction belong to the whole process and would otherwise carry
    // over into later tests. It is called on the skipping path and at the normal end, and a
    // variable that was unset becomes unset again, not empty.
    auto restore = [&] {
        if (language != nullptr) {
            setenv("LANGUAGE", previousLanguage.c_str(), 1);
        } else {
            unsetenv("LANGUAGE");
        }
        std::setlocale(LC_ALL, locale.c_str());
        Gtk::Widget::set_default_direction(Gtk::TextDirection::LTR);
    };
    // A user who reads German, and whose language the toolkit took to be right-to-left.
    setenv("LANGUAGE", "de", 1);
    // Message lookup ignores LANGUAGE in the plain "C" locale, so a different one has to be in
    // force for German text to appear.
    std::setlocale(LC_ALL, "C.UTF-8");
    Gtk::Widget::set_default_direction(Gtk::TextDirection::RTL);
    // Tries the set-up out: if the system's own message is still English here, the checks below
    // would pass without proving anything. Everything is put back before the skip, because the
    // skip leaves the test at once.
    if (std::string(std::strerror(ENOTDIR)) == "Not a directory") {
        restore();
        GTEST_SKIP() << "no German message catalogue installed";
    }

    start();
    waitUntilReady();
    std::string message = screen().messageText().get_text();
    // The same system error as in the probe above, which gave another text there, must now be in
    // English: starting the reader has changed the language of the messages.
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
    // The direction was right-to-left just before the start, so left-to-right here is the start's
    // doing.
    EXPECT_EQ(Gtk::Widget::get_default_direction(), Gtk::TextDirection::LTR);
    restore();
}

TEST_F(LibraryScreenTest, ShowsItsItemsInOrderWithTheirTexts) {
    start();
    waitUntilReady();
    // The texts come from the labels in the tree, hidden ones included: the progress line is
    // expected last although the load is over.
    std::vector<std::string> texts = labelTexts(screen());
    auto next = texts.begin();
    const std::string items[] = {
        "Yours to keep.",
        "Your memories, saved on this device. Ready to enjoy offline.",
        "Start with your complete ZIP",
        "1. Choose Open a keepsake below.\n2. Find your download (usually in Downloads) and select "
        "the .zip file.\n3. Choose Open to add every keepsake to My keepsakes. You can remove "
        "unwanted keepsakes individually.",
        "Already unzipped? Open the downloaded folder, press Ctrl+A to select all its files, then "
        "choose Open. Keep the HTML and Master/Gift files together.",
        "Opening separate files?",
        "Read Terms of Use",
        "Privacy Policy",
        "Open a keepsake",
        "My keepsakes",
        "Your saved keepsakes will appear here.",
        "Keep a copy of your original ZIP outside this app. Uninstalling the app may remove its "
        "local library.",
        "Privacy Policy",
        "Terms of Use",
        "Contact & Support",
        // Below the page, where it moves nothing in it.
        "Preparing your library. Large packages may take a moment.",
    };
    // Each search begins just behind the previous hit, so other labels may stand in between but
    // the order must hold. That is also why "Privacy Policy" can be asked for twice: the second
    // hit has to be a later label.
    for (const std::string& item : items) {
        auto found = std::find(next, texts.end(), item);
        EXPECT_NE(found, texts.end()) << "missing or out of order: " << item;
        // A missing item leaves the starting point where it was, so the items after it are still
        // checked properly.
        if (found != texts.end()) next = found + 1;
    }
    EXPECT_EQ(shownTitle(), "Quorvane");
    EXPECT_EQ(window->get_title(), "Quorvane Reader");
    EXPECT_EQ(screen().helpButton().get_tooltip_text(), "Guidance and FAQ");
    EXPECT_EQ(screen().licensesButton().get_tooltip_text(), "Software licenses");
    EXPECT_TRUE(test::hasAccessibleLabel(screen().helpButton(), "Guidance and FAQ"));
    EXPECT_TRUE(test::hasAccessibleLabel(screen().licensesButton(), "Software licenses"));
    EXPECT_FALSE(shown(screen().messageBox()));
    EXPECT_FALSE(shown(navigator().backButton()));
}

// Cancelling is no error: the tick is used up, but neither a message nor progress stays behind.
TEST_F(LibraryScreenTest, CancelledImportUnticksTheBoxAndShowsNothing) {
    start();
    waitUntilReady();
    importFiles(std::nullopt);

    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
    EXPECT_FALSE(screen().importButton().is_sensitive());
    EXPECT_FALSE(shown(screen().messageBox()));
    EXPECT_FALSE(shown(screen().progressBlock()));
    // A depth of one means the library screen alone; an opened keepsake or the help would make it
    // two.
    EXPECT_EQ(navigator().depth(), 1u);
}

TEST_F(LibraryScreenTest, RefusedImportShowsItsMessageWithItsLineBreaks) {
    start();
    waitUntilReady();
    // The page asks for a script that is not among the picked files, which is what makes the
    // import refuse and name that script.
    test::writeFile(downloads / "index.html", "<script src='js/player.js'></script>");
    test::writeFile(downloads / "keepsake.plumex",
                    R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    importFiles(
        std::vector<PickedFile>{{"index.html", (downloads / "index.html").string()},
                                {"keepsake.plumex", (downloads / "keepsake.plumex").string()}});

    ASSERT_TRUE(shown(screen().messageBox()));
    // The blank line between the two parts has to reach the label unchanged.
    EXPECT_EQ(screen().messageText().get_text(),
              "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, "
              "or select the HTML and this file together. Your saved keepsakes are unchanged.");
    EXPECT_TRUE(screen().messageText().get_selectable());
    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
    EXPECT_FALSE(screen().importButton().is_sensitive());
    EXPECT_TRUE(rows().empty());
    // A refused import leaves no folder in the library, not even one partly filled.
    EXPECT_TRUE(test::listNames(libraryRoot()).empty());

    // A file not on this device is refused before anything is copied; the old text is replaced.
    importFiles(std::vector<PickedFile>{{"Our Story.zip", std::nullopt}});
    EXPECT_EQ(screen().messageText().get_text(), "Download these files to this device first.");
}

// Runs a failing attempt before a good one, so that the good one has an old message to clear and
// an existing keepsake to be listed after.
TEST_F(LibraryScreenTest, ImportedKeepsakeIsAppendedAndOpensAtOnce) {
    storeKeepsake("a", "Earlier", {"earlier.html"});
    start();
    waitUntilReady();
    // The file has no local path, so this attempt is refused and leaves its message on the screen.
    importFiles(std::vector<PickedFile>{{"Our Story.zip", std::nullopt}});
    ASSERT_TRUE(shown(screen().messageBox()));

    tick();
    press(screen().importButton());
    EXPECT_FALSE(shown(screen().messageBox()));  // cleared as the attempt starts
    picker->answer(std::vector<PickedFile>{{"Our Story.zip", SAMPLE_KEEPSAKE}});
    // Playback opens after the copy has ended, so the depth is awaited here and not merely an idle
    // model.
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    test::settle();

    // The title bar names the keepsake, while its row below is named after the document,
    // index.html without its ending.
    EXPECT_EQ(shownTitle(), "Our Story");
    EXPECT_TRUE(shown(navigator().backButton()));
    EXPECT_FALSE(shown(screen().helpButton()));
    // Playback now covers the library, so the list is read and not the rows; after going back, the
    // row widgets are compared as well.
    EXPECT_EQ(listedTitles(), (std::vector<std::string>{"earlier", "index"}));
    EXPECT_EQ(screen().panel().badge().get_text(), "2");
    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
    EXPECT_FALSE(model().busy());

    press(navigator().backButton());
    EXPECT_EQ(navigator().depth(), 1u);
    EXPECT_EQ(shownTitle(), "Quorvane");
    EXPECT_TRUE(shown(screen().helpButton()));
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"earlier", "index"}));
}

// A large import shows how far it has come, in a bar that fills and in words; "Stop" ends it
// without a message, and the library stays as it was.
TEST_F(LibraryScreenTest, ALargeImportShowsItsProgressAndStopsWithoutAMessage) {
    // One small keepsake is there from the start, to show that stopping takes nothing away from
    // the library.
    storeKeepsake("a", "Earlier", {"earlier.html"});
    std::vector<test::ZipEntry> entries{
        test::zipFile("index.html", "<p>"),
        test::zipFile("s.plumex", R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")};
    // 4 GiB: a copy on every core still lasts several progress intervals.
    entries = test::withZeroFiles(std::move(entries), 64);
    test::writeZip(downloads / "Big Story.zip", entries);
    start();
    waitUntilReady();
    // The folder names before the import. A partly copied keepsake left behind after the stop
    // would show up as an extra name in the comparison at the end.
    const auto names = test::listNames(libraryRoot());

    tick();
    press(screen().importButton());
    picker->answer(
        std::vector<PickedFile>{{"Big Story.zip", (downloads / "Big Story.zip").string()}});
    // Waits until the bar has moved above zero, so that the stop falls in the middle of the copy
    // and not before it.
    test::runLoopUntil(
        [this] { return shown(screen().importBar()) && screen().importBar().get_fraction() > 0; });
    // Guards the rest of the test: on an import that had already ended, the stop would prove
    // nothing.
    ASSERT_TRUE(model().busy()) << "the import ended before it could be stopped";
    EXPECT_LT(screen().importBar().get_fraction(), 1);
    const std::string line = screen().importText().get_text();
    EXPECT_TRUE(shown(screen().importText()));
    // Sizes are given in powers of ten: 4 GiB is 4,294,967,296 bytes, which rounds to 4.3 GB. The
    // part already copied changes from run to run, so only the beginning and the end of the line
    // are compared.
    EXPECT_TRUE(line.starts_with("Adding Big Story.zip: ") && line.ends_with(" of 4.3 GB")) << line;
    EXPECT_TRUE(shown(screen().stopButton()));
    EXPECT_TRUE(screen().stopButton().is_sensitive());
    EXPECT_TRUE(test::hasAccessibleLabel(screen().stopButton(), "Stop adding this keepsake"));

    press(screen().stopButton());
    // The button goes insensitive with the first press, so it cannot be pressed again while the
    // import winds down.
    EXPECT_FALSE(screen().stopButton().is_sensitive());
    test::runLoopUntil([this] { return !model().busy(); });
    test::settle();
    EXPECT_FALSE(shown(screen().progressBlock()));
    EXPECT_FALSE(shown(screen().messageBox()));
    EXPECT_EQ(navigator().depth(), 1u);
    EXPECT_EQ(rowTitles(), std::vector<std::string>{"earlier"});
    EXPECT_EQ(test::listNames(libraryRoot()), names);
}

// Folders of the library that the Reader cannot read hide nothing: every good keepsake is
// listed, one line under the list says how many were left as they are, and imports work.
TEST_F(LibraryScreenTest, FoldersThatCannotBeReadAreNamedUnderTheListAndHideNothing) {
    storeKeepsake("a", "Earlier", {"earlier.html", "more.html"});
    // Three folders that give no keepsake, each in its own way: one is empty, one has a record
    // whose JSON breaks off, and one has a folder where the record file belongs. The empty one
    // gets a sentence of its own in the message.
    std::filesystem::create_directories(libraryRoot() / "empty");
    test::writeFile(libraryRoot() / "invalid" / "package.json", "{\"title\":");
    std::filesystem::create_directories(libraryRoot() / "folder-record" / "package.json");
    start();
    waitUntilReady();
    EXPECT_FALSE(shown(screen().messageBox()));
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"earlier", "more"}));
    ASSERT_TRUE(shown(screen().unreadableText()));
    std::string unreadable = screen().unreadableText().get_text();
    // Looks for each name separately, because the order in which the two folders are named is not
    // fixed.
    for (const char* name : {"\u201cinvalid\u201d", "\u201cfolder-record\u201d"}) {
        EXPECT_NE(unreadable.find(name), std::string::npos) << unreadable;
    }
    EXPECT_TRUE(unreadable.starts_with("Keepsake folders in your library could not be read: "))
        << unreadable;
    EXPECT_TRUE(unreadable.ends_with(
        "They are left as they are.\nA folder in your library holds no keepsake: "
        "\u201cempty\u201d. It is left as it is."))
        << unreadable;

    // Imports with the unreadable folders still in place, to show that they do not stand in the
    // way.
    tick();
    press(screen().importButton());
    picker->answer(std::vector<PickedFile>{{"Our Story.zip", SAMPLE_KEEPSAKE}});
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    press(navigator().backButton());
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"earlier", "more", "index"}));
    // The import has neither tidied up nor replaced the folder it could not read.
    EXPECT_TRUE(std::filesystem::exists(libraryRoot() / "invalid" / "package.json"));
}

// A keepsake with several pages asks which one to play right after its import, but not when a row
// is pressed, since the row already says which.
TEST_F(LibraryScreenTest, ChooserListsEveryStoredPathAndPlaysTheChosenOne) {
    start();
    waitUntilReady();
    tick();
    press(screen().importButton());
    // Given in the order b, A, so that the chooser's alphabetical order below cannot come from the
    // order of picking.
    picker->answer(download({"b.html", "A Page.html"}));
    test::runLoopUntil([] { return test::dialogTitled("Choose your keepsake") != nullptr; });
    test::settle();

    Gtk::Window* chooser = test::dialogTitled("Choose your keepsake");
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->get_modal());
    EXPECT_EQ(chooser->get_transient_for(), window.get());
    std::vector<std::string> options;
    for (Gtk::Button* option : test::findAll<Gtk::Button>(*chooser)) {
        // The first label in each button is the document's path, ending included, unlike the row
        // titles.
        options.push_back(labelTexts(*option).front());
    }
    EXPECT_EQ(options, (std::vector<std::string>{"A Page.html", "b.html"}));
    // Both rows are listed while the question is still open, so adding the keepsake does not
    // depend on the answer.
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"A Page", "b"}));

    press(*findButton(*chooser, "b.html"));
    // Counts the dialogs of any title, so a second one opened by the choice would be noticed too.
    EXPECT_EQ(test::dialogs(window.get()).size(), 0u);
    EXPECT_EQ(navigator().depth(), 2u);
    EXPECT_EQ(shownTitle(), "b");
    press(navigator().backButton());

    // From a row, a document plays without the chooser.
    press(rows().front()->openButton());
    EXPECT_EQ(test::dialogs(window.get()).size(), 0u);
    EXPECT_EQ(shownTitle(), "A Page");
}

// Closing the chooser without an answer skips playback, not the import: both rows stay and no
// message appears.
TEST_F(LibraryScreenTest, DismissedChooserLeavesTheNewKeepsakeListed) {
    start();
    waitUntilReady();
    tick();
    press(screen().importButton());
    picker->answer(download({"one.html", "two.html"}));
    test::runLoopUntil([] { return test::dialogTitled("Choose your keepsake") != nullptr; });
    test::settle();

    Gtk::Window* chooser = test::dialogTitled("Choose your keepsake");
    // Gives false where no display can take the click. The rest of the test depends on that click,
    // so it is skipped then.
    if (!test::clickOutside(*chooser, *window)) {
        GTEST_SKIP() << "no X display to click on";
    }
    EXPECT_EQ(test::dialogTitled("Choose your keepsake"), nullptr);
    EXPECT_EQ(navigator().depth(), 1u);
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(shown(screen().messageBox()));
}

TEST_F(LibraryScreenTest, RemovalAsksFirstAndKeepChangesNothing) {
    // The first document lies in a subfolder. Its row and the question drop both the folder and
    // the ending: photos/Our Story.html becomes "Our Story".
    storeKeepsake("a", "Story", {"photos/Our Story.html", "b.html"});
    start();
    waitUntilReady();
    ASSERT_EQ(rowTitles(), (std::vector<std::string>{"Our Story", "b"}));

    press(rows().front()->removeButton());
    Gtk::Window* confirm = test::dialogTitled("Remove this library copy?");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->get_modal());
    EXPECT_NE(findLabel(*confirm,
                        "Remove \u201cOur Story\u201d from this Reader? Other keepsakes and your "
                        "original download will remain."),
              nullptr);
    std::vector<std::string> buttons;
    for (Gtk::Button* button : test::findAll<Gtk::Button>(*confirm)) {
        buttons.push_back(labelTexts(*button).front());
    }
    // Checks the order of the buttons as well as their texts, with the harmless answer first.
    EXPECT_EQ(buttons, (std::vector<std::string>{"Keep", "Remove"}));

    press(*findButton(*confirm, "Keep"));
    EXPECT_EQ(test::dialogTitled("Remove this library copy?"), nullptr);
    EXPECT_FALSE(model().busy());
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Our Story", "b"}));

    // Closing it any other way counts as no.
    press(rows().front()->removeButton());
    // Looked up again, since the press has opened a new dialog and the earlier pointer belongs to
    // the one that was closed.
    confirm = test::dialogTitled("Remove this library copy?");
    ASSERT_NE(confirm, nullptr);
    // Where the click cannot be delivered, the dialog is dismissed directly, so closing without a
    // button is covered either way.
    if (!test::clickOutside(*confirm, *window)) dynamic_cast<ReaderDialog&>(*confirm).dismiss();
    test::settle();
    EXPECT_EQ(test::dialogTitled("Remove this library copy?"), nullptr);
    EXPECT_FALSE(model().busy());
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Our Story", "b"}));
    // Reads the record afresh from disk, because the rows alone would not show that a document had
    // gone from it.
    EXPECT_EQ(KeepsakePackage::read(libraryRoot() / "a")->documents().size(), 2u);
}

// The middle keepsake loses its two documents one after the other. The first removal shrinks it,
// the second takes it away with its folder, and its neighbours must not change in either step.
TEST_F(LibraryScreenTest, RemovingOneOfTwoDocumentsAndThenTheLast) {
    storeKeepsake("a", "First", {"first.html"});
    std::filesystem::path story = storeKeepsake("b", "Story", {"one.html", "two.html"});
    storeKeepsake("c", "Last", {"last.html"});
    start();
    waitUntilReady();
    std::vector<std::string> before = rowTitles();
    ASSERT_EQ(before.size(), 4u);
    // A title that is not listed gives the number of rows, which is past the end as an index, so
    // callers pass titles that are there.
    auto positionOf = [this](const std::string& title) {
        std::vector<std::string> titles = rowTitles();
        return std::find(titles.begin(), titles.end(), title) - titles.begin();
    };
    // Goes the user's way: the row's button, then the confirmation, then the wait until the model
    // is free and the screen has followed.
    auto removeRow = [&](const std::string& title) {
        press(rows()[positionOf(title)]->removeButton());
        press(*findButton(*test::dialogTitled("Remove this library copy?"), "Remove"));
        test::runLoopUntil([this] { return !model().busy(); });
        test::settle();
    };

    // The list's items stay the same objects but for the changed keepsake's.
    auto items = [this] {
        std::vector<Glib::RefPtr<Glib::ObjectBase>> found;
        const auto& list = screen().panel().keepsakes();
        for (guint i = 0; i < list->get_n_items(); ++i) found.push_back(list->get_item(i));
        return found;
    };
    // Finds an item by its keepsake's title and compares objects, not contents, later on; without
    // a match the result is a null pointer.
    auto itemOf = [](const std::vector<Glib::RefPtr<Glib::ObjectBase>>& list, const char* title) {
        for (const auto& item : list) {
            auto keepsake = std::dynamic_pointer_cast<KeepsakeItem>(item);
            if (keepsake && keepsake->package->title() == title) return item;
        }
        return Glib::RefPtr<Glib::ObjectBase>();
    };
    // These references keep the old items alive. Without them a new item could be given a freed
    // item's address and pass for the same object.
    const auto itemsBefore = items();
    ASSERT_EQ(itemsBefore.size(), 3u);

    // The place of the keepsake's first row. Once "one" is gone, "two" moves up into it, so the
    // same index serves for both removals.
    long storyAt = positionOf("one");
    removeRow("one");
    auto itemsAfter = items();
    ASSERT_EQ(itemsAfter.size(), 3u);
    for (const char* title : {"First", "Last"}) {
        EXPECT_EQ(itemOf(itemsAfter, title), itemOf(itemsBefore, title)) << title;
    }
    // The shrunken keepsake is a new item in the list, while its neighbours above are still the
    // same objects.
    EXPECT_NE(itemOf(itemsAfter, "Story"), itemOf(itemsBefore, "Story"));
    std::vector<std::string> expected = before;
    expected.erase(expected.begin() + storyAt);
    EXPECT_EQ(rowTitles(), expected);
    EXPECT_EQ(positionOf("two"), storyAt);
    EXPECT_EQ(screen().panel().badge().get_text(), "3");
    // The record on disk has lost the removed document too, not just the row on the screen.
    EXPECT_EQ(KeepsakePackage::read(story)->documents(), std::vector<std::string>{"two.html"});

    removeRow("two");
    expected.erase(expected.begin() + storyAt);
    EXPECT_EQ(rowTitles(), expected);
    itemsAfter = items();
    ASSERT_EQ(itemsAfter.size(), 2u);
    for (const char* title : {"First", "Last"}) {
        EXPECT_EQ(itemOf(itemsAfter, title), itemOf(itemsBefore, title)) << title;
    }
    EXPECT_EQ(model().packages().size(), 2u);
    // With its last document the whole folder goes; no empty keepsake stays behind.
    EXPECT_FALSE(std::filesystem::exists(story));
    EXPECT_EQ(screen().panel().badge().get_text(), "2");
    EXPECT_FALSE(shown(screen().messageBox()));
}

// The list holds the rows of the keepsakes shown, in the chosen order, after whatever changed
// last: an order chosen in the menu, a letter typed or taken back, another search, a removal,
// an import.
TEST_F(LibraryScreenTest, TheListFollowsTheOrderTheSearchAndEachChange) {
    // Stores a keepsake and then overwrites its record with one that has a fixed date, so that the
    // newest-first order is known beforehand.
    auto store = [this](const std::string& id, const std::string& title,
                        const std::vector<std::string>& documents, const char* added) {
        const std::filesystem::path folder = storeKeepsake(id, title, documents);
        std::string list;
        for (const std::string& document : documents) {
            // Builds the inside of a JSON array, such as "one.html","two.html". Nothing is
            // escaped, so titles and names must hold no quotes or backslashes.
            list += (list.empty() ? "\"" : ",\"") + document + "\"";
        }
        test::writeFile(folder / "package.json", R"({"title":")" + title + R"(","documents":[)" +
                                                     list + R"(],"added":")" + added + "\"}");
    };
    store("a", "Story 10", {"index.html"}, "2024-01-04T00:00:00Z");
    store("b", "Story 2", {"one.html", "two.html"}, "2024-01-01T00:00:00Z");
    store("c", "Caf\u00e9", {"menu.html"}, "2024-01-03T00:00:00Z");
    store("d", "Summer", {"lake.html"}, "2024-01-02T00:00:00Z");
    start();
    waitUntilReady();
    KeepsakeLibraryPanel& panel = screen().panel();
    Gtk::SearchEntry& search = panel.searchField();

    // Each row of the list as its keepsake's title and its document's name, in the list's order.
    using Rows = std::vector<std::string>;
    // Reads the model behind the page's list, not the row widgets, because after the import at the
    // end the library lies behind the playback screen. Items that are not keepsake rows fail the
    // cast and are passed over.
    auto listed = [this] {
        Rows found;
        auto items = std::dynamic_pointer_cast<Gio::ListModel>(screen().page().list().get_model());
        for (guint i = 0; i < items->get_n_items(); ++i) {
            if (auto row = std::dynamic_pointer_cast<KeepsakeRowItem>(items->get_object(i))) {
                found.push_back(row->row.package->title() + "/" + row->row.title);
            }
        }
        return found;
    };
    // The model's own order, against which the "disk" order is compared.
    auto onDisk = [this] {
        Rows found;
        for (const auto& package : model().packages()) {
            for (const LibraryRow& row : libraryRows(package)) {
                found.push_back(package->title() + "/" + row.title);
            }
        }
        return found;
    };
    // Numbers inside titles count by value, so Story 2 comes before Story 10, where a plain
    // comparison of characters would put 10 first. The accented title sorts with the letter C.
    const Rows byTitle = {"Caf\u00e9/menu", "Story 2/one", "Story 2/two", "Story 10/index",
                          "Summer/lake"};
    struct Step {
        const char* what;
        std::function<void()> change;
        Rows rows;
    };
    // As the menu chooses, and as keys type and take back letters at the end.
    auto choose = [&](const char* order) {
        return [&panel, order] {
            panel.activate_action("panel.order", Glib::Variant<Glib::ustring>::create(order));
        };
    };
    // Inserts one letter at a time, so the search goes through each text in between: "ory 1" typed
    // after "st" passes "sto", "stor" and so on.
    auto type = [&search](const char* letters) {
        return [&search, letters] {
            for (const char* letter = letters; *letter != '\0'; ++letter) {
                // The call moves this position on as it inserts, so it needs a variable; starting
                // at the current length puts the letter at the end.
                int at = static_cast<int>(search.get_text().size());
                search.insert_text(std::string(1, *letter), 1, at);
            }
        };
    };
    auto takeBack = [&search](int letters) {
        return [&search, letters] {
            for (int i = 0; i < letters; ++i) {
                // Start and end mark the last letter: "story 1" has length 7, so 6 to 7 is
                // deleted. Five rounds leave "st".
                const int length = static_cast<int>(search.get_text().size());
                search.delete_text(length - 1, length);
            }
        };
    };
    // The steps share one window, and each starts from what the earlier ones left, so their order
    // matters: "st" relies on the "s" before it, and after the removal Story 2 has a single row in
    // all later steps. "CAFE" finds the accented title, so neither case nor accents count in the
    // search.
    const Step steps[] = {
        {"by title", choose("title"), byTitle},
        {"s", type("s"), {"Story 2/one", "Story 2/two", "Story 10/index", "Summer/lake"}},
        {"st", type("t"), {"Story 2/one", "Story 2/two", "Story 10/index"}},
        {"story 1", type("ory 1"), {"Story 10/index"}},
        {"back to st", takeBack(5), {"Story 2/one", "Story 2/two", "Story 10/index"}},
        {"back to s", takeBack(1), {"Story 2/one", "Story 2/two", "Story 10/index", "Summer/lake"}},
        {"CAFE", [&search] { search.set_text("CAFE"); }, {"Caf\u00e9/menu"}},
        {"cleared", [&panel] { panel.clearSearch(); }, byTitle},
        {"newest first",
         choose("newest"),
         {"Story 10/index", "Caf\u00e9/menu", "Summer/lake", "Story 2/one", "Story 2/two"}},
        {"a removal",
         [this] {
             // Copies the entry out of the model's list, so it does not depend on that list while
             // the removal changes it.
             auto story =
                 *std::find_if(model().packages().begin(), model().packages().end(),
                               [](const auto& package) { return package->title() == "Story 2"; });
             screen().model().remove(story, "one.html");
             press(*findButton(*test::dialogTitled("Remove this library copy?"), "Remove"));
             test::runLoopUntil([this] { return !model().busy(); });
         },
         {"Story 10/index", "Caf\u00e9/menu", "Summer/lake", "Story 2/two"}},
        {"on disk", choose("disk"), {}},
        {"by title again",
         choose("title"),
         {"Caf\u00e9/menu", "Story 2/two", "Story 10/index", "Summer/lake"}},
        {"an import",
         [this] {
             // The import runs with the title order still chosen, so the new keepsake appears in
             // its alphabetical place and not at the end.
             tick();
             press(screen().importButton());
             picker->answer(std::vector<PickedFile>{{"Our Story.zip", SAMPLE_KEEPSAKE}});
             test::runLoopUntil([this] { return navigator().depth() == 2; });
         },
         {"Caf\u00e9/menu", "Our Story/index", "Story 2/two", "Story 10/index", "Summer/lake"}},
    };
    for (const Step& step : steps) {
        step.change();
        test::settle();
        // An empty expectation stands for the order of the model, since the order in which folders
        // are found on disk cannot be written down in advance.
        EXPECT_EQ(listed(), step.rows.empty() ? onDisk() : step.rows) << step.what;
        // The badge follows the search: it counts the rows listed now, not all those saved.
        EXPECT_EQ(panel.badge().get_text().raw(), std::to_string(listed().size())) << step.what;
    }
}

// A thousand keepsakes: rows are made only for those in sight; Tab from the last row in sight
// goes on to the next keepsake, whose rows are made and scrolled into sight, as Down and Up do
// row by row; scrolling the list to its end makes the rows of the last keepsake.
TEST_F(LibraryScreenTest, ALongLibraryMakesRowsOnlyForWhatIsInSight) {
    // Two documents each give 2000 rows. Numbering from k1000 to k1999 keeps every name equally
    // long.
    for (int i = 0; i < 1000; ++i) {
        std::string id = "k" + std::to_string(1000 + i);
        storeKeepsake(id, "Keepsake " + id, {"index.html", "story.html"});
    }
    start();
    waitUntilReady();
    test::settle();
    EXPECT_EQ(screen().panel().badge().get_text(), "2000");
    std::vector<KeepsakeRow*> made = rows();
    ASSERT_FALSE(made.empty());
    // Every keepsake has an "index" and a "story", so a title alone does not tell rows apart; the
    // subtitle adds the keepsake's name.
    auto nameOf = [](KeepsakeRow* row) { return row->title() + " " + row->subtitle(); };
    std::vector<std::string> madeNames;
    for (KeepsakeRow* row : made) {
        madeNames.push_back(nameOf(row));
        EXPECT_TRUE(shown(*row)) << row->subtitle();
        EXPECT_TRUE(row->openButton().is_sensitive());
    }

    // The last row in sight is the lowest one.
    KeepsakeRow* lowest = *std::max_element(made.begin(), made.end(), [](auto* a, auto* b) {
        // One row counts as less than another when it lies higher: its top, seen from the other
        // row, then has a negative y. The greatest is therefore the lowest on the page.
        double x = 0;
        double y = 0;
        return a->translate_coordinates(*b, 0, 0, x, y) && y < 0;
    });
    // The remove button is the last stop in its row, so Tab from here has to leave the row.
    lowest->removeButton().grab_focus();
    ASSERT_TRUE(test::pressKey(*window, "Tab"));
    // The list scrolls the focused row into sight over the frames that follow: on a loaded
    // machine, more than one.
    std::vector<KeepsakeRow*> now;
    // This iterator belongs to the vector above it. Each round of the wait replaces that vector,
    // so the iterator is found anew in the same round.
    auto next = now.end();
    test::runLoopUntil([&] {
        now = rows();
        next = std::find_if(now.begin(), now.end(), [&](KeepsakeRow* row) {
            return &row->openButton() == window->get_focus();
        });
        return next != now.end();
    });
    ASSERT_NE(next, now.end());
    // The next row, which was not in sight before, now in sight.
    EXPECT_EQ(std::count(madeNames.begin(), madeNames.end(), nameOf(*next)), 0);
    EXPECT_TRUE(shown(**next));

    // Down keeps to the column, row after row; Up comes back.
    auto focusedRow = [&]() -> KeepsakeRow* {
        // Looks at the remove buttons alone, so null also means that the key has left the column.
        for (KeepsakeRow* row : rows()) {
            if (&row->removeButton() == window->get_focus()) return row;
        }
        return nullptr;
    };
    (*next)->removeButton().grab_focus();
    // Collects four names in all: the starting row, two steps down and one back up.
    std::vector<std::string> visited{nameOf(*next)};
    for (const char* key : {"Down", "Down", "Up"}) {
        ASSERT_TRUE(test::pressKey(*window, key));
        test::settle();
        KeepsakeRow* row = focusedRow();
        ASSERT_NE(row, nullptr) << key;
        EXPECT_TRUE(shown(*row)) << key;
        visited.push_back(nameOf(row));
    }
    // Row after row in the list's order, and one back.
    std::vector<std::string> listed;
    for (const auto& package : model().packages()) {
        for (const LibraryRow& row : libraryRows(package)) {
            listed.push_back(row.title + " " + row.subtitle);
        }
    }
    // If the starting row is number 10 in the model, the expected visits are 10, 11, 12 and 11.
    // The model supplies the order, because most rows are not made.
    const auto from = std::find(listed.begin(), listed.end(), visited[0]) - listed.begin();
    // Keeps the indexes below within the list, and fails as well when the starting row was not
    // found, as its position is then the list's size.
    ASSERT_LT(from + 2, static_cast<long>(listed.size()));
    EXPECT_EQ(visited, (std::vector<std::string>{listed[from], listed[from + 1], listed[from + 2],
                                                 listed[from + 1]}));

    // One scroll bar up and down: the page's, which scrolls the list with everything else.
    std::vector<Gtk::ScrolledWindow*> scrollers = test::findAll<Gtk::ScrolledWindow>(screen());
    // Leaves out scrollers that are hidden or cannot scroll up and down; whatever remains could
    // show a vertical scroll bar of its own.
    std::erase_if(scrollers, [](Gtk::ScrolledWindow* scroller) {
        Gtk::PolicyType sideways;
        Gtk::PolicyType upAndDown;
        scroller->get_policy(sideways, upAndDown);
        return !shown(*scroller) || upAndDown == Gtk::PolicyType::NEVER;
    });
    ASSERT_EQ(scrollers, std::vector<Gtk::ScrolledWindow*>{&screen().page()});
    Glib::RefPtr<Gtk::Adjustment> position = scrollers.front()->get_vadjustment();
    EXPECT_LT(position->get_page_size(), position->get_upper());
    // The last possible position is the full height less one page: with 10000 in all and 600 in
    // sight, that is 9400.
    position->set_value(position->get_upper() - position->get_page_size());
    test::settle();
    const std::string last =
        "Keepsake " + model().packages().back()->directory().filename().string();
    // The list's height is an estimate until the rows near the end are laid out, so the end
    // moves as they are: kept at the bottom until the last row shows, as a dragged bar is.
    test::runLoopUntil([&] {
        // Set again in every round, because the upper bound changes while more rows are laid out.
        position->set_value(position->get_upper() - position->get_page_size());
        std::vector<KeepsakeRow*> inSight = rows();
        return !inSight.empty() && inSight.back()->subtitle() == last + " \u00b7 On this device";
    });
    std::vector<KeepsakeRow*> atTheEnd = rows();
    ASSERT_GE(atTheEnd.size(), 2u);
    EXPECT_EQ(atTheEnd.back()->subtitle(), last + " \u00b7 On this device");
    EXPECT_TRUE(shown(*atTheEnd.back()));
    // Far fewer than the 2000 listed. The limit is generous because the number in sight depends on
    // the heights of window and rows.
    EXPECT_LT(atTheEnd.size(), 200u);
}

// Tab goes through every row in order, its open button, its save button and its remove button,
// and on out of the list, as it did when the rows were a plain column.
TEST_F(LibraryScreenTest, TabVisitsEveryRowInOrder) {
    // The middle keepsake has two documents, so the walk also passes between rows of the same
    // keepsake.
    storeKeepsake("a", "One", {"one.html"});
    storeKeepsake("b", "Two", {"two.html", "three.html"});
    storeKeepsake("c", "Four", {"four.html"});
    start();
    waitUntilReady();
    test::settle();
    std::vector<Gtk::Widget*> expected;
    for (KeepsakeRow* row : rows()) {
        expected.push_back(&row->openButton());
        expected.push_back(&row->saveButton());
        expected.push_back(&row->removeButton());
    }
    // Four documents with three buttons each make twelve stops.
    ASSERT_EQ(expected.size(), 12u);
    expected.front()->grab_focus();
    std::vector<Gtk::Widget*> visited{window->get_focus()};
    // Moves twelve times from the first button, which gives thirteen entries: the first twelve
    // must be the buttons in order, and the last must lie outside the list.
    for (std::size_t i = 1; i < expected.size() + 1; ++i) {
        window->child_focus(Gtk::DirectionType::TAB_FORWARD);
        visited.push_back(window->get_focus());
    }
    EXPECT_EQ(std::vector<Gtk::Widget*>(visited.begin(), visited.end() - 1), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), visited.back()), 0);
}

// "Check my keepsakes" shows its progress, then each keepsake's verdict in its rows; "Save a
// copy..." of a row, named after its keepsake, saves through the save dialog and says where.
TEST_F(LibraryScreenTest, ChecksTheKeepsakesAndSavesACopyOfOne) {
    // A folder of its own for the ZIP and the saved copy, apart from the library.
    test::TemporaryDirectory sources;
    test::writeZip(sources / "Our Story.zip",
                   {test::zipFile("index.html", "<p>Our story</p>"),
                    test::zipStoredFile("photo.jpg", std::string(100000, 'p')),
                    test::zipFile("story.plumex",
                                  R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")});
    // The same ZIP is imported twice, so the two keepsakes share their title and differ only in
    // the damage done next.
    auto keepsake = importPackageBlocking(libraryRoot(), {(sources / "Our Story.zip").string()});
    auto damaged = importPackageBlocking(libraryRoot(), {(sources / "Our Story.zip").string()});
    // Shortens the photo from 100000 bytes to 10 after the import, so the file no longer matches
    // what was added.
    std::filesystem::resize_file(damaged->content() / "photo.jpg", 10);
    storeKeepsake("old", "Older", {"older.html"});
    start();
    waitUntilReady();

    Gtk::Button& check = screen().panel().checkButton();
    EXPECT_TRUE(test::hasAccessibleLabel(check, "Check my keepsakes"));
    ASSERT_TRUE(check.is_sensitive() && shown(check));
    // Clicked without letting the loop run: the check of a few small files is over at once.
    g_signal_emit_by_name(check.gobj(), "clicked");
    EXPECT_TRUE(shown(screen().progressBlock()));
    EXPECT_TRUE(shown(screen().stopButton()));
    EXPECT_TRUE(test::hasAccessibleLabel(screen().stopButton(), "Stop checking your keepsakes"));
    // A second check cannot be started while one is running.
    EXPECT_FALSE(check.is_sensitive());
    test::runLoopUntil([this] { return !model().checkingOrSaving(); });
    // A multiset, because the order of the keepsakes is not fixed but repeats must count: two
    // keepsakes with two rows and one with a single row make five.
    std::multiset<std::string> subtitles;
    for (KeepsakeRow* row : rows()) subtitles.insert(row->subtitle());
    // Each of the imported keepsakes has two documents, its page and its photo.
    const std::string checked = "Our Story \u00b7 Checked: every file is as it was added.";
    const std::string damagedText =
        "Our Story \u00b7 Damaged: 1 file changed. Import it again from your copy.";
    EXPECT_EQ(subtitles, (std::multiset<std::string>{
                             checked, checked, damagedText, damagedText,
                             "Older \u00b7 Not checked: added before checks were kept."}));
    EXPECT_TRUE(check.is_sensitive());

    KeepsakeRow* row = nullptr;
    for (KeepsakeRow* candidate : rows()) {
        // The capital letter matters: the older keepsake's line says "Not checked" and must not
        // match. Of the two rows that do, the last is kept, and either would serve.
        if (candidate->subtitle().find("Checked") != std::string::npos) row = candidate;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(test::hasAccessibleLabel(row->saveButton(), "Save a copy of Our Story..."));
    press(row->saveButton());
    // The suggested name comes from the keepsake's title, not from the document in the row.
    ASSERT_EQ(picker->suggested, std::vector<std::string>{"Our Story.zip"});
    EXPECT_EQ(picker->parents.back(), window.get());
    const std::filesystem::path copy = sources / "Saved Story.zip";
    // Answers with another name than the one suggested, so the message has to report the place
    // really chosen.
    picker->answerSave(copy);
    test::runLoopUntil([this] { return !model().checkingOrSaving(); });
    test::settle();
    EXPECT_TRUE(shown(screen().messageBox()));
    EXPECT_EQ(std::string(screen().messageText().get_text()), copySavedText(*keepsake, copy));
    // Imports the saved file into a separate folder, which shows that it is a complete keepsake
    // again and not merely a file that exists.
    auto again = importPackageBlocking(sources / "again", {copy.string()});
    EXPECT_EQ(again->documents(), keepsake->documents());
    EXPECT_EQ(test::readFile(again->content() / "photo.jpg"),
              test::readFile(keepsake->content() / "photo.jpg"));
}

// The check ends in one line under the heading; its button lists only the damaged keepsakes,
// which the badge and the heading's name then count, and then all of them again.
TEST_F(LibraryScreenTest, TheCheckIsSummedUpAndTheDamagedCanBeListedAlone) {
    // Sets up one keepsake of each kind the summary tells apart: whole, damaged, and stored
    // without anything to compare against.
    test::TemporaryDirectory sources;
    test::writeZip(sources / "Our Story.zip",
                   {test::zipFile("index.html", "<p>Our story</p>"),
                    test::zipStoredFile("photo.jpg", std::string(1000, 'p')),
                    test::zipFile("story.plumex",
                                  R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")});
    importPackageBlocking(libraryRoot(), {(sources / "Our Story.zip").string()});
    auto damaged = importPackageBlocking(libraryRoot(), {(sources / "Our Story.zip").string()});
    std::filesystem::resize_file(damaged->content() / "photo.jpg", 10);
    storeKeepsake("old", "Older", {"older.html"});
    start();
    waitUntilReady();
    KeepsakeLibraryPanel& panel = screen().panel();
    Gtk::Button& damagedOnly = panel.damagedOnlyButton();
    // Before any check the line already has its text, and the button for the damaged ones stays
    // hidden because none are known.
    EXPECT_EQ(std::string(panel.summaryText().get_text()), notCheckedYetText);
    EXPECT_FALSE(shown(damagedOnly));

    press(panel.checkButton());
    test::runLoopUntil([this] { return !model().checkingOrSaving(); });
    waitForRows();
    EXPECT_TRUE(shown(panel.summaryText()));
    // The summary counts keepsakes, three here, while the badge counts rows, of which there are
    // five.
    EXPECT_EQ(std::string(panel.summaryText().get_text()),
              "1 of 3 keepsakes is damaged; 1 was added before checks were kept.");
    ASSERT_TRUE(shown(damagedOnly));
    EXPECT_EQ(damagedOnly.get_label(), "Show only the damaged keepsake");

    // Takes the focus first, so the test can see below that the button keeps it while its label
    // and the list change.
    damagedOnly.grab_focus();
    press(damagedOnly);
    waitForRows();
    std::vector<std::string> subtitles;
    for (KeepsakeRow* row : rows()) subtitles.push_back(row->subtitle());
    const std::string damagedText =
        "Our Story \u00b7 Damaged: 1 file changed. Import it again from your copy.";
    EXPECT_EQ(subtitles, (std::vector<std::string>{damagedText, damagedText}));
    EXPECT_EQ(panel.badge().get_text(), "2");
    // Two of five: the damaged keepsake has two rows, out of two, two and one.
    EXPECT_EQ(std::string(panel.badge().get_tooltip_text()), damagedShownTooltip(2, 5));
    EXPECT_TRUE(test::hasAccessibleLabel(
        panel.heading(), "My keepsakes, 2 of 5 saved keepsakes: only the damaged ones are shown"));
    EXPECT_EQ(damagedOnly.get_label(), "Show all keepsakes");
    EXPECT_EQ(window->get_focus(), &damagedOnly);

    press(damagedOnly);
    waitForRows();
    // The second press restores all five rows without another check.
    EXPECT_EQ(rows().size(), 5u);
    EXPECT_EQ(panel.badge().get_text(), "5");
    EXPECT_TRUE(test::hasAccessibleLabel(panel.heading(), "My keepsakes, 5 saved keepsakes"));
    EXPECT_EQ(damagedOnly.get_label(), "Show only the damaged keepsake");
}

// Messages and progress show below the page, and the line that sums up a check is there before
// it: none of them moves a row, whether the page is scrolled to the list or to its end.
TEST_F(LibraryScreenTest, ProgressMessagesAndTheCheckMoveNoRow) {
    test::TemporaryDirectory sources;
    test::writeZip(sources / "Our Story.zip",
                   {test::zipFile("index.html", "<p>Our story</p>"),
                    test::zipFile("story.plumex",
                                  R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")});
    auto damaged = importPackageBlocking(libraryRoot(), {(sources / "Our Story.zip").string()});
    // Deleting the page makes the check find damage, so that the button for the damaged keepsakes
    // appears later on and could push the rows down.
    std::filesystem::remove(damaged->content() / "index.html");
    // Thirty more keepsakes, k10 to k39, make the page long enough to scroll.
    for (int i = 10; i < 40; ++i) {
        storeKeepsake("k" + std::to_string(i), "Keepsake " + std::to_string(i), {"index.html"});
    }
    start();
    waitUntilReady();
    // The panel's heading at the top of the page's sight, its rows below.
    double x = 0;
    // Receives how far the panel's top lies below the page's visible top; scrolling by that
    // distance brings it to the upper edge.
    double y = 0;
    ASSERT_TRUE(screen().panel().translate_coordinates(screen().page(), 0, 0, x, y));
    scrollPage(y);
    ASSERT_TRUE(inSight(screen().panel().heading()));
    // Remembers the folder's name and not a row pointer, because rows can be made anew; each check
    // looks the row up again.
    const std::string id = model().packages().at(3)->directory().filename().string();
    ASSERT_NE(rowOf(id), nullptr);
    const double where = heightInWindow(*rowOf(id));
    // Compares the row's place with the one measured before anything was shown. Exact equality is
    // intended: a shift of a single pixel is a failure.
    auto stays = [&](const char* when) {
        waitForRows();
        KeepsakeRow* row = rowOf(id);
        ASSERT_NE(row, nullptr) << when;
        EXPECT_EQ(heightInWindow(*row), where) << when;
    };

    // Asks the model for a message directly, which needs no drag.
    screen().model().refuseDrop();
    ASSERT_TRUE(shown(screen().messageBox()));
    EXPECT_TRUE(screen().messageBox().is_ancestor(screen().statusArea()));
    stays("a message shown");
    tick();
    press(screen().importButton());
    ASSERT_TRUE(shown(screen().progressBlock()));
    // Starting an import clears the message, so the progress takes its place in the same area.
    EXPECT_FALSE(shown(screen().messageBox()));
    EXPECT_TRUE(screen().progressBlock().is_ancestor(screen().statusArea()));
    stays("the picker's progress shown");
    picker->answer(std::nullopt);
    test::runLoopUntil([this] { return !model().busy(); });
    stays("the progress gone");

    press(screen().panel().checkButton());
    test::runLoopUntil([this] { return !model().checkingOrSaving(); });
    // The button must be there before the rows are measured, otherwise its effect on their place
    // would go unseen.
    ASSERT_TRUE(shown(screen().panel().damagedOnlyButton()));
    stays("the check summed up");

    // At the page's end, where a shorter sight would push the rows down.
    Glib::RefPtr<Gtk::Adjustment> page = screen().page().get_vadjustment();
    // The page's full height is more than it can scroll, so this ends exactly at the bottom.
    scrollPage(page->get_upper());
    const std::string last = model().packages().back()->directory().filename().string();
    ASSERT_NE(rowOf(last), nullptr);
    const double atTheEnd = heightInWindow(*rowOf(last));
    screen().model().refuseDrop();
    waitForRows();
    EXPECT_EQ(heightInWindow(*rowOf(last)), atTheEnd) << "a message shown at the end";
}

// Home, End, Page Up and Page Down move the focus through a long list, to keepsakes whose rows
// were not made, keeping to the column; the page scrolls to them.
TEST_F(LibraryScreenTest, HomeEndAndPageKeysMoveThroughALongList) {
    // One document each, so that rows and keepsakes have the same numbering, 0 to 299.
    for (int i = 0; i < 300; ++i) {
        storeKeepsake("k" + std::to_string(1000 + i), "Keepsake " + std::to_string(1000 + i),
                      {"index.html"});
    }
    start();
    waitUntilReady();
    // Taken from the model, so that positions are also known for keepsakes whose rows are not
    // made.
    std::vector<std::string> order;
    for (const auto& package : model().packages()) {
        order.push_back(package->directory().filename().string());
    }
    auto at = [&](const std::string& id) {
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    // Hides the button press of the same name within this test: here it sends a key. After each
    // key it checks that the focus is in sight and still in the save column.
    auto press = [&](const char* key) {
        EXPECT_TRUE(test::pressKey(*window, key)) << key;
        waitForRows();
        Gtk::Widget* focus = window->get_focus();
        EXPECT_TRUE(focus != nullptr && inSight(*focus)) << key;
        EXPECT_TRUE(focus != nullptr && focus->has_css_class("keepsake-row-save")) << key;
    };
    // Starts in the middle column, so a key that jumped to a row's first or last button would be
    // noticed.
    rowOf(order.front())->saveButton().grab_focus();

    press("End");
    EXPECT_EQ(focusedKeepsake(), order.back());
    press("Page_Up");
    const auto pageUp = at(focusedKeepsake());
    EXPECT_LT(pageUp, 299);
    // The last keepsake is number 299, so one page up must land between 260 and 298. The exact
    // number depends on the window's height.
    EXPECT_GT(pageUp, 299 - 40) << "about a page of rows";
    press("Page_Down");
    EXPECT_EQ(focusedKeepsake(), order.back());
    press("Home");
    EXPECT_EQ(focusedKeepsake(), order.front());
    press("Page_Down");
    // A page has to be equally long in both directions: if Page Up went from 299 to 285, that is
    // 14 rows, and Page Down from 0 must reach 14.
    EXPECT_EQ(at(focusedKeepsake()), 299 - pageUp);
    press("Page_Up");
    EXPECT_EQ(focusedKeepsake(), order.front());
}

// Back from a keepsake, the focus is on its row again, wherever the page was scrolled; back from
// a keepsake just added, on its new row.
TEST_F(LibraryScreenTest, BackFromAKeepsakeTheFocusIsOnItsRow) {
    // Forty keepsakes, k10 to k49, so that top and bottom of the page cannot be in sight together.
    for (int i = 10; i < 50; ++i) {
        storeKeepsake("k" + std::to_string(i), "Keepsake " + std::to_string(i), {"index.html"});
    }
    start();
    waitUntilReady();
    scrollPage(screen().page().get_vadjustment()->get_upper());
    // Third from the end of forty, so its row is in sight once the page is scrolled down.
    const std::string id = model().packages().at(37)->directory().filename().string();
    ASSERT_NE(rowOf(id), nullptr);
    press(rowOf(id)->openButton());
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    // Moves the page to the top while playback covers it, so the row is out of sight and going
    // back has to scroll to it.
    screen().page().get_vadjustment()->set_value(0);
    ASSERT_TRUE(test::pressKey(*window, "<Alt>Left"));
    test::runLoopUntil([this] { return navigator().depth() == 1; });
    // The row is scrolled back into sight over the frames that follow: on a loaded machine,
    // more than one.
    test::runLoopUntil([&] {
        waitForRows();
        return rowOf(id) != nullptr && inSight(rowOf(id)->openButton());
    });
    EXPECT_EQ(focusedKeepsake(), id);
    ASSERT_NE(rowOf(id), nullptr);
    EXPECT_EQ(window->get_focus(), &rowOf(id)->openButton());
    EXPECT_TRUE(inSight(rowOf(id)->openButton()));

    importFiles(download({"new.html"}));
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    ASSERT_TRUE(test::pressKey(*window, "<Alt>Left"));
    test::runLoopUntil([this] { return navigator().depth() == 1; });
    // A keepsake just added stands last in the model.
    const std::string added = model().packages().back()->directory().filename().string();
    test::runLoopUntil([&] {
        waitForRows();
        // The name comparison comes first: it holds only when a row has the focus, so the pointer
        // behind it is not null.
        return focusedKeepsake() == added && inSight(*window->get_focus());
    });
    EXPECT_EQ(focusedKeepsake(), added);
    EXPECT_TRUE(window->get_focus() != nullptr && inSight(*window->get_focus()));
}

TEST_F(LibraryScreenTest, BadgeAndRowsOfKeepsakesWithOneAndThreeDocuments) {
    storeKeepsake("a", "One", {"folder/Our Story.html"});
    // Three kinds of document, one in a subfolder; the rows show only a, b and d.
    storeKeepsake("b", "Three", {"a.html", "b.jpg", "c/d.mp4"});
    start();
    waitUntilReady();

    KeepsakeLibraryPanel& panel = screen().panel();
    EXPECT_EQ(panel.badge().get_text(), "4");
    EXPECT_EQ(panel.badge().get_tooltip_text(), "4 saved keepsakes");
    std::vector<std::string> titles = rowTitles();
    ASSERT_EQ(titles.size(), 4u);
    // Grouped by keepsake, in the library's listing order.
    std::vector<std::string> one = {"Our Story"};
    std::vector<std::string> three = {"a", "b", "d"};
    // Which of the two folders is found first is not fixed, so the expected order starts with
    // whichever the model lists first.
    std::vector<std::string> expected = model().packages().front()->title() == "One" ? one : three;
    for (const auto& title : model().packages().front()->title() == "One" ? three : one) {
        expected.push_back(title);
    }
    EXPECT_EQ(titles, expected);
    for (KeepsakeRow* row : rows()) {
        EXPECT_NE(findLabel(*row, row->subtitle()), nullptr);
        EXPECT_EQ(row->removeButton().get_tooltip_text(), "Remove library copy");
        EXPECT_TRUE(test::hasAccessibleLabel(row->removeButton(), "Remove library copy"));
        EXPECT_TRUE(row->openButton().get_focusable() && row->removeButton().get_focusable());
    }
    EXPECT_FALSE(emptyTextShown());

    // Closing hides the rows and the divider, not the heading with its count.
    EXPECT_TRUE(panel.expanded());
    EXPECT_TRUE(test::isAccessiblyExpanded(panel.heading(), true));
    press(panel.heading());
    EXPECT_FALSE(panel.expanded());
    EXPECT_TRUE(test::isAccessiblyExpanded(panel.heading(), false));
    EXPECT_FALSE(shown(panel.divider()));
    // The keepsakes are still in the library; a closed panel merely has no rows in sight.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(shown(panel.badge()));
    EXPECT_NE(findLabel(panel.heading(), "My keepsakes"), nullptr);
    press(panel.heading());
    // Opening the panel again must bring back its last row too, not just the first.
    EXPECT_TRUE(shown(*rows().back()));
}

// Documents that share a name ("index") are told apart by their keepsake's title on the second
// line; a document named like its keepsake keeps the plain line.
TEST_F(LibraryScreenTest, RowsNameTheirKeepsakeWhenTheDocumentNameDiffers) {
    // Two keepsakes share a document name, and the third has a document named like itself, so both
    // forms of the second line occur.
    storeKeepsake("a", "Our Story", {"index.html"});
    storeKeepsake("b", "Holiday", {"index.html"});
    storeKeepsake("c", "Recipes", {"Recipes.html"});
    start();
    waitUntilReady();

    std::vector<std::string> subtitles;
    for (KeepsakeRow* row : rows()) {
        std::vector<std::string> texts = labelTexts(row->openButton());
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], row->title());
        EXPECT_TRUE(test::hasAccessibleLabel(row->openButton(), row->title()));
        EXPECT_TRUE(test::hasAccessibleDescription(row->openButton(), texts[1]));
        // All remove buttons have the same name, so the description has to say which row each
        // belongs to.
        EXPECT_TRUE(test::hasAccessibleDescription(row->removeButton(),
                                                   row->title() + " \u00b7 " + texts[1]));
        subtitles.push_back(texts[1]);
    }
    // Sorted before comparing, as the order of the folders is not fixed.
    std::sort(subtitles.begin(), subtitles.end());
    EXPECT_EQ(subtitles,
              (std::vector<std::string>{"Holiday \u00b7 On this device", "On this device",
                                        "Our Story \u00b7 On this device"}));
    std::vector<std::string> titles = rowTitles();
    std::sort(titles.begin(), titles.end());
    // This comparison puts capitals before small letters, so "Recipes" comes ahead of "index".
    EXPECT_EQ(titles, (std::vector<std::string>{"Recipes", "index", "index"}));
    EXPECT_EQ(screen().panel().badge().get_text(), "3");
}

TEST_F(LibraryScreenTest, OneDocumentCountsOneAndAnEmptyKeepsakeGivesNoRows) {
    storeKeepsake("a", "One", {"index.html"});
    // A stored keepsake without documents adds nothing to the badge, which counts documents.
    storeKeepsake("b", "Nothing", {});
    start();
    waitUntilReady();

    EXPECT_EQ(screen().panel().badge().get_text(), "1");
    EXPECT_EQ(screen().panel().badge().get_tooltip_text(), "1 saved keepsake");
    EXPECT_EQ(rowTitles(), std::vector<std::string>{"index"});
    // One listed document is enough to keep the empty text away.
    EXPECT_FALSE(emptyTextShown());
}

TEST_F(LibraryScreenTest, EmptyLibraryShowsZeroAndTheEmptyText) {
    start();
    waitUntilReady();
    // The test has stored nothing, so the folder is there because the start created it.
    EXPECT_TRUE(std::filesystem::is_directory(libraryRoot()));
    EXPECT_EQ(screen().panel().badge().get_text(), "0");
    Gtk::Label* empty = findLabel(screen().panel(), "Your saved keepsakes will appear here.");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(shown(*empty));
}

TEST_F(LibraryScreenTest, HelpAndLicensesOpenFromTheTitleBar) {
    // Deliberately without waiting for the load, since both buttons have to work in every state.
    start();
    press(screen().helpButton());
    EXPECT_EQ(navigator().depth(), 2u);
    EXPECT_EQ(shownTitle(), "Guidance and FAQ");
    // The title alone could belong to another screen, so the type of the top one is checked as
    // well.
    EXPECT_NE(dynamic_cast<ReaderHelpScreen*>(&navigator().top()), nullptr);
    press(navigator().backButton());
    EXPECT_EQ(navigator().depth(), 1u);

    press(screen().licensesButton());
    Gtk::Window* licenses = test::dialogTitled("Software licenses");
    ASSERT_NE(licenses, nullptr);
    // The dialog must be the toolkit's about dialog, whose licence text and icon are read below.
    auto* page = dynamic_cast<Gtk::AboutDialog*>(licenses);
    ASSERT_NE(page, nullptr);
    // It carries the Reader's own icon, found also before the Reader is installed.
    EXPECT_EQ(page->get_logo_icon_name(), "io.quorvane.Reader");
    EXPECT_TRUE(
        g_resources_get_info("/io/quorvane/Reader/icons/scalable/apps/io.quorvane.Reader.svg",
                             G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
    // The licence text lists every component with its licence.
    std::string all = page->get_license();
    for (const char* component :
         {"GTK 4: GNU Lesser General Public License 2.1 or later.",
          "WebKitGTK: GNU Lesser General Public License 2 or later and BSD 2-Clause License.",
          "libzip: BSD 3-Clause License.", "zlib: zlib License.",
          "Boost (Beast, Asio): Boost Software License 1.0.",
          "JSON for Modern C++ (nlohmann/json): MIT License."}) {
        EXPECT_NE(all.find(component), std::string::npos) << component << " in:\n" << all;
    }
}

TEST_F(LibraryScreenTest, EveryControlIsReachedByTabAndNamed) {
    storeKeepsake("a", "Story", {"one.html", "two.html"});
    start([this] { return support.path(); });
    waitUntilReady();
    // Ticked so that the import button is sensitive; otherwise the loop below would pass over it.
    tick();
    std::vector<Gtk::Widget*> reached = test::reachedByTab(*window);
    std::vector<Gtk::Widget*> controls;
    for (Gtk::Widget* widget : test::findAll<Gtk::Widget>(*window)) {
        // In GTK 4 a check button is not a kind of button, so it needs a test of its own.
        bool control = dynamic_cast<Gtk::Button*>(widget) != nullptr ||
                       dynamic_cast<Gtk::CheckButton*>(widget) != nullptr;
        // Hidden or insensitive controls take no focus, so they are not expected among those
        // reached.
        if (!control || !shown(*widget) || !widget->is_sensitive()) continue;
        // The window's own minimise, maximise and close buttons are the desktop's.
        if (widget->get_ancestor(GTK_TYPE_WINDOW_CONTROLS) != nullptr) continue;
        controls.push_back(widget);
        EXPECT_TRUE(test::hasName(*widget)) << G_OBJECT_TYPE_NAME(widget->gobj());
        EXPECT_NE(std::find(reached.begin(), reached.end(), widget), reached.end())
            << "not reached: " << G_OBJECT_TYPE_NAME(widget->gobj()) << " "
            << (labelTexts(*widget).empty() ? "" : labelTexts(*widget).front());
    }
    // Header buttons, box, two links, import, heading, two rows with their bins, footer links.
    EXPECT_GE(controls.size(), 15u);
}

TEST_F(LibraryScreenTest, DroppedFilesWaitForTheTickThenOpenImportsThemWithoutThePicker) {
    start();
    waitUntilReady();
    EXPECT_EQ(pendingShown(), "");
    // The drop is accepted though the box is not ticked, but the file only waits: nothing is
    // imported yet.
    EXPECT_TRUE(dropFiles({SAMPLE_KEEPSAKE}));
    EXPECT_EQ(pendingShown(), "Ready to add: Our Story.zip");
    ASSERT_EQ(screen().clearPendingButtons().size(), 1u);
    EXPECT_TRUE(shown(*screen().clearPendingButtons().front()));
    EXPECT_TRUE(test::hasAccessibleLabel(*screen().clearPendingButtons().front(),
                                         "Don't add Our Story.zip"));
    EXPECT_FALSE(screen().importButton().is_sensitive());
    EXPECT_FALSE(shown(screen().progressBlock()));

    tick();
    press(screen().importButton());
    // The waiting file replaces the picker's answer, so the same button imports without asking.
    EXPECT_FALSE(picker->open());
    EXPECT_EQ(pendingShown(), "");
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    test::settle();

    // The picker notes a parent each time it is opened, so an empty list shows that it stayed
    // closed throughout.
    EXPECT_TRUE(picker->parents.empty());
    EXPECT_EQ(shownTitle(), "Our Story");
    // The list is out of sight behind the playback screen: its rows are not made yet.
    EXPECT_EQ(listedTitles(), std::vector<std::string>{"index"});
    EXPECT_EQ(test::listNames(libraryRoot()).size(), 1u);
    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
}

TEST_F(LibraryScreenTest, FilesDroppedOnATickedBoxAreImportedAtOnce) {
    start();
    waitUntilReady();
    // With the box ticked beforehand, the drop itself starts the import and uses up the tick, with
    // no press of the button.
    tick();
    EXPECT_TRUE(dropFiles(paths(download({"index.html"}))));
    EXPECT_FALSE(screen().acknowledgment().checkBox().get_active());
    test::runLoopUntil([this] { return navigator().depth() == 2; });
    test::settle();

    EXPECT_TRUE(picker->parents.empty());
    EXPECT_EQ(listedTitles(), std::vector<std::string>{"index"});
    EXPECT_EQ(pendingShown(), "");
}

TEST_F(LibraryScreenTest, TextAndWebAddressesAreRefusedAndThePendingFilesStay) {
    start();
    waitUntilReady();
    ASSERT_TRUE(dropFiles(paths(download({"index.html"}))));
    // The download consists of two files, so the line gives their number and not a name.
    ASSERT_EQ(pendingShown(), "Ready to add: 2 files");

    tick();
    // Text is turned down by the drop target itself, whereas a web address offered as a file
    // further below is taken and refused afterwards. Both must end in the same message.
    EXPECT_FALSE(dropText("https://example.com/Our%20Story.zip"));
    ASSERT_TRUE(shown(screen().messageBox()));
    std::string refusal = screen().messageText().get_text();
    EXPECT_NE(refusal.find("Only files on this device can be added"), std::string::npos);
    EXPECT_EQ(pendingShown(), "Ready to add: 2 files");

    // The files handed over again clear the message, which the next refusal brings back.
    handOverFiles(*window, download({"index.html"}));
    test::settle();
    ASSERT_FALSE(shown(screen().messageBox()));
    EXPECT_TRUE(dropFiles({"https://example.com/Our%20Story.zip"}));
    EXPECT_EQ(screen().messageText().get_text().raw(), refusal);
    // The same files handed over twice still make one line, and the refused address has not pushed
    // them out.
    EXPECT_EQ(pendingShown(), "Ready to add: 2 files");
    // A refusal starts no import and so does not use up the tick.
    EXPECT_TRUE(screen().acknowledgment().checkBox().get_active());
    EXPECT_FALSE(picker->open());
    EXPECT_TRUE(test::listNames(libraryRoot()).empty());

    // Empties the one line there is, which also hides the block.
    press(*screen().clearPendingButtons().front());
    EXPECT_EQ(pendingShown(), "");
}

TEST_F(LibraryScreenTest, FilesHandedOverWhileBusyWaitUntilItIsFree) {
    start();
    waitUntilReady();
    tick();
    // The open picker keeps the model busy, and that is the state in which the files arrive.
    press(screen().importButton());
    ASSERT_TRUE(picker->open());
    handOverFiles(*window, {{"Our Story.zip", SAMPLE_KEEPSAKE}});
    test::settle();
    EXPECT_EQ(pendingShown(), "Ready to add: Our Story.zip");
    EXPECT_TRUE(shown(screen().progressBlock()));

    // A second hand-over waits on a line of its own; "Don't add" takes only its own line.
    handOverFiles(*window, download({"index.html"}));
    picker->answer(std::nullopt);
    test::settle();
    EXPECT_FALSE(model().busy());
    EXPECT_EQ(pendingShown(), "Ready to add: Our Story.zip\nReady to add: 2 files");
    // The cancelled picker used up the tick, so the waiting files need a new one before they are
    // added.
    EXPECT_FALSE(screen().importButton().is_sensitive());
    EXPECT_TRUE(rows().empty());
    ASSERT_EQ(screen().clearPendingButtons().size(), 2u);
    // Buttons and lines are in the same order, so the first button takes away the first line
    // alone.
    press(*screen().clearPendingButtons().front());
    EXPECT_EQ(pendingShown(), "Ready to add: 2 files");
}

// A check runs beside playback: while it runs every row still opens and plays, and saving,
// removing, another check and "Open a keepsake" wait for it.
TEST_F(LibraryScreenTest, RowsOpenAndPlayWhileTheKeepsakesAreChecked) {
    storeKeepsake("a", "Earlier", {"earlier.html", "more.html"});
    start();
    waitUntilReady();
    tick();
    // Fetched before the check starts: asking for the rows afterwards would wait, and the check
    // could be over by then.
    const std::vector<KeepsakeRow*> made = rows();
    ASSERT_EQ(made.size(), 2u);

    // Clicked without letting the loop run: the check of two small files is over at once.
    g_signal_emit_by_name(screen().panel().checkButton().gobj(), "clicked");
    ASSERT_TRUE(model().checkingOrSaving());
    for (KeepsakeRow* row : made) {
        EXPECT_TRUE(row->openButton().is_sensitive());
        EXPECT_FALSE(row->saveButton().is_sensitive());
        EXPECT_FALSE(row->removeButton().is_sensitive());
    }
    EXPECT_TRUE(shown(screen().progressBlock()));
    EXPECT_FALSE(screen().importButton().is_sensitive());
    EXPECT_FALSE(screen().panel().checkButton().is_sensitive());

    // Sent as a bare signal for the same reason, so that playback opens while the check is still
    // running.
    g_signal_emit_by_name(made[1]->openButton().gobj(), "clicked");
    EXPECT_EQ(navigator().depth(), 2u);
    EXPECT_EQ(shownTitle(), "more");
    test::runLoopUntil([this] { return !model().checkingOrSaving(); });
    // The end of the check must not close the playback screen.
    EXPECT_EQ(navigator().depth(), 2u);
    // The box was ticked before the check. That a check does not use the tick up shows in the
    // button being sensitive again.
    EXPECT_TRUE(screen().importButton().is_sensitive());
}

TEST(ComponentRegistration, EachFailureIsOneConsoleLineAndTheRestStillRuns) {
    ComponentRegistry& registry = ComponentRegistry::shared();
    // The whole process shares one registry, so it is emptied here and at the end; otherwise this
    // test and its neighbours would see each other's components.
    registry.clear();
    // Supplies the link opener and no file picker, so exactly one registration fails.
    registry.registerNativeWebView(std::make_shared<test::FakeLinkOpener>());
    std::ostringstream console;
    // Writes to a stream of the test's own, which lets the complete output be compared: a second
    // failure line would break the match.
    registerAppComponents(console, [] { return std::filesystem::path("/support"); });

    EXPECT_EQ(console.str(),
              "Quorvane Reader: the file picker component failed to register: the host "
              "registered no native file picker. The application may not work as expected until "
              "the file picker component is removed from the application's build.\n");
    // The components that did register stay usable after the failure, while asking for the missing
    // one throws.
    EXPECT_NO_THROW(registry.linkOpener());
    EXPECT_EQ(registry.supportDirectory(), std::filesystem::path("/support"));
    EXPECT_THROW(registry.filePicker(), PlatformFailure);
    registry.clear();
}

}  // namespace
}  // namespace quorvane
