/*
 * Exercises package import from the inside out: first the test on a file name, then the test on
 * the leading bytes of a file, then the search of a whole folder that joins the two, and last the
 * script references of HTML documents and the check that their files are present. Refusals are
 * compared by the full text shown to the user, which formatFailureOf obtains from the thrown
 * exception. Folder tests write real files into temporary directories. The size tests place a
 * decisive byte exactly at a read limit and then one step past it, so their arithmetic depends on
 * the lengths of the shared strings.
 */
#include "import/package_recognition.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "common/failures.h"
#include "import/ecma_pattern.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// Compared in full with the output of readerImportMessage, so a change of wording there has to be
// made here as well.
const std::string notRecognised =
    "Open a complete Quorvane keepsake ZIP, or select its playback file and Quorvane Master or "
    "Gift file together. Standalone photos, screenshots, video, audio and unrelated files are "
    "not supported.";
const std::string externalScript =
    "This HTML requires an external script. Choose a complete offline download.";
const std::string unsafePath = "This package contains an unsafe file path.";

// `path` is the reference as the message words it: without query or fragment and without the
// document's folder, so "js/app.js?v=2#x" in story/index.html becomes "js/app.js".
std::string missing(const std::string& path) {
    return "This HTML needs its matching file: " + path +
           "\n\nOpen the complete ZIP instead, or select the HTML and this file together. Your "
           "saved keepsakes are unchanged.";
}

// The shortest text here with both required tags, the version and the app. At 56 bytes it also
// sets the padding in the Base64 tests.
const std::string master = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";
// 39 bytes long, a length that the arithmetic in NeedsTheWholeFirstBase64StringWithinTheBytesRead
// relies on.
const std::string largePrefix = "globalThis.__PLUMEX_LARGE_PACKAGE_V1__=";
const std::string premiumPrefix = "globalThis.__PLUMEX_PREMIUM_PACKAGE__=";
// 23 bytes including the line feed. With four more bytes the JSON starts at offset 27, which the
// container cases below probe from both sides.
const std::string header = "PLUMEX-LOCAL-PROJECT-1\n";

std::string base64(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    // GLib hands over a newly allocated, zero-terminated string, so it is copied before g_free
    // releases it.
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// Puts the payload in the first of two strings, so the tags have to be found in the first string
// and the one after it must not disturb the result.
std::string largePackage(std::string_view payload) {
    return largePrefix + "[\"" + base64(payload) + "\",\"AAAA\"];";
}

// The user's words for the FormatFailure that `action` throws; fails the test if it throws
// none.
template <typename Action>
std::string formatFailureOf(Action action) {
    // Any exception other than a FormatFailure passes through and fails the test in GoogleTest, so
    // a PlatformFailure can't be mistaken for a refusal.
    try {
        action();
    } catch (const FormatFailure&) {
        // Has to run inside the handler, because std::current_exception returns null once the
        // exception is no longer being handled.
        return readerImportMessage(std::current_exception());
    }
    // ADD_FAILURE records the failure and carries on. FAIL and the ASSERT macros return without a
    // value, which a function returning a string can't do.
    ADD_FAILURE() << "no FormatFailure";
    return {};
}

TEST(CandidateName, EndsWithTheStudioExtensionAndItsOptionalParts) {
    // Letter case is ignored and the optional parts come in a fixed order.
    // "x.PlumEx12(R345)GiFt6(A)" has them all: the extension, digits, (r) with digits, gift,
    // digits, (a). Nothing is needed before the dot, and a byte that is not valid UTF-8 may stand
    // there.
    const std::string candidates[] = {
        "keepsake.plumex",         "Keepsake.PLUMEXGIFT",      "keepsake.plumex2",
        "keepsake.plumexgift3",    "keepsake.plumex(r2)",      "keepsake.plumex(r)gift4",
        "keepsake.plumexgift(a)",  "x.PlumEx12(R345)GiFt6(A)", ".plumex",
        "caf\xc3\xa9 \xff.plumex",
    };
    for (const std::string& name : candidates) EXPECT_TRUE(isCandidateName(name)) << name;

    // The whole end of the name must fit: a final line feed or a swapped "(a)(r)" is refused.
    // Digits and letters are ASCII, so the Arabic-Indic digit U+0663 and the dotless i U+0131
    // don't count. The literal with the dotless i is split because the "f" after \xb1 would
    // otherwise be read as another hex digit.
    const std::string others[] = {
        "keepsake.plumex.json",
        "keepsake.plumex (1)",
        "keepsake.plumexx",
        "keepsake.plumex\n",
        "keepsakeplumex",
        "keepsake.plumex(a)(r)",
        "keepsake.plumex(r2",
        "keepsake.plumexgift(b)",
        "keepsake.plumex\xd9\xa3",
        "keepsake.plumexg\xc4\xb1"
        "ft",
        "",
    };
    for (const std::string& name : others) EXPECT_FALSE(isCandidateName(name)) << name;
}

// `prefix` stands for the leading bytes of a file, and `name` is printed when the outcome differs
// from `recognised`.
struct RecognitionCase {
    const char* name;
    std::string prefix;
    bool recognised;
};

TEST(RecognisedCandidate, ReadsTheFourFormsAndTheirTags) {
    // Has the app before the version and the version one level down, so a match shows that neither
    // order nor nesting matters.
    const std::string gift = R"({"app":"Quorvane Studio","data":{"version":"quorvane-gift-v1"}})";
    // Leading white space is judged by two different rules. At the start of the file U+0085 is
    // skipped, but between the bracket and the first string of a large package it is not, although
    // U+00A0 and U+FEFF are. The decoded payload gets no skipping at all: one space before it is
    // enough for a refusal. In a container the JSON may follow white space from offset 27 on, but
    // "ABCDE" puts a letter at that offset and fails. The four binary bytes need an explicit
    // length because the first is a zero.
    const RecognitionCase cases[] = {
        {"plain", master, true},
        {"gift tag, nested, other order, then a semicolon", gift + ";", true},
        {"gift revision tag",
         R"({ "version" : "quorvane-gift-revision-v1", "app" : "Quorvane Studio" })", true},
        {"other version tag", R"({"version":"quorvane-master-v2","app":"Quorvane Studio"})", false},
        {"version tag in other case", R"({"version":"Quorvane-master-v1","app":"Quorvane Studio"})",
         false},
        {"no app member", R"({"version":"quorvane-master-v1"})", false},
        {"other app", R"({"version":"quorvane-master-v1","app":"quorvane studio"})", false},
        {"byte-order mark and blank lines first", "\xef\xbb\xbf\r\n\n  \t" + master, true},
        {"U+0085, U+3000 and U+2028 first", "\xc2\x85\xe3\x80\x80\xe2\x80\xa8" + master, true},
        {"U+180E is no white space", "\xe1\xa0\x8e" + master, false},
        {"malformed UTF-8 first", "\xff" + master, false},
        {"malformed UTF-8 inside",
         "{\xff\xc3(\"app\":\"Quorvane Studio\",\"x\":\"\xe2\x82\","
         "\"version\":\"quorvane-gift-v1\"}",
         true},
        {"tag members outside the JSON object still count", "{}" + gift, true},
        {"empty", "", false},
        {"text before the object", "x" + master, false},

        {"premium", premiumPrefix + master + ";", true},
        {"premium with a space after =", premiumPrefix + " " + master, true},
        {"premium with U+00A0 after =", premiumPrefix + "\xc2\xa0\n" + master, true},
        {"premium after white space", "\n " + premiumPrefix + master, true},
        {"premium with a space before =", "globalThis.__PLUMEX_PREMIUM_PACKAGE__ =" + master,
         false},
        {"premium without an object", premiumPrefix + "x" + master, false},

        {"container", header + "ABCD" + master, true},
        {"container with binary bytes", header + std::string("\0\xff\xfe\x80", 4) + master, true},
        {"container with white space before the JSON", header + "ABCD \n" + master, true},
        {"container of 27 bytes", header + "ABCD", false},
        {"container whose JSON starts past byte 27", header + "ABCDE" + master, false},
        // 2 spaces + 23 header bytes + 2 skipped bytes: the JSON starts at byte 27.
        {"container after white space counts from the first byte", "  " + header + "AB" + master,
         true},
        {"container after white space skips 4 more bytes", "  " + header + "ABCD" + master, false},
        {"container header with CR LF", "PLUMEX-LOCAL-PROJECT-1\r\nABCD" + master, false},

        {"large, plain inside", largePackage(master), true},
        {"large, premium inside", largePackage(premiumPrefix + " " + master), true},
        {"large, container inside", largePackage(header + "ABCD" + master), true},
        {"large, container of 27 bytes inside", largePackage(header + "ABCD"), false},
        {"large after white space", "\xef\xbb\xbf " + largePackage(master), true},
        {"large with white space in the array",
         largePrefix + "{\"parts\":[ \n\t\"" + base64(master) + "\"]}", true},
        {"large with U+00A0 and U+FEFF in the array",
         largePrefix + "[\xc2\xa0\xef\xbb\xbf\"" + base64(master) + "\"]", true},
        {"large with U+0085 in the array", largePrefix + "[\xc2\x85\"" + base64(master) + "\"]",
         false},
        {"large whose payload starts with a space", largePackage(" " + master), false},
        {"large whose payload starts with a byte-order mark", largePackage("\xef\xbb\xbf" + master),
         false},
        {"large inside large", largePackage(largePackage(master)), false},
        {"large without an array", largePrefix + "\"" + base64(master) + "\"", false},
        {"large whose first string is not the valid one",
         largePrefix + "[\"QQ\"],[\"" + base64(master) + "\"]", false},
    };
    for (const RecognitionCase& c : cases) {
        EXPECT_EQ(isRecognisedCandidate(c.prefix), c.recognised) << c.name;
    }
}

TEST(RecognisedCandidate, AcceptsOnlyPaddedStandardBase64) {
    // A payload of 3n + 2 bytes ends in one "=", one of 3n + 1 bytes in two. The trailing
    // spaces keep the tags whole where a lenient decoder would drop a cut-off quantum.
    auto padded = [](std::size_t remainder) {
        // Master plus three spaces is 59 bytes, and 59 % 3 is 2, so padded(2) adds nothing and
        // gives 80 characters ending in one "=". padded(1) grows the payload to 61 bytes and gives
        // 84 characters ending in two.
        std::string payload = master + "   ";
        while (payload.size() % 3 != remainder) payload += ' ';
        return base64(payload);
    };
    const std::string encoded = padded(2);
    const std::string withTwo = padded(1);
    // Checked with ASSERT because the cases below cut and replace characters by position and would
    // test something else if the padding were different.
    ASSERT_TRUE(encoded.ends_with("=") && !encoded.ends_with("=="));
    ASSERT_TRUE(withTwo.ends_with("=="));
    // From the 80 characters, dropping one or two leaves 79 or 78, no multiple of four. The
    // variants with "====" and "A===" keep a multiple of four, so a check of the length alone
    // would let them through.
    const std::pair<std::string, bool> cases[] = {
        {encoded, true},
        {withTwo, true},
        {encoded.substr(0, encoded.size() - 1), false},  // padding left out
        {encoded + "====", false},
        {encoded.substr(0, 8) + "=" + encoded.substr(9), false},  // "=" in the middle
        {encoded.substr(0, encoded.size() - 4) + "A===", false},
        {encoded.substr(0, encoded.size() - 2), false},
    };
    for (const auto& [string, valid] : cases) {
        EXPECT_EQ(isRecognisedCandidate(largePrefix + "[\"" + string + "\"]"), valid) << string;
    }
}

TEST(RecognisedCandidate, FindsTagsWhateverEcmaScriptCallsWhiteSpace) {
    // Accepted between name, colon and value are U+00A0, U+FEFF, U+2000, U+200A, U+3000, U+2029
    // and the ASCII controls from tab to carriage return. U+0085 and U+180E are not white space in
    // ECMAScript, so a tag interrupted by one isn't found.
    const std::pair<std::string, bool> cases[] = {
        {"{\"version\"\xc2\xa0:\xef\xbb\xbf\"quorvane-gift-v1\",\"app\":\"Quorvane Studio\"}",
         true},
        {"{\"version\"\xe2\x80\x80\xe2\x80\x8a:\xe3\x80\x80\"quorvane-gift-v1\","
         "\"app\"\t\r\n\v\f:\xe2\x80\xa9\"Quorvane Studio\"}",
         true},
        {"{\"version\"\xc2\x85:\"quorvane-gift-v1\",\"app\":\"Quorvane Studio\"}", false},
        {"{\"version\":\"quorvane-gift-v1\",\"app\":\xe1\xa0\x8e\"Quorvane Studio\"}", false},
    };
    for (const auto& [text, recognised] : cases) {
        EXPECT_EQ(isRecognisedCandidate(text), recognised) << text;
    }
}

TEST(RecognisedCandidate, FinishesOnTextsThatMakeBacktrackingMatchersExplode) {
    // The same 524,288 bytes that requireQuorvanePackage reads from a file, so the texts are as
    // long as a real prefix can get. No time limit is asserted: a matcher that backtracks would
    // show as a test that hardly ends.
    const std::size_t size = 512 * 1024;
    std::string brackets = largePrefix;
    while (brackets.size() < size) brackets += "[ ";
    EXPECT_FALSE(isRecognisedCandidate(brackets));

    // Each string opened here runs into the next "[" before a closing quote, so a candidate starts
    // at every repetition and none is valid Base64.
    std::string openStrings = largePrefix;
    while (openStrings.size() < size) openStrings += "[\"QUJD";
    EXPECT_FALSE(isRecognisedCandidate(openStrings));

    // Both tag names occur in each repetition, but neither is followed by a value that completes
    // its tag.
    std::string tags = "{";
    while (tags.size() < size) tags += "\"version\" : \"app\" : \"quorvane-";
    EXPECT_FALSE(isRecognisedCandidate(tags));

    // One tag name followed by white space to the end, with no colon. Trying each split of the
    // spaces again would be costly.
    EXPECT_FALSE(isRecognisedCandidate("{\"version\"" + std::string(size, ' ')));
}

// GoogleTest builds a new fixture object for each test, so `content` starts out fresh and no test
// sees the files of another.
class RequireQuorvanePackage : public testing::Test {
protected:
    test::TemporaryDirectory content;
};

TEST_F(RequireQuorvanePackage, AcceptsARecognisedCandidateAnywhere) {
    writeFile(content / "cover.png", "png");
    // Two folders down and with a suffixed name, beside a file that is no candidate, so the search
    // has to descend and pass over the picture.
    writeFile(content / "data" / "deeper" / "keepsake.plumex(r)gift4", master);
    EXPECT_NO_THROW(requireQuorvanePackage(content.path()));
}

TEST_F(RequireQuorvanePackage, RefusesDownloadsWithoutOne) {
    // Each row fails on the name or on the contents: song.mp3 holds valid contents under the wrong
    // name, while keepsake.plumex has the right name but an unknown version. The last row is an
    // empty folder, which gets the same message.
    const std::vector<std::vector<std::pair<std::string, std::string>>> downloads = {
        {{"cover.png", "png"}, {"song.mp3", master}},
        {{"keepsake.plumex.json", master}, {"keepsake.plumex (1)", master}},
        {{"keepsake.plumexx", master}, {"index.html", master}},
        {{"keepsake.plumex", R"({"version":"quorvane-master-v9","app":"Quorvane Studio"})"}},
        {{"keepsake.plumexgift", R"({"version":"quorvane-gift-v1"})"}},
        {},
    };
    for (const auto& files : downloads) {
        // A directory for each row, so that files left from one row can't affect the next.
        test::TemporaryDirectory dir;
        for (const auto& [name, contents] : files) writeFile(dir / name, contents);
        EXPECT_EQ(formatFailureOf([&] { requireQuorvanePackage(dir.path()); }), notRecognised)
            << (files.empty() ? "empty" : files.front().first);
    }
}

// A candidate that is malformed, cut off, differently tagged or empty must neither end the search
// nor raise a failure. The good file stands between bad ones by name, so taking just the first or
// the last candidate would not be enough.
TEST_F(RequireQuorvanePackage, GoesOnPastCandidatesItCannotRecognise) {
    writeFile(content / "a" / "broken.plumex", premiumPrefix + "nothing");
    writeFile(content / "b" / "cut.plumex", largePrefix + "[\"QUJD");
    writeFile(content / "c" / "other.plumexgift", "{\"version\":\"other\"}");
    writeFile(content / "d" / "keepsake.plumexgift", master);
    writeFile(content / "e" / "empty.plumex", "");
    EXPECT_NO_THROW(requireQuorvanePackage(content.path()));
}

TEST_F(RequireQuorvanePackage, FollowsNoLinksAndReadsNoDirectories) {
    // Both link targets hold recognisable files, so following either link would turn the expected
    // refusal into acceptance.
    test::TemporaryDirectory elsewhere;
    writeFile(elsewhere / "keepsake.plumex", master);
    writeFile(elsewhere / "folder" / "keepsake.plumex", master);
    fs::create_symlink(elsewhere / "keepsake.plumex", content / "keepsake.plumex");
    fs::create_directory_symlink(elsewhere / "folder", content / "folder");
    // A folder with a candidate's name. Trying to read it could raise some other failure, which
    // formatFailureOf would let through.
    fs::create_directory(content / "empty.plumex");
    EXPECT_EQ(formatFailureOf([&] { requireQuorvanePackage(content.path()); }), notRecognised);
}

TEST_F(RequireQuorvanePackage, ReadsOnlyTheFirst524288Bytes) {
    // The closing quote of the version tag as the last byte read, then one byte further.
    const std::string tag = R"("version":"quorvane-master-v1")";
    std::string start = R"({"app":"Quorvane Studio",)";
    // 25 bytes of start, 524,233 spaces and the 30-byte tag make 524,288, so the closing quote of
    // the tag is the last byte read. The "}" added on writing lies past the limit, which shows
    // that the object need not be complete.
    std::string within = start + std::string(524288 - start.size() - tag.size(), ' ') + tag;
    ASSERT_EQ(within.size(), 524288u);
    writeFile(content / "within.plumex", within + "}");
    EXPECT_NO_THROW(requireQuorvanePackage(content.path()));

    // Needs its own directory, because within.plumex in `content` would be recognised and hide the
    // refusal.
    test::TemporaryDirectory beyond;
    // One extra space moves the closing quote to byte 524,289, so the tag is left open in the
    // bytes read.
    writeFile(beyond / "beyond.plumex", start + " " + within.substr(start.size()) + "}");
    EXPECT_EQ(formatFailureOf([&] { requireQuorvanePackage(beyond.path()); }), notRecognised);
}

TEST_F(RequireQuorvanePackage, NeedsTheWholeFirstBase64StringWithinTheBytesRead) {
    // 2 spaces + 39-byte prefix + [" + 524,244 Base64 characters + " = 524,288 bytes.
    auto packageOf = [](std::size_t base64Size) {
        // 524,244 characters encode 524,244 / 4 * 3 = 393,183 bytes: the 56 of master and 393,127
        // spaces. `base64Size` must be a multiple of four, and the result then has no padding.
        std::string payload = master + std::string(base64Size / 4 * 3 - master.size(), ' ');
        std::string file = "  " + largePrefix + "[\"" + base64(payload) + "\"]";
        return file;
    };
    std::string fits = packageOf(524244);
    // Base64 contains no quote, so this finds the closing one, at offset 524,287, the last byte
    // read. The "]" after it is already out of reach and isn't needed.
    ASSERT_EQ(fits.find("\"]"), 524287u);
    writeFile(content / "fits.plumex", fits);
    EXPECT_NO_THROW(requireQuorvanePackage(content.path()));

    test::TemporaryDirectory cut;
    // Four more characters put the closing quote at offset 524,291. The tags lie near the start of
    // the payload, yet an unfinished string is not decoded for them.
    writeFile(cut / "cut.plumex", packageOf(524248));
    EXPECT_EQ(formatFailureOf([&] { requireQuorvanePackage(cut.path()); }), notRecognised);
}

TEST_F(RequireQuorvanePackage, PassesFileSystemFailuresOn) {
    // An absent folder is a PlatformFailure, not a FormatFailure, so the user isn't told that the
    // files are of an unsupported kind.
    EXPECT_THROW(requireQuorvanePackage(content / "absent"), PlatformFailure);
}

TEST(ScriptReferences, ReadsTheSrcOfEachScriptTag) {
    // The text is matched byte by byte as Latin-1: \xa0 is white space, \x85 is not, and \xe9 is
    // no word character, so it ends the tag name. The last src in a tag wins, and data-src counts
    // because a word boundary follows the hyphen; xsrc has none. The value ends at either kind of
    // quote, hence "a'b.js" gives "a", and it may contain ">".
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"(<SCRIPT SRC='js/app.js'></SCRIPT>)", {"js/app.js"}},
        {R"(<script data-src="lazy.js">)", {"lazy.js"}},
        {R"(<script src="a.js" data-src="b.js">)", {"b.js"}},
        {"<script type=\"module\"\n  src = 'a.js'>", {"a.js"}},
        {"<script\xa0src\xa0=\xa0\"a.js\">", {"a.js"}},
        {"<script\xe9src=\"a.js\">", {"a.js"}},
        {R"(<script src="a.js"></script><p><script src='b.js'>)", {"a.js", "b.js"}},
        {R"(<script src="a'b.js">)", {"a"}},
        {R"(<script src="a>b.js">)", {"a>b.js"}},
        {R"(<script x <script src="a.js">)", {"a.js"}},
        {R"(<script x> <script src="a.js">)", {"a.js"}},
        {R"(<scripts src="a.js">)", {}},
        {R"(<script>var src = "a.js"</script>)", {}},
        {R"(<script srcset="a.js"> <script xsrc="b.js"> <script src=c.js>)", {}},
        {R"(<script src=""> <img src="d.js">)", {}},
        {"<script src\x85=\"a.js\">", {}},
    };
    for (const auto& [html, references] : cases) {
        EXPECT_EQ(scriptReferences(html), references) << html;
    }
}

TEST(ScriptReferences, FindsWhatASearchForTheWholePatternFinds) {
    // The plain global search, quadratic on long texts but exact: the reference to agree with.
    const EcmaPattern whole(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])",
                            EcmaPattern::Text::latin1, {.ignoreCase = true});
    // Fragments of the pattern and its near misses, so that random joins often form a tag or
    // almost do. Plain random bytes would hardly ever match.
    const std::string pieces[] = {"<script", "<SCRIPT", " ",     ">", "src",  "=", "\"",
                                  "'",       "a.js",    "data-", "x", "\xa0", "_", "\xe9"};
    // A fixed seed, with plain remainders instead of a library distribution, gives the same texts
    // on each platform, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string html;
        int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) html += pieces[random() % std::size(pieces)];
        std::vector<std::string> expected;
        for (std::size_t position = 0;;) {
            std::optional<EcmaPattern::Match> match = whole.find(html, position);
            if (!match) break;
            expected.emplace_back(match->group(html, 1));
            // Goes on from the end of the match, so matches never overlap. A match is never empty,
            // so the loop always advances.
            position = match->end();
        }
        ASSERT_EQ(scriptReferences(html), expected) << html;
    }
}

TEST(ScriptReferences, FinishesOnTextsThatMakeBacktrackingMatchersExplode) {
    // Equal to the 262,144 bytes that checkCompanions reads from a document.
    const std::size_t size = 256 * 1024;
    std::string tags;
    while (tags.size() < size) tags += "<script ";
    EXPECT_TRUE(scriptReferences(tags).empty());

    std::string sources;
    while (sources.size() < size) sources += "<script src";
    EXPECT_TRUE(scriptReferences(sources).empty());

    std::string spaces = "<script src" + std::string(size, ' ');
    EXPECT_TRUE(scriptReferences(spaces).empty());

    std::string open;
    while (open.size() < size) open += "<script src='a";
    // With no ">" anywhere, the first tag reaches to the last src whose value is closed, by the
    // quote of the src after it. Just an "a" remains after that match, so there is one reference
    // however long the text is.
    EXPECT_EQ(scriptReferences(open).size(), 1u);
}

// Runs checkCompanions on documents named relative to `content`, the top folder of the package.
class CheckCompanions : public testing::Test {
protected:
    void check(const std::vector<std::string>& documents) {
        checkCompanions(content.path(), documents);
    }
    std::string failureOf(const std::vector<std::string>& documents) {
        return formatFailureOf([&] { check(documents); });
    }

    test::TemporaryDirectory content;
};

TEST_F(CheckCompanions, FindsScriptsBesideTheDocument) {
    // The query is dropped, so js/app.js is looked for in story. A leading "/" starts from the top
    // folder. "../../x.js" climbs one level more than there is and still ends at x.js in the top
    // folder. A data: reference needs no file.
    writeFile(content / "story" / "index.html",
              "<html><script src=\"js/app.js?v=2\"></script>"
              "<SCRIPT SRC='/js/shared.js'></SCRIPT><script data-src=\"../../x.js\"></script>"
              "<script src=\"data:text/javascript,1\"></script></html>");
    writeFile(content / "story" / "js" / "app.js", "");
    writeFile(content / "js" / "shared.js", "");
    writeFile(content / "x.js", "");
    EXPECT_NO_THROW(check({"story/index.html"}));
}

TEST_F(CheckCompanions, NamesTheMissingScriptAsTheReferenceDoes) {
    writeFile(content / "story" / "index.html", "<script src=\"js/app.js?v=2#x\"></script>");
    writeFile(content / "js" / "app.js", "");  // beside the top, not beside the document
    EXPECT_EQ(failureOf({"story/index.html"}), missing("js/app.js"));

    // Creates app.js as a folder in the very place looked up. Existence alone must not satisfy the
    // check.
    writeFile(content / "story" / "js" / "app.js" / "index.js", "");  // a folder is no file
    EXPECT_EQ(failureOf({"story/index.html"}), missing("js/app.js"));
}

TEST_F(CheckCompanions, ComparesTagsAndSchemesWithoutRegardToCase) {
    writeFile(content / "index.html", "<ScRiPt SRC='ext.js'>");
    EXPECT_EQ(failureOf({"index.html"}), missing("ext.js"));
    // Replaces the same document; ext.js is still absent, so the old text would give the wrong
    // message here.
    writeFile(content / "index.html", "<SCRIPT SRC='HTTPS://cdn.example/x.js'>");
    EXPECT_EQ(failureOf({"index.html"}), externalScript);
}

TEST_F(CheckCompanions, LooksUpEscapedNamesAsStored) {
    // Four references to two files: "%20" and "%C3%A9" have to be decoded, and the unescaped bytes
    // of the accented name must survive the Latin-1 matching unchanged.
    writeFile(content / "index.html",
              "<script src=\"my%20script.js\"></script><script src='my script.js'></script>"
              "<script src=\"caf\xc3\xa9.js\"></script><script src=\"caf%C3%A9.js\"></script>");
    writeFile(content / "my script.js", "");
    writeFile(content / "caf\xc3\xa9.js", "");
    EXPECT_NO_THROW(check({"index.html"}));
}

// A reference repeated thousands of times is looked up once in its document, and still again
// in a document elsewhere, where the same words name another file.
TEST_F(CheckCompanions, LooksUpEachReferenceOncePerDocument) {
    std::string repeated;
    // 10,000 tags of 21 bytes and the 22 bytes for late.js come to 210,022, within the 262,144
    // bytes read. Above 12,482 repetitions late.js would fall outside and go unnoticed.
    for (int i = 0; i < 10000; ++i) repeated += "<script src=\"app.js\">";
    writeFile(content / "story" / "index.html", repeated + "<script src=\"late.js\">");
    writeFile(content / "story" / "app.js", "");
    EXPECT_EQ(failureOf({"story/index.html"}), missing("late.js"));

    writeFile(content / "story" / "late.js", "");
    writeFile(content / "other" / "index.html", "<script src=\"app.js\">");
    EXPECT_NO_THROW(check({"story/index.html"}));
    // The lookup of app.js succeeded for story, but other has no such file. Remembering references
    // across documents would miss this.
    EXPECT_EQ(failureOf({"story/index.html", "other/index.html"}), missing("app.js"));
}

TEST_F(CheckCompanions, StopsAtTheFirstRefusal) {
    writeFile(content / "a.html", "<script src='a.js'>");
    writeFile(content / "a.js", "");
    // The reference without a scheme counts as external. It comes before the missing b.js, so its
    // message is the one expected.
    writeFile(content / "b.htm", "<script src='//cdn.example/b.js'><script src='b.js'>");
    writeFile(content / "c.HTML", "<script src='../../../etc/passwd%00.js'>");
    EXPECT_EQ(failureOf({"a.html", "b.htm", "c.HTML"}), externalScript);
    // Without b.htm the check reaches c.HTML, whose reference contains "%00". The extension is
    // recognised in capitals too.
    EXPECT_EQ(failureOf({"a.html", "c.HTML"}), unsafePath);
}

TEST_F(CheckCompanions, ReadsOnlyTheFirst262144BytesOfADocument) {
    const std::string tag = "<script src=\"https://cdn.example/x.js\"";
    // The tag ends at the closing quote of its value, which becomes byte 262,144. What follows
    // isn't needed for a match.
    writeFile(content / "last.html", std::string(262144 - tag.size(), ' ') + tag + "></script>");
    EXPECT_EQ(failureOf({"last.html"}), externalScript);

    // One space more leaves the value unclosed in the bytes read, so there is no reference. In
    // after.html the whole tag lies past the limit; x.js doesn't exist, so reading on would fail.
    writeFile(content / "cut.html", std::string(262145 - tag.size(), ' ') + tag + "></script>");
    writeFile(content / "after.html", std::string(262144, ' ') + "<script src=\"x.js\">");
    EXPECT_NO_THROW(check({"cut.html", "after.html"}));
}

TEST_F(CheckCompanions, ReadsOnlyHtmlDocuments) {
    const std::string page = "<script src=\"https://cdn.example/x.js\"></script>";
    for (const char* media : {"cover.png", "clip.mp4", "song.mp3", "notes.html.txt"}) {
        writeFile(content / media, page);
    }
    // Listed but absent: opening it would fail.
    EXPECT_NO_THROW(check({"absent.jpg", "clip.mp4", "cover.png", "notes.html.txt", "song.mp3"}));
    // The counterpart to the line above: an absent HTML document does fail, so the absent picture
    // passed because of its extension and not because missing documents are tolerated.
    EXPECT_THROW(check({"absent.html"}), PlatformFailure);
}

}  // namespace
}  // namespace quorvane
