/*
 * Drives the bookmark store of a keepsake from outside: a test sends it calls as JSON arrays, runs
 * the UI loop until the answer arrives, then compares the answer and the bookmark file as exact
 * text. The fixture supplies a fresh folder and the two ways of calling, and the parameterized
 * suites run tables of calls, keys, lengths and damaged files through it. The later tests look at
 * timing and loss: queued calls, writes shared by several saves, two stores or two processes on
 * one file, and a store, a run or a process that ends while saves wait. They count answers and
 * file replacements rather than look inside the store. In most of them the loop has to run before
 * an accepted save is answered, so what is checked before and after running it matters.
 */
#include "reader_bookmarks/reader_bookmarks.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The file after saving p3 under b1 from story.html.
const std::string oneBookmark = R"({"[\"story.html\",\"b1\"]":{"pageId":"p3"}})";
// The member name is itself a JSON array written as text, so its quotes are escaped once more
// inside the file.
const std::string twoBookmarks =
    R"({"[\"story.html\",\"b1\"]":{"pageId":"p3"},"[\"story.html\",\"b2\"]":{"pageId":"q"}})";

// Counts pieces, not bytes: 256 times "é" is 512 bytes of UTF-8 but 256 characters, which is what
// the length cases need.
std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Gives each test a keepsake folder of its own with no bookmark file in it. A test that needs an
// earlier state writes the file itself before it makes its call.
class ReaderBookmarksTest : public testing::Test {
protected:
    // The folder has to be made here because a save does not make it: with the folder gone, a save
    // is refused.
    ReaderBookmarksTest() { fs::create_directories(keepsake); }

    // One call through the UI loop; the result as compact JSON text, so member order counts.
    static std::string call(ReaderBookmarks& store, const Json& arguments) {
        // Stays empty until the callback has run, which may be inside handle() itself for a
        // refusal or later from the loop. The expected texts put "ok" before "bookmark", so a
        // result type that sorted its members by name would fail them.
        std::optional<ReaderBookmarks::Result> result;
        store.handle(arguments, [&](ReaderBookmarks::Result r) { result = std::move(r); });
        test::runLoopUntil([&] { return result.has_value(); });
        return result ? result->dump() : "(no result)";
    }
    // Opens a store for this one call and drops it after the answer, so two such calls in a row
    // also check that a bookmark outlives the store that saved it.
    std::string call(const std::string& document, const std::string& arguments) {
        ReaderBookmarks store(keepsake, document);
        return call(store, Json::parse(arguments));
    }

    // Gives nothing when there is no file, so a test can tell a file that was not created from one
    // that was created with some content.
    std::optional<std::string> bookmarksText() const {
        if (!fs::exists(bookmarksFile)) return std::nullopt;
        return test::readFile(bookmarksFile);
    }
    // A save writes its new text under this name first. A finished or refused save must not leave
    // it behind, so most tests end by asking this.
    bool pendingLeft() const { return fs::exists(keepsake / "reader-bookmarks.json.pending"); }

    test::TemporaryDirectory dir;
    // Members are initialized in the order they are declared, so dir must stay above keepsake, and
    // keepsake above bookmarksFile.
    fs::path keepsake = dir / "keepsake";
    fs::path bookmarksFile = keepsake / "reader-bookmarks.json";
};

// One call together with the bookmark file before and after it. An empty fileAfter demands that no
// file exists at all, which is how a load is shown to create none.
struct CallCase {
    // Also becomes the last part of the test's name, so it must be unique within the table and
    // made of characters GoogleTest accepts there, such as letters and digits.
    const char* name;
    std::optional<std::string> fileBefore;  // nothing: no bookmark file yet
    std::string document;
    std::string arguments;
    std::string result;
    std::optional<std::string> fileAfter;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in a failure,
// instead of the raw bytes of the struct.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class ReaderBookmarksCall : public ReaderBookmarksTest,
                            public testing::WithParamInterface<CallCase> {};

TEST_P(ReaderBookmarksCall, AnswersAndLeavesTheFile) {
    const CallCase& c = GetParam();
    if (c.fileBefore) test::writeFile(bookmarksFile, *c.fileBefore);
    EXPECT_EQ(call(c.document, c.arguments), c.result);
    // Compares the whole text, so the order of the members and the absence of spaces are checked
    // along with the values.
    EXPECT_EQ(bookmarksText(), c.fileAfter);
    EXPECT_FALSE(pendingLeft());
}

// Some rows fix less obvious rules. A save keeps "pageId" and drops "title" and "at". A replaced
// bookmark keeps its place among the members, while a new one goes last. A null save without a
// file still writes "{}". A load hands back a stored value such as "odd" that a save would have
// refused. Members the store does not know keep their values and order, though the spaces between
// them go.
INSTANTIATE_TEST_SUITE_P(
    LoadAndSave, ReaderBookmarksCall,
    testing::Values(
        CallCase{"LoadWithoutFileCreatesNone",
                 {},
                 "story.html",
                 R"(["load","b1"])",
                 R"({"ok":true,"bookmark":null})",
                 {}},
        CallCase{"FirstSaveCreatesTheFile",
                 {},
                 "story.html",
                 R"(["save","b1",{"pageId":"p3"}])",
                 R"({"ok":true})",
                 oneBookmark},
        CallCase{"LoadReturnsTheStoredObject", oneBookmark, "story.html", R"(["load","b1"])",
                 R"({"ok":true,"bookmark":{"pageId":"p3"}})", oneBookmark},
        CallCase{"LoadIgnoresFurtherArguments", oneBookmark, "story.html",
                 R"(["load","b1",{"pageId":"zz"},7])", R"({"ok":true,"bookmark":{"pageId":"p3"}})",
                 oneBookmark},
        CallCase{"LoadOfAnotherBookId", oneBookmark, "story.html", R"(["load","b2"])",
                 R"({"ok":true,"bookmark":null})", oneBookmark},
        CallCase{"SameBookIdOfAnotherDocumentIsSeparate", oneBookmark, "other.html",
                 R"(["load","b1"])", R"({"ok":true,"bookmark":null})", oneBookmark},
        CallCase{"SaveFromAnotherDocumentAddsAMember", oneBookmark, "other.html",
                 R"(["save","b1",{"pageId":"x"}])", R"({"ok":true})",
                 R"({"[\"story.html\",\"b1\"]":{"pageId":"p3"},)"
                 R"("[\"other.html\",\"b1\"]":{"pageId":"x"}})"},
        CallCase{"SaveKeepsOnlyThePageId",
                 {},
                 "story.html",
                 R"(["save","b1",{"title":"t","pageId":"p3","at":[1,2]}])",
                 R"({"ok":true})",
                 oneBookmark},
        CallCase{"SaveReplacesInPlace", twoBookmarks, "story.html",
                 R"(["save","b1",{"pageId":"p9"}])", R"({"ok":true})",
                 R"({"[\"story.html\",\"b1\"]":{"pageId":"p9"},)"
                 R"("[\"story.html\",\"b2\"]":{"pageId":"q"}})"},
        CallCase{"SaveOfNullRemoves", twoBookmarks, "story.html", R"(["save","b1",null])",
                 R"({"ok":true})", R"({"[\"story.html\",\"b2\"]":{"pageId":"q"}})"},
        CallCase{"SaveOfNullWithoutFileWritesAnEmptyObject",
                 {},
                 "story.html",
                 R"(["save","b1",null])",
                 R"({"ok":true})",
                 "{}"},
        CallCase{"SaveOfNullForAMissingKeyRewritesTheSame", oneBookmark, "story.html",
                 R"(["save","b9",null])", R"({"ok":true})", oneBookmark},
        CallCase{"LoadReturnsWhateverIsStored", R"({"[\"story.html\",\"b1\"]":"odd"})",
                 "story.html", R"(["load","b1"])", R"({"ok":true,"bookmark":"odd"})",
                 R"({"[\"story.html\",\"b1\"]":"odd"})"},
        CallCase{"OtherMembersKeepTheirValuesAndOrder",
                 "{ \"z\" : [1, {\"b\":2,\"a\":1}],\n \"a\": null }", "story.html",
                 R"(["save","b1",{"pageId":"p3"}])", R"({"ok":true})",
                 R"({"z":[1,{"b":2,"a":1}],"a":null,"[\"story.html\",\"b1\"]":{"pageId":"p3"}})"}),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The left-over text is cut off in the middle, so a load that took it for the bookmark file would
// be refused instead of answering null. The save then has to replace it without stumbling over a
// file that is already there.
TEST_F(ReaderBookmarksTest, StalePendingFileIsOverwrittenAndNeverRead) {
    test::writeFile(keepsake / "reader-bookmarks.json.pending", R"({"[\"story.html\",\"b1\"]":)");
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":null})");
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":true})");
    EXPECT_EQ(bookmarksText(), oneBookmark);
    EXPECT_FALSE(pendingLeft());
}

// The sweep at load takes a pending file that an interrupted run left, and none that a save of
// this run or of another process may still be writing.
TEST_F(ReaderBookmarksTest, SweepTakesOnlyThePendingFileOfAnInterruptedSave) {
    const fs::path pending = keepsake / "reader-bookmarks.json.pending";
    // Passed as the start of the run, an hour ahead makes a file written just now count as older
    // than the run, without waiting or changing its time.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    test::writeFile(pending, "{");
    // Here the run is said to have started an hour ago, so the file just written is newer and may
    // belong to a save of this run.
    ReaderBookmarks::sweepInterruptedSave(keepsake,
                                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_TRUE(fs::exists(pending)) << "a file newer than the run's start was taken";

    // Another process in the middle of a save: it holds the save lock.
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":true})");
    // The save above left no pending file, so a new one is needed. The child below opens the lock
    // file without O_CREAT, so that file must already exist when it starts.
    test::writeFile(pending, "{");
    // The first pipe tells the parent that the child holds the lock, the second tells the child
    // that it may let go. This fixes the order of the steps without any sleeping.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        // Opened after the fork on purpose: flock belongs to the open file description, so a
        // descriptor inherited from the parent would share its lock instead of standing against
        // it.
        int lock = ::open((keepsake / ".reader-bookmarks.lock").c_str(), O_RDWR);
        char byte = 1;
        // The order counts: take the lock, report it, then block until the parent answers. The
        // lock is released when the process ends and its descriptor closes.
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1 ||
            ::read(finish[0], &byte, 1) != 1) {
            // Leaves without running exit handlers or flushing buffers copied from the parent, so
            // the child does not act as a second test runner.
            _exit(1);
        }
        _exit(0);
    }
    char byte = 0;
    // Without this wait the sweep could run before the child has the lock, and would then rightly
    // take the file.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // By its age the file may now be taken, so the lock alone keeps it.
    ReaderBookmarks::sweepInterruptedSave(keepsake, later);
    EXPECT_TRUE(fs::exists(pending)) << "a save still running lost its file";
    ASSERT_EQ(::write(finish[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(saver, &status, 0);
    // Zero means that the child ended by itself with code 0, so it really held the lock while the
    // sweep ran. Its end also frees the lock for the next sweep.
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);

    // Same arguments as the sweep that spared the file; with the lock free, the file goes. The
    // saved bookmarks beside it must stay as they were.
    ReaderBookmarks::sweepInterruptedSave(keepsake, later);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(bookmarksText(), oneBookmark);
}

// Refused calls, each tried on a keepsake without a bookmark file and on one with a file:
// no file is created, an existing one is not touched.
class ReaderBookmarksRefusal : public ReaderBookmarksTest,
                               public testing::WithParamInterface<const char*> {};

TEST_P(ReaderBookmarksRefusal, AnswersNotOkAndWritesNothing) {
    const Json arguments = Json::parse(GetParam());
    {
        // The braces end this store before the bookmark file is written, so the second half starts
        // with a store that finds the file in place.
        ReaderBookmarks store(keepsake, "story.html");
        EXPECT_EQ(call(store, arguments), R"({"ok":false})");
        EXPECT_EQ(bookmarksText(), std::nullopt);
    }
    test::writeFile(bookmarksFile, oneBookmark);
    ReaderBookmarks store(keepsake, "story.html");
    EXPECT_EQ(call(store, arguments), R"({"ok":false})");
    EXPECT_EQ(bookmarksText(), oneBookmark);
    EXPECT_FALSE(pendingLeft());
}

// The operation must match exactly, so "Load" and "load " are refused. A fourth element is refused
// for a save, although a load ignores extra ones. A removal needs an explicit null, so a save of
// two elements is refused rather than taken as one. The last three rows are not arrays at all, and
// the object with members "0" and "1" is not accepted in place of one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ReaderBookmarksRefusal,
    testing::Values(R"([])", R"(["load"])", R"(["save"])", R"([null,"b1"])", R"([1,"b1"])",
                    R"(["read","b1"])", R"(["Load","b1"])", R"(["load ","b1"])", R"(["load",1])",
                    R"(["load",""])", R"(["load",null])", R"(["load",["b1"]])", R"(["save","b1"])",
                    R"(["save","b1",{"pageId":"p"},null])", R"(["save","b1",[]])",
                    R"(["save","b1","p3"])", R"(["save","b1",5])", R"(["save","b1",true])",
                    R"(["save","b1",{}])", R"(["save","b1",{"pageId":5}])",
                    R"(["save","b1",{"pageId":""}])", R"(["save","b1",{"pageId":null}])",
                    R"(["save","b1",{"pageId":["p"]}])", R"(["save",7,{"pageId":"p"}])",
                    R"({"0":"load","1":"b1"})", R"("load")", R"(null)"));

struct KeyCase {
    std::string document;
    std::string bookId;
    // Written as the parsed name, with one level of escaping. In the file itself the quotes and
    // backslashes are escaped a second time.
    std::string key;  // the member name in the file
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.key; }

class ReaderBookmarksKey : public ReaderBookmarksTest,
                           public testing::WithParamInterface<KeyCase> {};

TEST_P(ReaderBookmarksKey, IsTheCompactJsonOfDocumentAndBookId) {
    const KeyCase& c = GetParam();
    ReaderBookmarks store(keepsake, c.document);
    ASSERT_EQ(call(store, Json::array({"save", c.bookId, {{"pageId", "p"}}})), R"({"ok":true})");
    // Parsing takes off the outer escaping, so the name can be compared with the plain array text.
    // The size check makes sure that begin() is the one member just saved.
    Json file = Json::parse(test::readFile(bookmarksFile));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file.begin().key(), c.key);
    // Non-ASCII characters are stored as they are, not as \u escapes.
    EXPECT_EQ(test::readFile(bookmarksFile), Json::object({{c.key, {{"pageId", "p"}}}}).dump());
    // Reads back through the same store, so a key that was written one way and looked up another
    // would show here.
    EXPECT_EQ(call(store, Json::array({"load", c.bookId})),
              R"({"ok":true,"bookmark":{"pageId":"p"}})");
}

INSTANTIATE_TEST_SUITE_P(
    Format, ReaderBookmarksKey,
    testing::Values(
        KeyCase{"story.html", "b1", R"(["story.html","b1"])"},
        KeyCase{"histoire/été.html", "livre ✓ 😀", R"(["histoire/été.html","livre ✓ 😀"])"},
        KeyCase{"story.html", "say \"hi\" \\ a/b", R"(["story.html","say \"hi\" \\ a/b"])"},
        KeyCase{"story.html",
                "tab\tline\nbell\x07"
                "del\x7f",
                "[\"story.html\",\"tab\\tline\\nbell\\u0007del\x7f\"]"},
        KeyCase{"story.html", "sep\u2028", "[\"story.html\",\"sep\u2028\"]"}));

// The second save must add a member and leave the first alone, and loading from a.html afterwards
// must still give "pa" though "pb" was saved later.
TEST_F(ReaderBookmarksTest, KeyOfTheSameTextDiffersByDocument) {
    ASSERT_EQ(call("a.html", R"(["save","b1",{"pageId":"pa"}])"), R"({"ok":true})");
    ASSERT_EQ(call("b.html", R"(["save","b1",{"pageId":"pb"}])"), R"({"ok":true})");
    EXPECT_EQ(bookmarksText(),
              R"({"[\"a.html\",\"b1\"]":{"pageId":"pa"},"[\"b.html\",\"b1\"]":{"pageId":"pb"}})");
    EXPECT_EQ(call("a.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":{"pageId":"pa"}})");
}

// A text and whether it is accepted. The same answer is expected whether it serves as a book id or
// as a page id.
struct LengthCase {
    const char* name;
    std::string text;
    bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ReaderBookmarksLength : public ReaderBookmarksTest,
                              public testing::WithParamInterface<LengthCase> {};

// Book ids and page ids are 1 to 256 UTF-16 code units: a character outside the Basic
// Multilingual Plane counts two, any other character one, whatever its UTF-8 length.
TEST_P(ReaderBookmarksLength, AppliesToBookIdAndPageId) {
    const LengthCase& c = GetParam();
    const std::string ok = c.accepted ? R"({"ok":true})" : R"({"ok":false})";
    ReaderBookmarks store(keepsake, "story.html");

    EXPECT_EQ(call(store, Json::array({"save", c.text, {{"pageId", "p"}}})), ok);
    // A book id of the wrong length is refused on load too; it is not answered as a bookmark that
    // does not exist.
    EXPECT_EQ(call(store, Json::array({"load", c.text})),
              c.accepted ? R"({"ok":true,"bookmark":{"pageId":"p"}})" : R"({"ok":false})");

    // Now the text is the page id, under a valid book id, so a refusal can come from the page id
    // alone.
    EXPECT_EQ(call(store, Json::array({"save", "b1", {{"pageId", c.text}}})), ok);
    // After a refused save the load still succeeds and gives null, which shows that nothing was
    // stored under "b1".
    Json stored = Json::parse(call(store, Json::array({"load", "b1"})))["bookmark"];
    EXPECT_EQ(stored, (c.accepted ? Json{{"pageId", c.text}} : Json(nullptr)));
}

// Counting by example: 128 pairs are 256 units although they are 512 bytes, and one more "a" makes
// 257. 254 letters and a pair give 256 and pass; 255 letters and a pair give 257 and are refused,
// so a pair is not cut in half to fit. 256 times "€" passes with 768 bytes, which a limit on bytes
// would refuse.
INSTANTIATE_TEST_SUITE_P(
    Limits, ReaderBookmarksLength,
    testing::Values(LengthCase{"Empty", "", false}, LengthCase{"OneUnit", "a", true},
                    LengthCase{"AsciiAtTheLimit", repeated("a", 256), true},
                    LengthCase{"AsciiOverTheLimit", repeated("a", 257), false},
                    LengthCase{"TwoByteCharactersAtTheLimit", repeated("é", 256), true},
                    LengthCase{"TwoByteCharactersOverTheLimit", repeated("é", 257), false},
                    LengthCase{"ThreeByteCharactersAtTheLimit", repeated("€", 256), true},
                    LengthCase{"SurrogatePairsAtTheLimit", repeated("😀", 128), true},
                    LengthCase{"SurrogatePairsOverTheLimit", repeated("😀", 128) + "a", false},
                    LengthCase{"PairEndingAtTheLimit", repeated("a", 254) + "😀", true},
                    LengthCase{"PairCrossingTheLimit", repeated("a", 255) + "😀", false},
                    LengthCase{"LonePairCountsTwo", "😀", true}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// A bookmark file the store cannot take as a JSON object is never overwritten: every call
// answers "ok" false until someone repairs or removes it.
class ReaderBookmarksDamagedFile : public ReaderBookmarksTest,
                                   public testing::WithParamInterface<std::string> {};

TEST_P(ReaderBookmarksDamagedFile, RefusesEveryCallAndKeepsTheFile) {
    test::writeFile(bookmarksFile, GetParam());
    ReaderBookmarks store(keepsake, "story.html");
    EXPECT_EQ(call(store, Json::parse(R"(["load","b1"])")), R"({"ok":false})");
    EXPECT_EQ(call(store, Json::parse(R"(["save","b1",{"pageId":"p3"}])")), R"({"ok":false})");
    // Even a removal is refused, since it too would rewrite a file whose content could not be
    // understood.
    EXPECT_EQ(call(store, Json::parse(R"(["save","b1",null])")), R"({"ok":false})");
    EXPECT_EQ(bookmarksText(), GetParam());
    EXPECT_FALSE(pendingLeft());

    // The same store goes on: once the file is out of the way its next save succeeds, so the
    // earlier refusals are not remembered.
    fs::remove(bookmarksFile);
    EXPECT_EQ(call(store, Json::parse(R"(["save","b1",{"pageId":"p3"}])")), R"({"ok":true})");
    EXPECT_EQ(bookmarksText(), oneBookmark);
}

// The rows include valid JSON that is not an object, text after a complete object, a byte that is
// not UTF-8, and an object followed by a zero byte. The length 8 keeps that zero byte, since
// {"a":1} is 7 characters; without it the string would end there and be a good file.
INSTANTIATE_TEST_SUITE_P(Contents, ReaderBookmarksDamagedFile,
                         testing::Values("", "not json", R"({"[\"story.html\",\"b1\"]":)", "[]",
                                         "null", R"("text")", R"({"a":1} {"b":2})",
                                         "{\"a\":\"\xff\"}", std::string("{\"a\":1}\0", 8)));

TEST_F(ReaderBookmarksTest, UnreadableFileIsRefusedAndKept) {
    // A directory in the file's place cannot be read as a file, whichever user runs the test,
    // which permission bits would not ensure for root. The folder inside keeps it from being
    // empty, so it cannot simply be removed or replaced.
    fs::create_directories(bookmarksFile / "inside");
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":false})");
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":false})");
    EXPECT_TRUE(fs::is_directory(bookmarksFile / "inside"));
    EXPECT_FALSE(pendingLeft());
}

TEST_F(ReaderBookmarksTest, KeepsakeDirectoryGone) {
    // Works because the keepsake folder is still empty at this point. A load then finds no file
    // and answers null, while a save must fail without making the folder again.
    fs::remove(keepsake);
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":null})");
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":false})");
    EXPECT_FALSE(fs::exists(keepsake));
}

// Calls made at once, without waiting: each load sees the last save made before it, every
// save is applied in order, and every result comes on the loop. A refusal is answered at once.
TEST_F(ReaderBookmarksTest, CallsMadeAtOnceEachAnswerOnTheLoopAsMadeInOrder) {
    const auto loopThread = std::this_thread::get_id();
    ReaderBookmarks store(keepsake, "story.html");
    std::vector<std::optional<std::string>> results;
    std::vector<std::string> expected;
    bool allOnLoop = true;
    // Makes the callback for one numbered call. The number is copied because each callback runs
    // after the loop that made it has moved on; the rest is shared by reference and outlives the
    // loop run below.
    auto collect = [&](std::size_t call) {
        return [&, call](ReaderBookmarks::Result result) {
            allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            results[call] = result.dump();
        };
    };
    // 30 saves, 30 loads and one refused call. This stays under the 64 calls that may wait, so no
    // call here is refused for want of room.
    results.resize(61);
    // Round i uses slots 2i and 2i + 1. In round 7 the save of "p7" answers in slot 14, and the
    // load in slot 15 must give "p7", not the page of a later save already queued.
    for (int i = 0; i < 30; ++i) {
        std::string page = "p" + std::to_string(i);
        store.handle(Json::array({"save", "b1", {{"pageId", page}}}), collect(2 * i));
        store.handle(Json::array({"load", "b1"}), collect(2 * i + 1));
        expected.push_back(R"({"ok":true})");
        expected.push_back(R"({"ok":true,"bookmark":{"pageId":")" + page + "\"}}");
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), std::nullopt), 61)
        << "a result came back before the loop ran";
    // A load without a book id is answered inside handle(), ahead of the 60 calls made before it.
    store.handle(Json::array({"load"}), collect(60));
    expected.push_back(R"({"ok":false})");
    EXPECT_EQ(results.back(), R"({"ok":false})") << "a refusal waited";

    test::runLoopUntil(
        [&] { return std::count(results.begin(), results.end(), std::nullopt) == 0; });
    for (std::size_t call = 0; call < expected.size(); ++call) {
        EXPECT_EQ(results[call], expected[call]) << "call " << call;
    }
    EXPECT_TRUE(allOnLoop);
    EXPECT_EQ(bookmarksText(), R"({"[\"story.html\",\"b1\"]":{"pageId":"p29"}})");
    EXPECT_FALSE(pendingLeft());
}

// A page flooding the bridge: past 64 calls waiting, a call is refused at once, and the calls
// taken still run and answer in order.
TEST_F(ReaderBookmarksTest, CallsPastSixtyFourWaitingAreRefusedAtOnce) {
    ReaderBookmarks store(keepsake, "story.html");
    std::vector<std::string> answered;
    for (int i = 0; i < 100; ++i) {
        store.handle(Json::array({"save", "b1", {{"pageId", "p" + std::to_string(i)}}}),
                     [&answered, i](ReaderBookmarks::Result result) {
                         answered.push_back(std::to_string(i) + " " + result.dump());
                     });
    }
    // One call runs, 64 wait; the other 35 were answered before the loop ran.
    ASSERT_EQ(answered.size(), 35u);
    // The refused calls are 65 to 99, which makes 35, and the first of them to answer is number
    // 65.
    for (const std::string& answer : answered) EXPECT_TRUE(answer.ends_with(R"({"ok":false})"));
    EXPECT_EQ(answered.front().substr(0, 3), "65 ");
    test::runLoopUntil([&] { return answered.size() == 100; });
    // The refusals came first, so the last answer of all belongs to call 64, the last one taken,
    // and its page is what the file holds.
    EXPECT_EQ(answered.back(), R"(64 {"ok":true})");
    EXPECT_EQ(bookmarksText(), R"({"[\"story.html\",\"b1\"]":{"pageId":"p64"}})");
}

// A file at 10,000 bookmarks, or past 4 MiB, takes no new bookmark and is kept as it was;
// a bookmark already there can still be changed (below 4 MiB) or removed.
TEST_F(ReaderBookmarksTest, ASaveThatWouldTakeTheFilePastItsLimitsIsRefused) {
    // Builds a file whose keys have the store's own form, with 200-character page ids. 10,000
    // short keys make about 2.4 million bytes, below 4 MiB (4,194,304), so those cases meet the
    // limit on the number alone.
    auto fileOf = [](int keys, const std::string& bookPrefix) {
        Json bookmarks = Json::object();
        for (int i = 0; i < keys; ++i) {
            std::string key = Json::array({"story.html", bookPrefix + std::to_string(i)}).dump();
            bookmarks[key] = {{"pageId", std::string(200, 'p')}};
        }
        return bookmarks.dump();
    };
    // Adds about 240 bytes to each key, so 9,000 bookmarks make about 4.3 million bytes: past the
    // size limit while below the limit on their number. With its digits the id is at most 244
    // units, still a valid one.
    const std::string longBook(240, 'b');
    // Past 4 MiB even a change that shortens a page id from 200 characters to 2 is refused,
    // because the file would still be too large. A removal is allowed although it leaves the file
    // too large as well.
    const struct {
        const char* name;
        std::string file;
        std::string arguments;
        const char* result;
    } cases[] = {
        {"10,000 bookmarks, a new one", fileOf(10000, "b"), R"(["save","new",{"pageId":"p1"}])",
         R"({"ok":false})"},
        {"10,000 bookmarks, one changed", fileOf(10000, "b"), R"(["save","b7",{"pageId":"p1"}])",
         R"({"ok":true})"},
        {"10,000 bookmarks, one removed", fileOf(10000, "b"), R"(["save","b7",null])",
         R"({"ok":true})"},
        {"past 4 MiB, one changed", fileOf(9000, longBook),
         R"(["save",")" + longBook + R"(7",{"pageId":"p1"}])", R"({"ok":false})"},
        {"past 4 MiB, one removed", fileOf(9000, longBook),
         R"(["save",")" + longBook + R"(7",null])", R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        test::writeFile(bookmarksFile, c.file);
        EXPECT_EQ(call("story.html", c.arguments), c.result) << c.name;
        if (std::string(c.result) == R"({"ok":false})") {
            EXPECT_EQ(bookmarksText(), c.file) << c.name;
        } else {
            // An accepted call must have changed the file, so an answer of success without a write
            // would fail here.
            EXPECT_NE(bookmarksText(), c.file) << c.name;
        }
        EXPECT_FALSE(pendingLeft()) << c.name;
    }
}

// Both stores change the same file through the same loop. If each wrote back its own idea of the
// content, the saves of the other would vanish from it.
TEST_F(ReaderBookmarksTest, TwoStoresOfOneKeepsakeLoseNoSave) {
    // Each store gets 40 calls before the loop runs, below the 64 that may wait, though the two
    // together make 80.
    constexpr int savesEach = 40;
    ReaderBookmarks left(keepsake, "story.html");
    ReaderBookmarks reopened(keepsake, "story.html");
    int answered = 0;
    int refused = 0;
    auto count = [&](ReaderBookmarks::Result result) {
        ++answered;
        if (result.dump() != R"({"ok":true})") ++refused;
    };
    for (int i = 0; i < savesEach; ++i) {
        std::string index = std::to_string(i);
        left.handle(Json::array({"save", "l" + index, {{"pageId", "p" + index}}}), count);
        reopened.handle(Json::array({"save", "r" + index, {{"pageId", "p" + index}}}), count);
    }
    test::runLoopUntil([&] { return answered == 2 * savesEach; });
    EXPECT_EQ(refused, 0);

    Json file = Json::parse(test::readFile(bookmarksFile));
    EXPECT_EQ(file.size(), 2u * savesEach);
    for (int i = 0; i < savesEach; ++i) {
        std::string index = std::to_string(i);
        Json page = {{"pageId", "p" + index}};
        // A missing key yields null here, so a lost save shows as a mismatch naming its index
        // instead of an exception.
        EXPECT_EQ(file.value(R"(["story.html","l)" + index + "\"]", Json()), page) << index;
        EXPECT_EQ(file.value(R"(["story.html","r)" + index + "\"]", Json()), page) << index;
    }
    EXPECT_FALSE(pendingLeft());
}

// Two processes read, change and replace one file at the same time. Unless each holds the others
// off for the whole of that step, one would overwrite what the other had just added.
TEST_F(ReaderBookmarksTest, TwoProcessesSavingAtOnceLoseNoSave) {
    constexpr int savesEach = 150;
    std::vector<pid_t> savers;
    for (const char* saver : {"a", "b"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int refused = 0;
            for (int i = 0; i < savesEach; ++i) {
                Json call = Json::array({"save", saver + std::to_string(i), {{"pageId", "p"}}});
                // This form of handle() returns its result directly, so the child needs neither a
                // store nor a loop.
                if (!ReaderBookmarks::handle(keepsake, "story.html", call)["ok"]) ++refused;
            }
            // The number of refusals travels as the exit code. An exit code holds 0 to 255, so
            // savesEach must not grow past 255; at 150 no count can wrap round to 0.
            _exit(refused);
        }
        savers.push_back(pid);
    }
    for (pid_t pid : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal counts as a failure too, not just one that reports refused
        // saves.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused saves: " << status;
    }

    Json file = Json::parse(test::readFile(bookmarksFile));
    EXPECT_EQ(file.size(), 2u * savesEach);
    for (const char* saver : {"a", "b"}) {
        for (int i = 0; i < savesEach; ++i) {
            std::string key = std::string(R"(["story.html",")") + saver + std::to_string(i) + "\"]";
            EXPECT_TRUE(file.contains(key)) << key;
        }
    }
    EXPECT_FALSE(pendingLeft());
}

// The first answer destroys the store from inside its own callback, with 19 calls still queued.
// Those calls must reach the file while their results go nowhere.
TEST_F(ReaderBookmarksTest, StoreGoneDropsResultsButFinishesItsCalls) {
    auto store = std::make_unique<ReaderBookmarks>(keepsake, "story.html");
    int delivered = 0;
    for (int i = 0; i < 20; ++i) {
        store->handle(Json::array({"save", "b1", {{"pageId", "p" + std::to_string(i)}}}),
                      [&](ReaderBookmarks::Result) {
                          ++delivered;
                          store.reset();  // the screen is left while calls are queued
                      });
    }
    const std::string last = R"({"[\"story.html\",\"b1\"]":{"pageId":"p19"}})";
    // With the store gone no answer will tell when the work is done, so the file itself is watched
    // until it holds the last page.
    test::runLoopUntil([&] { return bookmarksText() == last; });
    // A later store's call goes through the loop again, after any stray result would have.
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":{"pageId":"p19"}})");
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(pendingLeft());
}

// A file of `count` bookmarks of other documents, `pageLength` characters each.
std::string filledFile(int count, std::size_t pageLength) {
    Json bookmarks = Json::object();
    for (int i = 0; i < count; ++i) {
        // The key has the form the store uses, for example ["other.html","b7"]. The other document
        // keeps these bookmarks from being taken for those that the tests save from story.html.
        bookmarks[Json::array({"other.html", "b" + std::to_string(i)}).dump()] = {
            {"pageId", std::string(pageLength, 'p')}};
    }
    return bookmarks.dump();
}

// Saves made while a write is under way wait, and all of them go into one write: the first
// save of a quiet second is written at once, the other 39 together after it, each answered
// only once the write that holds it is done.
TEST_F(ReaderBookmarksTest, SavesMadeWithinASecondShareOneWrite) {
    // Starts watching before the first save is made, so that the write made at once is counted as
    // well.
    test::FileReplacements rewrites(bookmarksFile);
    ReaderBookmarks store(keepsake, "story.html");
    std::vector<std::string> answers;
    std::vector<std::optional<std::string>> fileWhenAnswered;
    for (int i = 0; i < 40; ++i) {
        store.handle(
            Json::array(
                {"save", "b" + std::to_string(i % 4), {{"pageId", "p" + std::to_string(i)}}}),
            [&, i](ReaderBookmarks::Result result) {
                answers.push_back(std::to_string(i) + " " + result.dump());
                // Notes the file as it stands at the moment of the answer; looking after the loop
                // has run would show the final text for each call.
                fileWhenAnswered.push_back(bookmarksText());
            });
    }
    test::runLoopUntil([&] { return answers.size() == 40; });
    EXPECT_EQ(rewrites.count(), 2);
    // Books go round by i % 4, so the last four saves, 36 to 39, decide b0 to b3. The earlier
    // pages were overtaken before the second write.
    const std::string last =
        R"({"[\"story.html\",\"b0\"]":{"pageId":"p36"},"[\"story.html\",\"b1\"]":{"pageId":"p37"},)"
        R"("[\"story.html\",\"b2\"]":{"pageId":"p38"},"[\"story.html\",\"b3\"]":{"pageId":"p39"}})";
    EXPECT_EQ(bookmarksText(), last);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(answers[i], std::to_string(i) + R"( {"ok":true})");
        // Success means on disk.
        EXPECT_EQ(fileWhenAnswered[i],
                  i == 0 ? R"({"[\"story.html\",\"b0\"]":{"pageId":"p0"}})" : last)
            << i;
    }
    EXPECT_FALSE(pendingLeft());

    // A second later the keepsake is quiet again: the next save is written at once, alone.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    // 100 ms more than the second during which saves are gathered. The loop keeps running
    // meanwhile, so a stray write would be made and counted.
    test::runLoopUntil([&] { return std::chrono::steady_clock::now() >= quiet; });
    EXPECT_EQ(call(store, Json::parse(R"(["save","b0",null])")), R"({"ok":true})");
    // The counter gives the replacements since it was last asked, hence 1 and not 3.
    EXPECT_EQ(rewrites.count(), 1);
}

// While saves wait, a load answers at once with the keepsake as they leave it, and a save past
// the limits is refused at once; nothing of either waits for the write.
TEST_F(ReaderBookmarksTest, LoadsAndRefusalsDoNotWaitForTheWrite) {
    // 9,999 bookmarks and the "b1" saved next make exactly 10,000, so one more new key is over the
    // limit. Short page ids keep the file far below 4 MiB, so its size plays no part.
    test::writeFile(bookmarksFile, filledFile(9999, 10));
    ReaderBookmarks store(keepsake, "story.html");
    // This save is written before the next calls are made, so they fall within the same second and
    // the save among them has to wait.
    ASSERT_EQ(call(store, Json::parse(R"(["save","b1",{"pageId":"first"}])")), R"({"ok":true})");

    std::vector<std::string> answers;
    auto collect = [&](std::string name) {
        return [&, name](ReaderBookmarks::Result result) {
            answers.push_back(name + " " + result.dump());
        };
    };
    // Replaces a bookmark that is already there, so the number stays at 10,000 and the save is
    // accepted; it just cannot be answered yet.
    store.handle(Json::parse(R"(["save","b1",{"pageId":"second"}])"), collect("second"));
    store.handle(Json::parse(R"(["load","b1"])"), collect("load"));
    // The file would hold 10,001 bookmarks.
    store.handle(Json::parse(R"(["save","b2",{"pageId":"x"}])"), collect("past the limit"));
    store.handle(Json::parse(R"(["save","b1",7])"), collect("refused"));
    // The loop has not run since these calls were made, so the three answers were given inside
    // handle(). The load already sees "second" although that save is still unanswered.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"(load {"ok":true,"bookmark":{"pageId":"second"}})",
                           R"(past the limit {"ok":false})", R"(refused {"ok":false})"}));
    test::runLoopUntil([&] { return answers.size() == 4; });
    EXPECT_EQ(answers.back(), R"(second {"ok":true})");
    Json file = Json::parse(*bookmarksText());
    EXPECT_EQ(file.size(), 10000u);
    EXPECT_EQ(file[R"(["story.html","b1"])"], Json({{"pageId", "second"}}));
}

// Leaving the screen loses no save: the keepsake opened again at once finds the page's last
// save, and it reaches the file.
TEST_F(ReaderBookmarksTest, SavesWaitingWhenTheStoreGoesAreWritten) {
    auto left = std::make_unique<ReaderBookmarks>(keepsake, "story.html");
    // Uses up the write that a quiet keepsake makes at once, so that "p2" below is left waiting
    // when its store goes.
    ASSERT_EQ(call(*left, Json::parse(R"(["save","b1",{"pageId":"p1"}])")), R"({"ok":true})");
    bool answered = false;
    left->handle(Json::parse(R"(["save","b1",{"pageId":"p2"}])"),
                 [&](ReaderBookmarks::Result) { answered = true; });
    left.reset();

    ReaderBookmarks reopened(keepsake, "story.html");
    // The answer must be "p2" whether or not the write has happened yet, so waiting saves have to
    // be visible to a new store of the same keepsake.
    EXPECT_EQ(call(reopened, Json::parse(R"(["load","b1"])")),
              R"({"ok":true,"bookmark":{"pageId":"p2"}})");
    test::runLoopUntil(
        [&] { return bookmarksText() == R"({"[\"story.html\",\"b1\"]":{"pageId":"p2"}})"; });
    // The save was carried out, but its callback belonged to the store that is gone and must not
    // be called.
    EXPECT_FALSE(answered);
    EXPECT_FALSE(pendingLeft());
}

// The Reader's run ends once its last window has closed and no work holds it: the saves still
// waiting are written before it returns, even those of a page that goes on saving, which does
// not keep the run going.
TEST_F(ReaderBookmarksTest, SavesWaitingWhenTheRunEndsAreWritten) {
    // Without uniqueness the application does not look for another running instance, so the test
    // does not depend on a session bus or on what else is running.
    GApplication* application =
        g_application_new("io.quorvane.BookmarksExitTest", G_APPLICATION_NON_UNIQUE);
    // Made on activation but owned out here, so it is still alive when the run returns and its
    // answers can be counted.
    std::unique_ptr<ReaderBookmarks> store;
    int made = 0;
    int answered = 0;
    int refused = 0;
    // Its address is handed to the timer as plain data, so this object must stay in place until
    // the timer is removed.
    std::function<void()> save = [&] {
        store->handle(Json::array({"save", "b1", {{"pageId", "p" + std::to_string(++made)}}}),
                      [&](ReaderBookmarks::Result result) {
                          ++answered;
                          if (result["ok"] != true) ++refused;
                      });
    };
    guint saving = 0;
    // Opens no window and holds nothing itself, and a timer does not keep an application running.
    // The run therefore lasts just as long as the store needs to finish its writes.
    std::function<void()> activate = [&] {
        store = std::make_unique<ReaderBookmarks>(keepsake, "story.html");
        // The first is written at once, the other two wait for the next second.
        for (int i = 0; i < 3; ++i) save();
        // And the page saves every 20 ms for as long as it lives.
        saving = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            &save);
    };
    g_signal_connect_swapped(application, "activate",
                             G_CALLBACK(+[](std::function<void()>* activate) { (*activate)(); }),
                             &activate);
    // However the run goes, it ends.
    bool stopped = false;
    // The timer takes a single data pointer, so the application and the flag travel together in
    // one pair that lives to the end of the test.
    std::pair<GApplication*, bool*> stop{application, &stopped};
    guint timeout = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
            auto* stop = static_cast<std::pair<GApplication*, bool*>*>(data);
            *stop->second = true;
            g_application_quit(stop->first);
            // The timer removes itself when it fires, which is why the code after the run removes
            // it only if it has not fired.
            return G_SOURCE_REMOVE;
        },
        &stop);
    EXPECT_EQ(g_application_run(application, 0, nullptr), 0);
    EXPECT_FALSE(stopped) << "saves kept the run going";
    if (!stopped) g_source_remove(timeout);
    g_source_remove(saving);

    EXPECT_GE(made, 3);
    // Includes the saves the timer made while the run was coming to an end: each was answered
    // before the run returned, and the last one made is the one in the file.
    EXPECT_EQ(answered, made);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(bookmarksText(),
              R"({"[\"story.html\",\"b1\"]":{"pageId":"p)" + std::to_string(made) + "\"}}");
    EXPECT_FALSE(pendingLeft());
    store.reset();
    g_object_unref(application);
    // The default application is cleared when the object is finally freed, so this shows that no
    // reference to it is left over, and later tests start without one.
    EXPECT_EQ(g_application_get_default(), nullptr);
}

// A page saving as fast as it can into a large file: the file is written at most once a
// second, with many saves in each write, and a kill loses no save that was answered.
TEST_F(ReaderBookmarksTest, ASavingLoopWritesOnceASecondAndAKillLosesNoAnsweredSave) {
    // 4,000 bookmarks with page ids of the greatest length allowed make each write large, yet at
    // about 1.2 million bytes the file stays below the size limit.
    test::writeFile(bookmarksFile, filledFile(4000, 256));
    test::FileReplacements rewrites(bookmarksFile);
    // What the child has written into a pipe remains readable after it is killed, so this record
    // of answered saves survives it.
    int answered[2];
    ASSERT_EQ(::pipe(answered), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t page = ::fork();
    ASSERT_GE(page, 0);
    if (page == 0) {
        // A loop of its own: the parent's may have been busy when it forked.
        GMainContext* context = g_main_context_new();
        // Done before the store is made, so that its results come to the context which this loop
        // runs.
        g_main_context_push_thread_default(context);
        ReaderBookmarks store(keepsake, "story.html");
        int made = 0;
        while (true) {
            const int save = ++made;
            store.handle(Json::array({"save", "b1", {{"pageId", std::to_string(save)}}}),
                         [&answered, save](ReaderBookmarks::Result result) {
                             // Calls made faster than they are taken may be refused; these are
                             // left out, because only an answer of success promises that the save
                             // is in the file.
                             if (result["ok"] != true) return;
                             if (::write(answered[1], &save, sizeof save) != sizeof save) _exit(1);
                         });
            // Does not block when nothing is ready, so the page goes on saving instead of waiting
            // for its answers.
            g_main_context_iteration(context, FALSE);
            ::usleep(500);
        }
    }
    ::close(answered[1]);
    // Killed halfway between writes, once three have been made.
    int writes = 0;
    // Ends the wait if the writes do not come; the check on their number below then reports it.
    const auto giveUp = start + std::chrono::seconds(60);
    while (writes < 3 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writes += rewrites.count();
    }
    // With writes a second apart, half a second after one was seen there are saves waiting that
    // have not been answered, which is the state the kill should hit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(page, SIGKILL);
    // Measured after the kill, so the span covers each write the child can have made.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    ASSERT_EQ(::waitpid(page, &status, 0), page);
    // Adds the writes made between the last look in the loop above and the kill.
    writes += rewrites.count();
    std::vector<int> saves;
    // Reading ends when the child is dead and the parent has closed its own writing end; otherwise
    // it would block once the pipe is empty.
    int save = 0;
    while (::read(answered[0], &save, sizeof save) == sizeof save) saves.push_back(save);
    ::close(answered[0]);

    ASSERT_GE(writes, 3) << "the saves were not written";
    // The first write comes at once and the others a second apart: in 3.4 seconds at most 4, at
    // about 0, 1, 2 and 3 seconds.
    EXPECT_LE(writes, static_cast<int>(seconds) + 1);
    ASSERT_FALSE(saves.empty());
    EXPECT_GT(static_cast<int>(saves.size()), writes) << "no saves were folded together";
    const Json file = Json::parse(*bookmarksText());
    // The 4,000 bookmarks of the other document and the single "b1" that all the saves share.
    EXPECT_EQ(file.size(), 4001u);
    const int onDisk = std::stoi(file[R"(["story.html","b1"])"]["pageId"].get<std::string>());
    // The file may be ahead of the answers, since the kill can fall after a write and before its
    // answers are recorded, but it must not be behind them.
    EXPECT_GE(onDisk, *std::max_element(saves.begin(), saves.end()));
}
}  // namespace
}  // namespace quorvane
