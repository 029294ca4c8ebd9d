/*
 * Runs ReaderBookmarks against a fresh temporary keepsake folder and compares both its JSON
 * answers and the exact text left in the bookmark file. Most tests go through the fixture's
 * call(), which queues one call with handle() and runs the loop until the result arrives; the
 * parameterised suites feed it tables of arguments, keys, lengths and damaged contents. Other
 * tests use handle(), the sweep or _handle() directly to check ordering, the limit on waiting
 * calls, file locking between processes and a store destroyed with calls still queued. Expected
 * texts are compact JSON in a fixed member order, so a reordering alone fails a test.
 */
#include "reader_bookmarks/reader_bookmarks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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
// Starting file for the replace and remove cases: the second member shows whether a neighbour
// keeps its value and place when the first one changes.
const std::string twoBookmarks =
    R"({"[\"story.html\",\"b1\"]":{"pageId":"p3"},"[\"story.html\",\"b2\"]":{"pageId":"q"}})";

// Counts copies, not bytes: repeated("é", 256) is 512 bytes of UTF-8 but 256 UTF-16 units, which
// is the difference the length cases rest on.
std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// GoogleTest builds a new fixture for each test, so no bookmark file carries over from one to the
// next. The paths are built from one another in declaration order, dir, keepsake, bookmarksFile,
// so the members must not be reordered; all three are ready when the constructor body creates the
// folder.
class ReaderBookmarksTest : public testing::Test {
protected:
    ReaderBookmarksTest() { fs::create_directories(keepsake); }

    // One call through the UI loop; the result as compact JSON text, so member order counts.
    static std::string call(ReaderBookmarks& store, const Json& arguments) {
        // The callback writes into this stack frame, so the loop has to run here until the result
        // is set. Should the loop return without one, the text "(no result)" makes the comparison
        // fail instead of reading an empty optional.
        std::optional<ReaderBookmarks::Result> result;
        store.handle(arguments, [&](ReaderBookmarks::Result r) { result = std::move(r); });
        test::runLoopUntil([&] { return result.has_value(); });
        return result ? result->dump() : "(no result)";
    }
    // Builds a store for this one call, so two calls in a row share nothing but the folder. A load
    // after a save therefore shows what reached the file, not what a store object remembers.
    std::string call(const std::string& document, const std::string& arguments) {
        ReaderBookmarks store(keepsake, document);
        return call(store, Json::parse(arguments));
    }

    // Nothing means that there is no file, which differs from an empty string for an empty file;
    // tests can thus tell "never created" from "created empty".
    std::optional<std::string> bookmarksText() const {
        if (!fs::exists(bookmarksFile)) return std::nullopt;
        return test::readFile(bookmarksFile);
    }
    bool pendingLeft() const { return fs::exists(keepsake / "reader-bookmarks.json.pending"); }

    test::TemporaryDirectory dir;
    fs::path keepsake = dir / "keepsake";
    fs::path bookmarksFile = keepsake / "reader-bookmarks.json";
};

struct CallCase {
    const char* name;
    // In the table below, {} here or in fileAfter stands for no file, so a load that created an
    // empty one would fail its case.
    std::optional<std::string> fileBefore;  // nothing: no bookmark file yet
    std::string document;
    std::string arguments;
    std::string result;
    std::optional<std::string> fileAfter;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure; without it the struct would be shown as raw bytes.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class ReaderBookmarksCall : public ReaderBookmarksTest,
                            public testing::WithParamInterface<CallCase> {};

TEST_P(ReaderBookmarksCall, AnswersAndLeavesTheFile) {
    const CallCase& c = GetParam();
    if (c.fileBefore) test::writeFile(bookmarksFile, *c.fileBefore);
    // The file is read as soon as the answer is in, so the test also requires a save to have
    // reached the file, and its pending file to be gone, before the result is delivered.
    EXPECT_EQ(call(c.document, c.arguments), c.result);
    EXPECT_EQ(bookmarksText(), c.fileAfter);
    EXPECT_FALSE(pendingLeft());
}

// Answers put "ok" before "bookmark", which is not alphabetical, so they must keep insertion
// order. The same holds for the file: in the last case the blanks and the line break go, but "z"
// stays before "a" and "b" before "a" inside the array, and the new member goes to the end. The
// case names become test names, so they must be unique and use only letters, digits and
// underscores.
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

// The pending text is an object cut off after its first key. Had the load read it, the answer
// could not be a plain "bookmark" null, and the save must replace that text rather than fail on it
// or append to it.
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
    // Passed as the start of the run, a time one hour ahead makes the pending file look older than
    // the run. Age then no longer protects it, and the lock alone decides.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    test::writeFile(pending, "{");
    ReaderBookmarks::sweepInterruptedSave(keepsake, fs::file_time_type::clock::now() -
                                                        std::chrono::hours(1));
    EXPECT_TRUE(fs::exists(pending)) << "a file newer than the run's start was taken";

    // Another process in the middle of a save: it holds the save lock.
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":true})");
    test::writeFile(pending, "{");
    // Two pipes fix the order of the processes: a byte on ready tells the parent that the child
    // holds the lock, and a byte on finish lets the child end. Without the first, the sweep could
    // run before the lock was taken.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        // Opened without O_CREAT, so the lock file must already be there from the calls made
        // above. The flock is held until the child exits, as nothing here unlocks it.
        int lock = ::open((keepsake / ".reader-bookmarks.lock").c_str(), O_RDWR);
        char byte = 1;
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1 ||
            ::read(finish[0], &byte, 1) != 1) {
            // _exit ends the child without running the exit handlers or flushing the stdio buffers
            // it copied from the test process, which could otherwise print output twice.
            _exit(1);
        }
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ReaderBookmarks::sweepInterruptedSave(keepsake, later);
    EXPECT_TRUE(fs::exists(pending)) << "a save still running lost its file";
    ASSERT_EQ(::write(finish[1], &byte, 1), 1);
    // The wait has to come before the last sweep: the child's lock goes when its descriptor closes
    // at exit, and a sweep before that would still leave the file alone.
    int status = 0;
    ::waitpid(saver, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);

    // Same time argument as in the sweep that kept the file; the released lock is the one thing
    // that changed, and now the pending file is taken while the saved bookmarks stay.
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

// The action must match exactly, so "Load" and "load " are refused. A save takes exactly three
// elements: leaving out the third is refused, while an explicit null there removes the bookmark,
// and a fourth is refused even if it is null. A load ignores extra elements, as the earlier table
// shows. An object with the keys "0" and "1" does not pass for an array.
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
    std::string key;  // the member name in the file
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.key; }

class ReaderBookmarksKey : public ReaderBookmarksTest,
                           public testing::WithParamInterface<KeyCase> {};

TEST_P(ReaderBookmarksKey, IsTheCompactJsonOfDocumentAndBookId) {
    const KeyCase& c = GetParam();
    ReaderBookmarks store(keepsake, c.document);
    // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes
    // an object, so {{"pageId", "p"}} is {"pageId":"p"}. Json::array keeps the outer list an array
    // whatever it holds.
    ASSERT_EQ(call(store, Json::array({"save", c.bookId, {{"pageId", "p"}}})), R"({"ok":true})");
    Json file = Json::parse(test::readFile(bookmarksFile));
    ASSERT_EQ(file.size(), 1u);
    // Parsing the file undoes one level of escaping. What is left is the member name, itself the
    // JSON text of a two-element array, so quotes inside a book id are escaped twice in the file
    // but once in c.key.
    EXPECT_EQ(file.begin().key(), c.key);
    // Non-ASCII characters are stored as they are, not as \u escapes.
    EXPECT_EQ(test::readFile(bookmarksFile), Json::object({{c.key, {{"pageId", "p"}}}}).dump());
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

// Both documents use book id b1, so a key made from the book id alone would let the second save
// replace "pa" with "pb".
TEST_F(ReaderBookmarksTest, KeyOfTheSameTextDiffersByDocument) {
    ASSERT_EQ(call("a.html", R"(["save","b1",{"pageId":"pa"}])"), R"({"ok":true})");
    ASSERT_EQ(call("b.html", R"(["save","b1",{"pageId":"pb"}])"), R"({"ok":true})");
    EXPECT_EQ(bookmarksText(),
              R"({"[\"a.html\",\"b1\"]":{"pageId":"pa"},"[\"b.html\",\"b1\"]":{"pageId":"pb"}})");
    EXPECT_EQ(call("a.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":{"pageId":"pa"}})");
}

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
    EXPECT_EQ(call(store, Json::array({"load", c.text})),
              c.accepted ? R"({"ok":true,"bookmark":{"pageId":"p"}})" : R"({"ok":false})");

    // Nothing has been stored under b1 yet, so after a refused page id the load must find no
    // bookmark and answer null; a value cut down to the limit and stored would show up here.
    EXPECT_EQ(call(store, Json::array({"save", "b1", {{"pageId", c.text}}})), ok);
    Json stored = Json::parse(call(store, Json::array({"load", "b1"})))["bookmark"];
    EXPECT_EQ(stored, (c.accepted ? Json{{"pageId", c.text}} : Json(nullptr)));
}

// The pair cases fix the edge: 254 + 2 = 256 units pass, 255 + 2 = 257 do not, though the second
// text has only 256 characters. 256 copies of "€" are 768 bytes and pass, so a limit on bytes
// would fail here.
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
    EXPECT_EQ(call(store, Json::parse(R"(["save","b1",null])")), R"({"ok":false})");
    EXPECT_EQ(bookmarksText(), GetParam());
    EXPECT_FALSE(pendingLeft());

    // The same store goes on after the file is removed, so an earlier refusal must not be
    // remembered: each call has to look at the file afresh.
    fs::remove(bookmarksFile);
    EXPECT_EQ(call(store, Json::parse(R"(["save","b1",{"pageId":"p3"}])")), R"({"ok":true})");
    EXPECT_EQ(bookmarksText(), oneBookmark);
}

// An empty file counts as damaged, unlike a missing one, which loads as null. Valid JSON that is
// not an object is refused too, as are a second value after the first, the byte \xff, which is not
// valid UTF-8, and a trailing NUL. {"a":1} has 7 characters, so the length 8 keeps that NUL in the
// string.
INSTANTIATE_TEST_SUITE_P(Contents, ReaderBookmarksDamagedFile,
                         testing::Values("", "not json", R"({"[\"story.html\",\"b1\"]":)", "[]",
                                         "null", R"("text")", R"({"a":1} {"b":2})",
                                         "{\"a\":\"\xff\"}", std::string("{\"a\":1}\0", 8)));

TEST_F(ReaderBookmarksTest, UnreadableFileIsRefusedAndKept) {
    // A directory under the bookmark file's name cannot be read as a file by any user, not even
    // root, whom permission bits would not stop. An unreadable file must be refused and not be
    // taken for a missing one, which would answer "ok" true with a null bookmark.
    fs::create_directories(bookmarksFile / "inside");
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":false})");
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":false})");
    EXPECT_TRUE(fs::is_directory(bookmarksFile / "inside"));
    EXPECT_FALSE(pendingLeft());
}

// With no folder a load answers as it does for a missing file, but a save is refused and must not
// create the folder again. fs::remove works here because the folder is still empty.
TEST_F(ReaderBookmarksTest, KeepsakeDirectoryGone) {
    fs::remove(keepsake);
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":null})");
    EXPECT_EQ(call("story.html", R"(["save","b1",{"pageId":"p3"}])"), R"({"ok":false})");
    EXPECT_FALSE(fs::exists(keepsake));
}

TEST_F(ReaderBookmarksTest, CallsMadeAtOnceRunAndAnswerInOrderOnTheLoop) {
    const auto loopThread = std::this_thread::get_id();
    ReaderBookmarks store(keepsake, "story.html");
    std::vector<std::string> results;
    std::vector<std::string> expected;
    bool allOnLoop = true;
    auto collect = [&](ReaderBookmarks::Result result) {
        allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
        results.push_back(result.dump());
    };
    // 30 saves, 30 loads and the malformed call below make 61 calls queued before the loop runs,
    // which stays under the limit of 64 waiting. Each load must see the page saved just before it,
    // so running the calls out of order would show in the results.
    for (int i = 0; i < 30; ++i) {
        std::string page = "p" + std::to_string(i);
        store.handle(Json::array({"save", "b1", {{"pageId", page}}}), collect);
        store.handle(Json::array({"load", "b1"}), collect);
        expected.push_back(R"({"ok":true})");
        expected.push_back(R"({"ok":true,"bookmark":{"pageId":")" + page + "\"}}");
    }
    // A malformed call is also answered through the loop and in its turn, not from inside
    // handle(); the empty results below depend on that.
    store.handle(Json::array({"load"}), collect);
    expected.push_back(R"({"ok":false})");
    EXPECT_TRUE(results.empty()) << "a result came back before the loop ran";

    test::runLoopUntil([&] { return results.size() == expected.size(); });
    EXPECT_EQ(results, expected);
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
        // The callback takes i by value because it may run long after the for loop has ended;
        // answered outlives the calls, since the test waits for all 100 answers.
        store.handle(Json::array({"save", "b1", {{"pageId", "p" + std::to_string(i)}}}),
                     [&answered, i](ReaderBookmarks::Result result) {
                         answered.push_back(std::to_string(i) + " " + result.dump());
                     });
    }
    // One call runs, 64 wait; the other 35 were answered before the loop ran.
    ASSERT_EQ(answered.size(), 35u);
    for (const std::string& answer : answered) EXPECT_TRUE(answer.ends_with(R"({"ok":false})"));
    // Numbering starts at 0: call 0 runs, calls 1 to 64 wait, and call 65 is the first refused.
    // The last call taken is therefore 64, whose page is the one left in the file.
    EXPECT_EQ(answered.front().substr(0, 3), "65 ");
    test::runLoopUntil([&] { return answered.size() == 100; });
    EXPECT_EQ(answered.back(), R"(64 {"ok":true})");
    EXPECT_EQ(bookmarksText(), R"({"[\"story.html\",\"b1\"]":{"pageId":"p64"}})");
}

// A file at 10,000 bookmarks, or past 4 MiB, takes no new bookmark and is kept as it was;
// a bookmark already there can still be changed (below 4 MiB) or removed.
TEST_F(ReaderBookmarksTest, ASaveThatWouldTakeTheFilePastItsLimitsIsRefused) {
    // Builds a file with a chosen number of bookmarks directly, without going through the store,
    // since filling it by saves would run into the very limits being tested.
    auto fileOf = [](int keys, const std::string& bookPrefix) {
        Json bookmarks = Json::object();
        for (int i = 0; i < keys; ++i) {
            std::string key = Json::array({"story.html", bookPrefix + std::to_string(i)}).dump();
            bookmarks[key] = {{"pageId", std::string(200, 'p')}};
        }
        return bookmarks.dump();
    };
    // Makes a member about 480 bytes long, so 9,000 of them come to some 4.3 million bytes, past 4
    // MiB (4,194,304). With the short prefix 10,000 members take about 2.4 million, so there the
    // count alone decides. With four digits added, the book id has 244 characters, within its own
    // limit of 256.
    const std::string longBook(240, 'b');
    const struct {
        const char* name;
        std::string file;
        std::string arguments;
        const char* result;
    } cases[] = {
        {"10,000 bookmarks, a new one", fileOf(10000, "b"),
         R"(["save","new",{"pageId":"p1"}])", R"({"ok":false})"},
        {"10,000 bookmarks, one changed", fileOf(10000, "b"),
         R"(["save","b7",{"pageId":"p1"}])", R"({"ok":true})"},
        {"10,000 bookmarks, one removed", fileOf(10000, "b"), R"(["save","b7",null])",
         R"({"ok":true})"},
        {"past 4 MiB, one changed", fileOf(9000, longBook),
         R"(["save",")" + longBook + R"(7",{"pageId":"p1"}])", R"({"ok":false})"},
        {"past 4 MiB, one removed", fileOf(9000, longBook),
         R"(["save",")" + longBook + R"(7",null])", R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        // Each case starts by replacing the file, so none depends on what the one before it left.
        test::writeFile(bookmarksFile, c.file);
        EXPECT_EQ(call("story.html", c.arguments), c.result) << c.name;
        if (std::string(c.result) == R"({"ok":false})") {
            EXPECT_EQ(bookmarksText(), c.file) << c.name;
        } else {
            EXPECT_NE(bookmarksText(), c.file) << c.name;
        }
        EXPECT_FALSE(pendingLeft()) << c.name;
    }
}

// Each save reads the whole file, adds a member and writes it back, so two stores overlapping in
// those steps would drop each other's members. The prefixes l and r keep the names apart: 80 saves
// must leave 80 members. 40 calls for each store stay under the limit on waiting calls.
TEST_F(ReaderBookmarksTest, TwoStoresOfOneKeepsakeLoseNoSave) {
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
        // value() gives a null Json for a missing key, so a lost save shows as a failed comparison
        // naming its index instead of an exception.
        EXPECT_EQ(file.value(R"(["story.html","l)" + index + "\"]", Json()), page) << index;
        EXPECT_EQ(file.value(R"(["story.html","r)" + index + "\"]", Json()), page) << index;
    }
    EXPECT_FALSE(pendingLeft());
}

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
                // _handle() returns its result directly, so the child needs neither a store object
                // nor a running loop.
                if (!ReaderBookmarks::_handle(keepsake, "story.html", call)["ok"]) ++refused;
            }
            // The exit status carries the number of refused saves; it keeps only 8 bits, and 150
            // at most fits. Leaving here also stops the child from going on with the outer loop
            // and forking a saver of its own.
            _exit(refused);
        }
        savers.push_back(pid);
    }
    for (pid_t pid : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code, so WIFEXITED is tested first. Both children
        // must have ended before the file is read below.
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

// The first callback destroys the store from inside its own delivery. The 19 saves still queued
// must run all the same, while their results must not reach callbacks of a store that is gone.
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
    // No more results arrive once the store is gone, so the test watches the file itself: p19 is
    // the last save queued, and its page on disk means that the earlier ones have run.
    test::runLoopUntil([&] { return bookmarksText() == last; });
    // A later store's call goes through the loop again, after any stray result would have.
    EXPECT_EQ(call("story.html", R"(["load","b1"])"), R"({"ok":true,"bookmark":{"pageId":"p19"}})");
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(pendingLeft());
}

}  // namespace
}  // namespace quorvane
