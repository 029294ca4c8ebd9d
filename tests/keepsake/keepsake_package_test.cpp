/*
 * Runs KeepsakePackage against real package.json files in temporary folders, covering how a record
 * is read, where its facts come from and how removing a document changes the disk. The read cases
 * form a table in which each entry names the outcome it expects. The removal tests write a small
 * keepsake, read it into a package object and call removeDocument on that object. They then
 * compare the returned package with the files left behind, since a removal has to get both right.
 */
#include "keepsake/keepsake_package.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/failures.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

using test::listNames;
using test::readFile;
using test::writeFile;

// The failure a read is expected to end in.
enum class Expect { record, formatFailure, platformFailure };

struct ReadCase {
    const char* name;
    std::string json;  // empty: no package.json at all
    Expect expect;

    // Googletest finds this function by argument-dependent lookup, so a failure shows the case
    // name and not a dump of the struct's bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class KeepsakeRead : public testing::TestWithParam<ReadCase> {};

// A returned package or the type of the exception selects the branch that checks the case. An
// exception of an unrelated type escapes to googletest and fails the test.
TEST_P(KeepsakeRead, AcceptsOrRefuses) {
    const ReadCase& c = GetParam();
    test::TemporaryDirectory dir;
    if (!c.json.empty()) writeFile(dir / "package.json", c.json);
    try {
        auto package = KeepsakePackage::read(dir.path());
        // Stops here if the read succeeded where a failure was expected, so the field checks below
        // run only for valid records.
        ASSERT_EQ(c.expect, Expect::record);
        EXPECT_EQ(package->directory(), dir.path());
        EXPECT_EQ(package->title(), "Our Story");
        EXPECT_EQ(package->documents(), (std::vector<std::string>{"index.html", "media/a.mp4"}));
        // No content folder was created, so this path is worked out from the directory and reading
        // does not depend on the folder being there.
        EXPECT_EQ(package->content(), dir / "content");
    } catch (const FormatFailure& failure) {
        EXPECT_EQ(c.expect, Expect::formatFailure) << failure.what();
        // The JSON library starts its own messages with this marker; the failure has to carry a
        // message without it.
        EXPECT_EQ(std::string(failure.what()).find("[json.exception"), std::string::npos);
    } catch (const PlatformFailure& failure) {
        EXPECT_EQ(c.expect, Expect::platformFailure) << failure.what();
    }
}

// Text that cannot be parsed, whether cut off or not valid UTF-8, expects a format failure. JSON
// that parses but has the wrong shape expects a platform failure, as does a missing file. The case
// name becomes part of the test name, so it must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepsakeRead,
    testing::Values(
        ReadCase{"plain",
                 R"({"version":1,"title":"Our Story","documents":["index.html","media/a.mp4"]})",
                 Expect::record},
        ReadCase{
            "extraKeysNoVersion",
            R"({"extra":{"a":[1]},"title":"Our Story","documents":["index.html","media/a.mp4"],"z":null})",
            Expect::record},
        ReadCase{"titleNumber", R"({"title":5,"documents":[]})", Expect::platformFailure},
        ReadCase{"titleMissing", R"({"documents":[]})", Expect::platformFailure},
        ReadCase{"documentsObject", R"({"title":"t","documents":{}})", Expect::platformFailure},
        ReadCase{"documentsMissing", R"({"title":"t"})", Expect::platformFailure},
        ReadCase{"documentEntryNumber", R"({"title":"t","documents":["a.html",3]})",
                 Expect::platformFailure},
        ReadCase{"notAnObject", R"(["Our Story"])", Expect::platformFailure},
        ReadCase{"invalidJson", R"({"title":"t",)", Expect::formatFailure},
        ReadCase{"invalidUtf8", "{\"title\":\"\xff\xfe\",\"documents\":[]}", Expect::formatFailure},
        ReadCase{"missingFile", "", Expect::platformFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// When a keepsake was added and its size come from its record; a keepsake added before they
// were kept has its folder's time and no size, and so has one whose record holds something else.
TEST(KeepsakeFacts, ComeFromTheRecordOrTheFolder) {
    test::TemporaryDirectory dir;
    // The folder already exists when the clock is read, and file system timestamps can be coarser
    // than this clock, so the lower bound leaves two seconds of slack.
    const gint64 before = g_get_real_time() - 2 * G_USEC_PER_SEC;
    struct Case {
        const char* extra;
        std::optional<std::int64_t> added;  // none: the folder's time
        std::optional<std::uint64_t> size;
    };
    // Times are microseconds since 1970 in UTC: 12:30:00.25Z is 1714566600.25 seconds, hence
    // 1714566600250000, and 14:30 at +02:00 is the same moment without the fraction. Values of the
    // wrong type or sign are ignored and do not fail the read. A size of 0 is a known size,
    // distinct from none.
    const Case cases[] = {
        {R"(,"added":"2024-05-01T12:30:00.25Z","size":12345)", 1714566600250000, 12345},
        {R"(,"added":"2024-05-01T14:30:00+02:00")", 1714566600000000, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {R"(,"added":"yesterday","size":-5)", std::nullopt, std::nullopt},
        {R"(,"added":1714566600,"size":"big")", std::nullopt, std::nullopt},
        {R"(,"size":0)", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // The extra text brings its own leading comma, so it can be spliced in before the closing
        // brace.
        writeFile(dir / "package.json",
                  std::string(R"({"title":"t","documents":[])") + c.extra + "}");
        const KeepsakeFacts facts = KeepsakePackage::read(dir.path())->facts();
        if (c.added) {
            EXPECT_EQ(facts.added, *c.added) << c.extra;
        } else {
            EXPECT_GE(facts.added, before) << c.extra;
            EXPECT_LE(facts.added, g_get_real_time()) << c.extra;
        }
        EXPECT_EQ(facts.size, c.size) << c.extra;
    }
}

class RemoveDocument : public testing::Test {
protected:
    // Only a.html gets a file; a test may list b.html as well without one. The returned package
    // reflects the record as it was at this moment.
    std::shared_ptr<const KeepsakePackage> store(const std::string& json) {
        writeFile(keepsake / "package.json", json);
        writeFile(keepsake / "content" / "a.html", "<html>");
        writeFile(keepsake / "reader-bookmarks.json", "{}");
        return KeepsakePackage::read(keepsake);
    }

    // Must be declared before keepsake, whose initializer uses it. The keepsake is a subfolder so
    // that a test can see it deleted while its parent stays.
    test::TemporaryDirectory root;
    std::filesystem::path keepsake = root / "0123";
};

TEST_F(RemoveDocument, KeepsOtherKeysAndTheirOrder) {
    // The keys are not in alphabetical order, and the nested values and the non-ASCII letter are
    // there to be carried over, so sorting, dropping or escaping would show in the exact
    // comparison below.
    auto package = store(
        R"({"version":1,"title":"Our Story","documents":["a.html","b.html"],"extra":{"k":[1,2.5]},"note":"é"})");
    auto updated = package->removeDocument("a.html");
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->documents(), std::vector<std::string>{"b.html"});
    EXPECT_EQ(updated->title(), "Our Story");
    EXPECT_EQ(updated->directory(), keepsake);
    // The record has no added key, so the date is the folder's; it must stay equal although the
    // rewrite works inside that folder.
    EXPECT_EQ(updated->facts(), package->facts());
    EXPECT_EQ(
        readFile(keepsake / "package.json"),
        R"({"version":1,"title":"Our Story","documents":["b.html"],"extra":{"k":[1,2.5]},"note":"é"})");
    // The package that was asked to remove the document keeps its old list; the change is visible
    // only in the returned one.
    EXPECT_EQ(package->documents(), (std::vector<std::string>{"a.html", "b.html"}));
    for (const std::string& name : listNames(keepsake)) EXPECT_FALSE(name.starts_with(".package-"));
}

TEST_F(RemoveDocument, RemovesEveryEntryOfADuplicatedPath) {
    auto package = store(R"({"title":"t","documents":["a.html","b.html","a.html"]})");
    auto updated = package->removeDocument("a.html");
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->documents(), std::vector<std::string>{"b.html"});
    EXPECT_EQ(readFile(keepsake / "package.json"), R"({"title":"t","documents":["b.html"]})");
}

// Both entries name the same path, so one call leaves the list empty. That is signalled by a null
// result, and the folder goes with it.
TEST_F(RemoveDocument, LastDocumentDeletesTheWholeKeepsake) {
    auto package = store(R"({"title":"t","documents":["a.html","a.html"]})");
    EXPECT_EQ(package->removeDocument("a.html"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(keepsake));
    EXPECT_TRUE(std::filesystem::exists(root.path()));
}

TEST_F(RemoveDocument, UnlistedDocumentTouchesNothing) {
    const std::string json = R"({"title":"t","documents":["a.html","b.html"]})";
    auto package = store(json);
    auto before = listNames(keepsake);
    try {
        package->removeDocument("c.html");
        FAIL() << "expected a failure";
    } catch (const InvalidArgument& failure) {
        EXPECT_STREQ(failure.what(), R"(Invalid argument (document): Unknown keepsake: "c.html")");
    }
    EXPECT_EQ(listNames(keepsake), before);
    EXPECT_EQ(readFile(keepsake / "package.json"), json);
}

// The package still holds a valid list in memory, so the failure shows that removal reads the file
// on disk again before it writes.
TEST_F(RemoveDocument, MalformedFileOnDiskFailsBeforeWriting) {
    auto package = store(R"({"title":"t","documents":["a.html","b.html"]})");
    writeFile(keepsake / "package.json", "not json");
    EXPECT_THROW(package->removeDocument("a.html"), FormatFailure);
    EXPECT_EQ(readFile(keepsake / "package.json"), "not json");
}

// The rewrite is interrupted by a write that fails part-way (the file size limit): the old
// package.json stays whole and no temporary file is left.
TEST_F(RemoveDocument, InterruptedRewriteLeavesTheOldFileWhole) {
    // The padding makes the rewritten record far longer than the 64 bytes allowed below, so the
    // write cannot complete.
    const std::string json = R"({"title":"t","documents":["a.html","b.html"],"padding":")" +
                             std::string(512, 'p') + "\"}";
    auto package = store(json);
    auto interruptedWrite = [&] {
        // The default action of this signal would kill the process; when it is ignored, the
        // oversized write returns an error that the code can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            package->removeDocument("a.html");
        } catch (const PlatformFailure&) {
            _exit(0);
        }
        _exit(1);
    };
    // The lambda runs in a child process, so the size limit and the ignored signal never reach the
    // other tests. Exit code 0 means the removal threw PlatformFailure, and 1 that it returned
    // normally.
    EXPECT_EXIT(interruptedWrite(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(keepsake / "package.json"), json);
    for (const std::string& name : listNames(keepsake)) EXPECT_FALSE(name.starts_with(".package-"));
    EXPECT_EQ(KeepsakePackage::read(keepsake)->documents(),
              (std::vector<std::string>{"a.html", "b.html"}));
}

}  // namespace
}  // namespace quorvane
