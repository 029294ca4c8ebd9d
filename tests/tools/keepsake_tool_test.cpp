/*
 * Runs the program at KEEPSAKE_TOOL as a separate process and checks its `list`, `import`,
 * `remove`, `export` and `check` commands by exit status, printed text and the files left behind.
 * The fixture gives each test its own library path, which does not exist until the test or the
 * tool creates it. Tests fill it either by writing bare records with store or by importing an
 * archive, which also gives the keepsake its content. Expected rows are built from the directory's
 * own listing order, since the tool prints in that order and it need not be sorted. Later tests
 * kill the tool midway, limit its descriptors or take away its permissions.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "import/import_helper.h"
#include "keepsake/keepsake_export.h"
#include "keepsake/library_leftovers.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

using test::writeFile;

// The full path of a system program, for running it; empty when it is not installed.
std::string systemProgram(const char* name) {
    // runProgram does not search PATH, so a program found here has to be passed on by its full
    // path. GLib allocates the result, which is copied before it is freed.
    gchar* found = g_find_program_in_path(name);
    std::string path = found != nullptr ? found : "";
    g_free(found);
    return path;
}

// `arguments` is a copy, so putting the program in front as argv[0] leaves the caller's list
// alone.
test::ProgramRun keepsakeTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KEEPSAKE_TOOL);
    return test::runProgram(arguments);
}

class KeepsakeTool : public testing::Test {
protected:
    // `documents` is pasted into the JSON array as it stands, so callers supply the quotes and
    // commas: R"("story.html")" gives "documents":["story.html"]. Only the record is written, with
    // no content beside it.
    void store(const std::string& id, const std::string& documents) {
        writeFile(root / id / "package.json",
                  R"({"version":1,"title":"t","documents":[)" + documents + "]}");
    }

    // Declared before `root`, which is computed from it; the whole library goes when `dir` is
    // destroyed.
    test::TemporaryDirectory dir;
    std::filesystem::path root = dir / "library" / "keepsakes";
};

TEST_F(KeepsakeTool, ListPrintsOneRowPerDocumentInListingOrder) {
    store("aaa", R"("index.html","media/b.mp4")");
    store("bbb", R"("story.html")");
    // The record is well formed, so it is the folder's name, with its leading dot, that must keep
    // it out of the list: no row is expected for it.
    store(".import-ccc", R"("hidden.html")");
    std::string expected;
    for (const std::string& id : test::listNames(root)) {
        if (id == "aaa") expected += "aaa\tindex.html\naaa\tmedia/b.mp4\n";
        if (id == "bbb") expected += "bbb\tstory.html\n";
    }
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

TEST_F(KeepsakeTool, ListCreatesAMissingRoot) {
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(root));
}

TEST_F(KeepsakeTool, ListSkipsFoldersItCannotReadWithTheScreensLine) {
    store("aaa", R"("index.html")");
    // Invalid JSON. The list still exits 0 and prints the readable keepsake, with the complaint on
    // standard error alone.
    writeFile(root / "bad" / "package.json", "[1,");
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "aaa\tindex.html\n");
    EXPECT_EQ(run.err,
              "A keepsake folder in your library could not be read: \u201cbad\u201d. It is left "
              "as it is.\n");
}

TEST_F(KeepsakeTool, ListFailureShowsTheScreensMessage) {
    // Creates `library` as a folder and `keepsakes` as a regular file in it, so the root exists
    // but cannot be listed.
    writeFile(root, "a file where the library belongs");
    test::ProgramRun run = keepsakeTool({"list", root.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;
}

TEST_F(KeepsakeTool, RemovePrintsTheRemainingDocumentsThenTheWholeKeepsake) {
    store("aaa", R"("a.html","b.html","c.html")");
    test::ProgramRun first = keepsakeTool({"remove", root.string(), "aaa", "b.html"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "a.html\nc.html\n");
    // Its outcome shows in the next step: c.html is the last document, and takes the folder with
    // it, only if a.html has gone.
    keepsakeTool({"remove", root.string(), "aaa", "a.html"});
    test::ProgramRun last = keepsakeTool({"remove", root.string(), "aaa", "c.html"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(last.out, "removed keepsake\n");
    EXPECT_FALSE(std::filesystem::exists(root / "aaa"));
}

TEST_F(KeepsakeTool, RemoveOfAnUnlistedDocumentFails) {
    store("aaa", R"("a.html")");
    test::ProgramRun run = keepsakeTool({"remove", root.string(), "aaa", "zzz.html"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The document \u201czzz.html\u201d cannot be used: Unknown keepsake.\n");
    // The refused removal must not have touched the keepsake, whose one real document is still
    // recorded.
    EXPECT_TRUE(std::filesystem::exists(root / "aaa" / "package.json"));
}

// Every failure reads as a sentence that names what was not done and ends with the system's
// reason, never as the system's raw text.
TEST_F(KeepsakeTool, FailuresReadAsSentences) {
    store("aaa", R"("a.html")");
    // The three characters "[1," end where a value should follow, so the parser reports column 4.
    // The expected text below holds the parser's full wording and changes with it.
    writeFile(root / "broken" / "package.json", "[1,");
    const std::string gone = (dir / "gone.zip").string();
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"import", root.string(), gone},
         "The Reader could not open the ZIP \u201c" + gone + "\u201d: No such file.\n"},
        {{"remove", root.string(), "nosuchid", "a.html"},
         "There is no keepsake \u201cnosuchid\u201d in this library.\n"},
        {{"export", root.string(), "nosuchid", (dir / "copy.zip").string()},
         "There is no keepsake \u201cnosuchid\u201d in this library.\n"},
        {{"remove", root.string(), "broken", "a.html"},
         "The keepsake record \u201c" + (root / "broken" / "package.json").string() +
             "\u201d is not valid JSON: parse error at line 1, column 4: syntax error while "
             "parsing value - unexpected end of input; expected '[', '{', or a literal.\n"},
    };
    for (const auto& c : cases) {
        test::ProgramRun run = keepsakeTool(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments[0];
        EXPECT_EQ(run.err, c.err) << c.arguments[0];
    }
}

TEST_F(KeepsakeTool, ImportsTheSampleKeepsake) {
    test::ProgramRun run = keepsakeTool({"import", root.string(), SAMPLE_KEEPSAKE});
    ASSERT_EQ(run.status, 0) << run.err;
    // Drops the final newline; the next check proves that it was one. With no output, size() - 1
    // wraps to the largest value, substr gives "", and the comparison with "\n" fails as it
    // should.
    const std::string id = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(run.out, id + "\n");
    // The new keepsake must be the sole entry, so a staging folder left beside it would fail here
    // too.
    EXPECT_EQ(test::listNames(root), std::vector<std::string>{id});

    test::ProgramRun list = keepsakeTool({"list", root.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(id + "\tindex.html\n"), std::string::npos) << list.out;
}

TEST_F(KeepsakeTool, ImportRefusalShowsTheScreensMessage) {
    writeFile(dir / "photo.jpg", "jpg");
    test::ProgramRun empty = keepsakeTool({"import", root.string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Choose a keepsake file.\n");

    // Names the same script twice, once unquoted and once in single quotes; the message must list
    // it once. The file itself is not created, which is what causes the refusal.
    writeFile(dir / "index.html", "<script src=js/player.js></script><script src='js/player.js'>");
    writeFile(dir / "story.plumex", R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    test::ProgramRun missing = keepsakeTool(
        {"import", root.string(), (dir / "index.html").string(), (dir / "story.plumex").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(
        missing.err,
        "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, or "
        "select the HTML and this file together. Your saved keepsakes are unchanged.\n");
    // listNames throws for a folder that does not exist, so this also requires that the refused
    // imports left a root, and an empty one.
    EXPECT_TRUE(test::listNames(root).empty());
}

// Waits up to `seconds` for `done`; whether it came true.
bool within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so it is asked at least once and again after the
    // last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The importing process killed outright (the out-of-memory killer, a logout) takes its helper
// with it at once, and the next run's sweep takes the folder the import left.
TEST_F(KeepsakeTool, ImportKilledMidwayTakesItsHelperWithItAndLeavesOnlyWhatTheSweepTakes) {
    // A gigabyte of pictures, from a small archive: seconds of extraction if nothing ends it.
    const std::string picture(16 << 20, '\0');
    // Compressed once and reused for 64 entries: 64 times 16 MiB is 1 GiB to extract.
    const std::string compressed = test::rawDeflate(picture);
    std::vector<test::ZipEntry> entries{
        test::zipFile("index.html", "<p>"),
        test::zipFile("s.plumex", R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")};
    for (int i = 0; i < 64; ++i) {
        // `content` stays empty, so the CRC and size must be given: their defaults would describe
        // zero bytes and not match the stream in `data`.
        entries.push_back(test::ZipEntry{.name = "photos/" + std::to_string(i) + ".jpg",
                                         .data = compressed,
                                         .crc = test::zipCrc32(picture),
                                         .declaredSize = picture.size()});
    }
    test::writeZip(dir / "big.zip", entries);

    // These strings need names because `argv` below only points into them; a temporary's
    // characters would be gone before the spawn.
    const std::string rootArgument = root.string();
    const std::string zip = (dir / "big.zip").string();
    const gchar* argv[] = {KEEPSAKE_TOOL, "import", rootArgument.c_str(), zip.c_str(), nullptr};
    GPid tool = 0;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would put a process in between, and the tool would
    // not be this process's child to wait for.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL),
                              nullptr, nullptr, &tool, nullptr));
    pid_t helper = 0;
    // True once the helper has been seen and some import folder holds at least one photo, so the
    // kill lands during extraction. The helper's pid is kept from the first sighting, because
    // after the kill it can no longer be found as the tool's child.
    auto extracting = [&] {
        if (helper == 0) helper = test::childNamed(tool, importHelperName);
        std::error_code error;
        // The error code covers the time before the tool has created the root: the iterator is
        // then at its end and the condition is tried again.
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
            std::filesystem::directory_iterator photos(entry.path() / "content" / "photos", error);
            if (!error && photos != std::filesystem::directory_iterator()) return helper != 0;
        }
        return false;
    };
    ASSERT_TRUE(within(60, extracting)) << "no helper was seen extracting";
    // SIGKILL cannot be caught, so the tool gets no chance to stop its helper or delete its
    // folder.
    ASSERT_EQ(::kill(tool, SIGKILL), 0);
    int status = 0;
    ::waitpid(tool, &status, 0);
    g_spawn_close_pid(tool);

    // Gone, or dead with every thread and waiting for whoever inherited it to collect it.
    auto helperEnded = [&] {
        const std::string process = "/proc/" + std::to_string(helper);
        std::ifstream stat(process + "/stat");
        std::string pid, command, state;
        if (!(stat >> pid >> command >> state)) return true;
        // A process whose main thread has ended shows "Z" while its other threads may still run;
        // one entry left under `task` means they have ended too.
        return state == "Z" && test::listNames(process + "/task").size() == 1;
    };
    // One second is far less than the extraction would take, so a helper that merely ran to its
    // end would not pass.
    EXPECT_TRUE(within(1, helperEnded)) << "the helper ran on after the import's process died";

    ASSERT_EQ(test::listNames(root).size(), 1u);
    EXPECT_TRUE(test::listNames(root).front().starts_with(stagingPrefix));
    // Called in this process with the current time, in place of starting the tool again. The check
    // above shows there was one folder for it to take.
    sweepLeftovers(root, std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE(test::listNames(root).empty());
}

TEST_F(KeepsakeTool, WrongArgumentsPrintUsage) {
    // `remove` also needs a keepsake and a document. Wrong usage exits 2, which sets it apart from
    // the 1 of a command that failed.
    test::ProgramRun run = keepsakeTool({"remove", root.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("usage:")) << run.err;
}

// `check` prints one line per keepsake in the library's order, exactly as scripts read it, and
// exits 1 when any is damaged; `export` writes the copy that imports back to the same files.
TEST_F(KeepsakeTool, CheckTellsEachKeepsakeAndExportSavesACopy) {
    // Each call imports the sample again as a keepsake with its own id. It uses EXPECT because a
    // fatal ASSERT cannot be used in a lambda that returns a value.
    auto imported = [&] {
        test::ProgramRun run = keepsakeTool({"import", root.string(), SAMPLE_KEEPSAKE});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.size() - 1);
    };
    const std::string fine = imported();
    const std::string damaged = imported();
    // A bare record with nothing to check its content against: it is reported "unchecked", and
    // that alone does not make the command fail.
    store("old", R"("index.html")");
    // `damage` is the word expected for the second import, so the first call passes "ok" while
    // that keepsake is still whole.
    auto expected = [&](const std::string& damage) {
        std::string lines;
        for (const std::string& id : test::listNames(root)) {
            if (id == fine) lines += fine + "\tok\n";
            if (id == damaged) lines += damaged + "\t" + damage + "\n";
            if (id == "old") lines += "old\tunchecked\n";
        }
        return lines;
    };
    test::ProgramRun run = keepsakeTool({"check", root.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected("ok"));

    // One file taken away and one added make the two differences in "damaged 2"; an extra file
    // counts even when it is empty.
    std::filesystem::remove(root / damaged / "content" / "index.html");
    writeFile(root / damaged / "content" / "added.js", "");
    run = keepsakeTool({"check", root.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected("damaged 2"));

    const std::filesystem::path copy = dir / "Our Story.zip";
    run = keepsakeTool({"export", root.string(), fine, copy.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    run = keepsakeTool({"import", (dir / "again").string(), copy.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string again = run.out.substr(0, run.out.size() - 1);
    // Walks the original's files and reads each one's counterpart at the same relative path;
    // readFile throws if the copy lacks it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / fine / "content")) {
        if (!entry.is_regular_file()) continue;
        const auto relative = entry.path().lexically_relative(root / fine / "content");
        EXPECT_EQ(test::readFile(dir / "again" / again / "content" / relative),
                  test::readFile(entry.path()))
            << relative;
    }

    // A damaged keepsake must not be exported, and the refusal must leave no partial archive under
    // the chosen name.
    run = keepsakeTool({"export", root.string(), damaged, (dir / "Damaged.zip").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "Damaged.zip"));
}

// `export` takes any name the folder's file system takes, up to its 255 bytes, and a name it
// refuses fails with a sentence, not the system's words; either way nothing else is left there.
TEST_F(KeepsakeTool, ExportTakesAnyNameTheFolderTakes) {
    test::ProgramRun run = keepsakeTool({"import", root.string(), SAMPLE_KEEPSAKE});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string id = run.out.substr(0, run.out.size() - 1);
    const std::filesystem::path saved = dir / "Saved";
    std::filesystem::create_directories(saved);

    // 251 letters and the 4 of ".zip" make exactly 255 bytes; the extra "n" in the second export
    // makes 256, one too many.
    const std::string longest = std::string(251, 'n') + ".zip";
    run = keepsakeTool({"export", root.string(), id, (saved / longest).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    run = keepsakeTool({"import", (dir / "again").string(), (saved / longest).string()});
    EXPECT_EQ(run.status, 0) << run.err;

    run = keepsakeTool({"export", root.string(), id, (saved / ("n" + longest)).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "The copy cannot be saved under that name: the folder does not accept it, as it is "
              "too long or holds characters the folder cannot store. Choose a shorter name.\n");
    // Only the first export's file may be there, so a temporary file left by either export would
    // fail this.
    EXPECT_EQ(test::listNames(saved), std::vector<std::string>{longest});
}

// A library of 1,000 keepsakes checks right under a limit of 256 open files, the hard limit
// too, so that the tool cannot raise it: every healthy keepsake "ok", and the one byte flipped
// among them found.
TEST_F(KeepsakeTool, CheckIsRightAtAnyLibrarySizeUnderAFewDescriptors) {
    test::writeZip(dir / "Small.zip",
                   {test::zipFile("index.html", "<script src=\"js/app.js\"></script>"),
                    test::zipFile("js/app.js", "let page = 1;"),
                    test::zipStoredFile("photos/a.jpg", std::string(5000, 'j')),
                    test::zipFile("story.plumex",
                                  R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})")});
    test::ProgramRun run = keepsakeTool({"import", root.string(), (dir / "Small.zip").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first = run.out.substr(0, run.out.size() - 1);
    // 999 copies and the imported original make 1,000. Each copy takes the whole folder, so it
    // should check as the original does.
    for (int i = 1; i < 1000; ++i) {
        std::filesystem::copy(root / first, root / ("copy-" + std::to_string(i)),
                              std::filesystem::copy_options::recursive);
    }
    const std::string flipped = "copy-617";
    {
        // Opening for both reading and writing keeps the existing bytes. The photo stays 5,000
        // bytes long with one 'j' turned into 'k', so its size gives nothing away. The block
        // closes the stream, which puts the change in the file before the check runs.
        std::fstream photo(root / flipped / "content" / "photos" / "a.jpg",
                           std::ios::in | std::ios::out | std::ios::binary);
        photo.seekp(4321);
        photo.put('k');
    }
    std::string expected;
    for (const std::string& id : test::listNames(root)) {
        expected += id + (id == flipped ? "\tdamaged 1\n" : "\tok\n");
    }
    const std::string prlimit = systemProgram("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "no prlimit";
    // The two numbers are the soft and the hard limit. With 1,000 keepsakes, a tool that held even
    // one descriptor open for each would run out.
    run = test::runProgram({prlimit, "--nofile=256:256", KEEPSAKE_TOOL, "check", root.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

// A keepsake the tool may not read is named "unreadable", and a folder whose record cannot be
// read is told on standard error: either way the check could not vouch for everything, and
// exits 1.
TEST_F(KeepsakeTool, CheckNamesWhatItCannotReadAndFails) {
    test::ProgramRun run = keepsakeTool({"import", root.string(), SAMPLE_KEEPSAKE});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string id = run.out.substr(0, run.out.size() - 1);
    const std::filesystem::path checks = root / id / "content-checks.json";
    ASSERT_EQ(::chmod(checks.c_str(), 0), 0);
    // Root reads whatever the permissions say: the check runs without that power.
    std::vector<std::string> command = {KEEPSAKE_TOOL, "check", root.string()};
    if (::geteuid() == 0) {
        const std::string setpriv = systemProgram("setpriv");
        if (setpriv.empty()) GTEST_SKIP() << "no setpriv to run without root's powers";
        // Goes in front of the tool's own command, which setpriv then runs. A program started by
        // root gains no capability outside the bounding set, so the mode 0 set above takes effect.
        command.insert(command.begin(), {setpriv, "--bounding-set=-dac_override,-dac_read_search"});
    }
    run = test::runProgram(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, id + "\tunreadable\n");
    EXPECT_EQ(run.err, "");

    // Makes the record readable again, so that the second failure comes from the "bad" folder
    // alone: the good keepsake now prints "ok" and the status is still 1.
    ASSERT_EQ(::chmod(checks.c_str(), 0600), 0);
    writeFile(root / "bad" / "package.json", "[1,");
    run = keepsakeTool({"check", root.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, id + "\tok\n");
    EXPECT_EQ(run.err,
              "A keepsake folder in your library could not be read: \u201cbad\u201d. It is left "
              "as it is.\n");
}

}  // namespace
}  // namespace quorvane
