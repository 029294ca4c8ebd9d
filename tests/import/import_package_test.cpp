/*
 * Runs whole imports against a temporary library folder and checks both what is stored and what is
 * left behind when an import is refused, killed or stopped. A test writes a download, passes the
 * picked paths to the blocking or the loop-driven import, then looks at the returned package, the
 * folder names under the library root and the bytes of package.json. Failures are compared by the
 * message a reader would see. Tests about refusal first store one good keepsake where they need to
 * show that it survives. Two parameterized suites repeat this for unusual ZIP names and for a
 * table of refusals.
 */
#include "import/import_package.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "import/import_helper.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

using test::listNames;
using test::readFile;
using test::writeFile;

// The master file that accompanies the HTML in the downloads meant to be accepted. Its length also
// counts towards the size checked against package.json.
const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// Gives each test its own download folder and library root. Neither folder is made here, so a test
// can tell whether an import created the root.
class ImportPackage : public testing::Test {
protected:
    // A download of separate files, picked in the given order.
    std::vector<std::string> download(
        const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> picked;
        for (const auto& [name, contents] : files) {
            writeFile(downloads / name, contents);
            picked.push_back((downloads / name).string());
        }
        return picked;
    }

    // Must stay the first member: downloads and root are built from it, and members are
    // initialized in the order they are declared.
    test::TemporaryDirectory dir;
    std::filesystem::path downloads = dir / "Downloads";
    // Two levels below dir, so the import has to make the parent folder "support" as well.
    std::filesystem::path root = dir / "support" / "keepsakes";
};

// Other users of the machine can read nothing of a keepsake: every folder and file an import
// makes is private, also under the umask most desktops set.
TEST_F(ImportPackage, MakesEverythingPrivateWhateverTheUmask) {
    // Set before the first import, so that the folders and files of both imports are created under
    // it.
    test::UsualUmask umask;
    // The archive lists photos/ but not photos/deep/, so the import must make one folder from a
    // listed entry and another only because a file lies in it. Both have to come out private.
    test::writeZip(downloads / "story.zip",
                   {test::zipFile("index.html", "<p>"), test::zipFile("s.plumex", masterFile),
                    test::zipDirectory("photos/"), test::zipFile("photos/deep/a.jpg", "jpg")});
    importPackageBlocking(root, {(downloads / "story.zip").string()});
    importPackageBlocking(root, download({{"a.html", "<p>"}, {"a.plumex", masterFile}}));
    // Confirms that both the ZIP and the separate files were stored, so the privacy check below
    // covers the two ways in.
    EXPECT_EQ(listNames(root).size(), 2u);
    // Starts at "support", the parent of root, so that the folders above the keepsakes are checked
    // too.
    EXPECT_EQ(test::notPrivate(dir / "support"), std::vector<std::string>{});
}

TEST_F(ImportPackage, EmptyPickTouchesNothing) {
    try {
        importPackageBlocking(root, {});
        FAIL() << "expected a failure";
    } catch (const FormatFailure&) {
        // std::current_exception() holds the failure only while the handler runs, so the message
        // has to be built inside the catch block.
        EXPECT_EQ(readerImportMessage(std::current_exception()), "Choose a keepsake file.");
    }
    // Stricter than an empty library: the root folder itself must not have been made.
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(ImportPackage, SeparateFilesBecomeAKeepsakeUnderAFreshName) {
    // The HTML is picked before the image, the reverse of the order expected in documents(), so a
    // package that merely kept the picking order would fail.
    auto picked = download({{"index.html", "<script src='js.js'></script>"},
                            {"keepsake.plumexgift", masterFile},
                            {"js.js", "play()"},
                            {"cover.png", "png"}});
    auto package = importPackageBlocking(root, picked);

    EXPECT_EQ(package->title(), "index");
    // Only the page and the picture count as documents. The script and the master file are stored
    // but not listed.
    EXPECT_EQ(package->documents(), (std::vector<std::string>{"cover.png", "index.html"}));
    const std::string id = package->directory().filename().string();
    EXPECT_EQ(package->directory(), root / id);
    // 48 lowercase hexadecimal digits, enough to write 24 bytes. The name owes nothing to the
    // title or the picked files.
    EXPECT_EQ(id.size(), 48u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(listNames(root), std::vector<std::string>{id});  // no staging directory left
    // The record tells when the keepsake was added and how many bytes its content holds.
    const gint64 now = g_get_real_time();
    // ordered_json keeps the fields in file order, so comparing the dumps also fixes their order
    // and shows up any extra field.
    const auto record = nlohmann::ordered_json::parse(readFile(root / id / "package.json"));
    // The script tag is 29 bytes, "play()" is 6 and "png" is 3; the master file adds its own
    // length.
    const std::size_t bytes = 29 + masterFile.size() + 6 + 3;
    // The time cannot be known beforehand, so "added" is copied from the record itself and checked
    // on its own below.
    EXPECT_EQ(record.dump(), nlohmann::ordered_json({{"version", 1},
                                                     {"title", "index"},
                                                     {"documents", {"cover.png", "index.html"}},
                                                     {"added", record["added"]},
                                                     {"size", bytes}})
                                 .dump());
    // With no default time zone given, GLib returns null for a time that names none, so the record
    // has to carry its zone.
    GDateTime* added =
        g_date_time_new_from_iso8601(record["added"].get<std::string>().c_str(), nullptr);
    ASSERT_NE(added, nullptr) << record["added"];
    // now is in microseconds and is divided down to seconds before the comparison. A minute either
    // way leaves room for a slow machine.
    EXPECT_LE(std::abs(g_date_time_to_unix(added) - now / G_USEC_PER_SEC), 60);
    g_date_time_unref(added);
    EXPECT_EQ(readFile(package->content() / "js.js"), "play()");

    // Reads the keepsake back from disk, which must agree with the package the import returned.
    auto stored = KeepsakePackage::read(package->directory());
    EXPECT_EQ(stored->documents(), package->documents());
    EXPECT_EQ(stored->facts(), package->facts());
    EXPECT_EQ(package->facts().size, bytes);
}

TEST_F(ImportPackage, RefusalRemovesTheStagingDirectoryAndKeepsTheLibrary) {
    auto first =
        importPackageBlocking(root, download({{"a.html", "<p>"}, {"a.plumex", masterFile}}));
    const auto before = listNames(root);
    const std::string storedJson = readFile(first->directory() / "package.json");

    // The page asks for player.js, which is not among the picked files. The master file is there,
    // so the missing script is what gets reported.
    auto picked =
        download({{"b.html", "<script src=\"player.js\"></script>"}, {"b.plumex", masterFile}});
    try {
        importPackageBlocking(root, picked);
        FAIL() << "expected a failure";
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()),
                  "This HTML needs its matching file: player.js\n\nOpen the complete ZIP "
                  "instead, or select the HTML and this file together. Your saved keepsakes are "
                  "unchanged.");
    }
    // The same list of names as before means that no new keepsake and no staging folder remain.
    EXPECT_EQ(listNames(root), before);
    EXPECT_EQ(readFile(first->directory() / "package.json"), storedJson);
}

TEST_F(ImportPackage, MasterFileAloneHasNothingToPlay) {
    try {
        importPackageBlocking(root, download({{"project.plumex", masterFile}}));
        FAIL() << "expected a failure";
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()),
                  "Choose the downloaded ZIP or HTML with its accompanying files. An editable "
                  "project alone does not contain an HTML player.");
    }
    EXPECT_TRUE(listNames(root).empty());
}

TEST_F(ImportPackage, ReportsOnTheLoopWithoutBlockingIt) {
    auto picked = download({{"My Gift.html", "<p>"}, {"gift.plumexgift", masterFile}});
    std::optional<Outcome<std::shared_ptr<const KeepsakePackage>>> result;
    // The callback writes to result by reference, so the test has to run the loop until it has
    // been called, before result goes out of scope.
    importPackage(root, picked, [&](auto outcome) { result = std::move(outcome); });
    test::runLoopUntil([&] { return result.has_value(); });
    // Ends the test on a failure, since the next line dereferences the value.
    ASSERT_FALSE(result->failure);
    EXPECT_EQ((*result->value)->title(), "My Gift");
}

// The import helper this process started, once it runs: 0 until then.
TEST_F(ImportPackage, HelperKilledDuringTheExtractionLeavesTheLibraryAsItWas) {
    auto stored =
        importPackageBlocking(root, download({{"a.html", "<p>"}, {"a.plumex", masterFile}}));
    const auto names = listNames(root);
    const std::string storedJson = readFile(stored->directory() / "package.json");

    // Enough data that the extraction is still under way when the helper is found.
    std::vector<test::ZipEntry> entries{test::zipFile("index.html", "<p>"),
                                        test::zipFile("s.plumex", masterFile)};
    // 2000 pictures of 65536 bytes make 131072000 bytes, about 131 MB. The fill byte changes from
    // one picture to the next and repeats after 256.
    for (int i = 0; i < 2000; ++i) {
        entries.push_back(test::zipStoredFile("photos/" + std::to_string(i) + ".jpg",
                                              std::string(65536, static_cast<char>(i))));
    }
    test::writeZip(downloads / "big.zip", entries);

    // The import's thread, and so its helper, on one processor: one worker extracts.
    const test::OnOneProcessor oneProcessor;
    // std::launch::async forces a real thread. A deferred task would make wait_for return at once
    // with a status other than timeout, and the polling loop below would end before any import
    // ran.
    auto import = std::async(std::launch::async, [&] {
        return importPackageBlocking(root, {(downloads / "big.zip").string()});
    });
    // Some pictures are out, not all of them.
    auto extracting = [&] {
        // Looks through every folder in the library, as the staging folder's name is not known
        // here. The keepsake stored earlier has no photos, so it cannot give a false match.
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            std::error_code error;
            // The error_code form does not throw when a folder has no content/photos, or not yet;
            // the loop just goes on to the next one.
            std::filesystem::directory_iterator photos(entry.path() / "content" / "photos", error);
            // An iterator equal to the default one is at the end, so this asks for at least one
            // extracted picture.
            if (!error && photos != std::filesystem::directory_iterator()) return true;
        }
        return false;
    };
    pid_t helper = 0;
    // Goes on until the helper is known and a picture is out, or until the import ends by itself.
    // wait_for serves both as the 1 ms pause and as the test for that end.
    while ((helper == 0 || !extracting()) &&
           import.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
        helper = test::childNamed(::getpid(), importHelperName);
    }
    // Must come before the kill: process id 0 would send the signal to this test's whole process
    // group. If the assertion ends the test, the future's destructor still waits for the import
    // thread.
    ASSERT_NE(helper, 0) << "the import ended before its helper was seen";
    // SIGKILL cannot be caught, so the helper gets no chance to tidy up. Removing the
    // half-extracted files is left to the process that started it.
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    try {
        import.get();
        // import.get() rethrows on this thread what the import threw on its own, which is how the
        // handler below receives it.
        FAIL() << "the import was accepted";
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()),
                  "This package could not be checked safely. Your saved keepsakes are "
                  "unchanged.");
    }
    EXPECT_EQ(listNames(root), names);
    EXPECT_EQ(readFile(stored->directory() / "package.json"), storedJson);
}

// A stop that comes before the helper starts keeps it from starting, and says so.
TEST_F(ImportPackage, StoppedBeforeTheHelperStartsLeavesNothing) {
    // The stop is requested before the import is called, so the outcome does not depend on timing.
    auto stop = std::make_shared<ImportStop>();
    stop->stop();
    const auto picked = download({{"a.html", "<p>"}, {"a.plumex", masterFile}});
    EXPECT_THROW(importPackageBlocking(root, picked, ImportControl{{}, stop}), ImportStopped);
    EXPECT_TRUE(listNames(root).empty());
}

// Download names are bytes, as old archives and USB sticks give them: each imports, with its
// display form as the title, stored as valid JSON and read back the same.
struct OddName {
    // Becomes the suffix of the test's name, so it must be unique and made of plain letters,
    // digits or underscores.
    const char* name;
    // The ZIP's file name without its extension, as raw bytes that need not be valid UTF-8.
    std::string bytes;
    std::string title;

    // GoogleTest finds this by argument lookup and prints the short name in place of the raw
    // bytes.
    friend void PrintTo(const OddName& odd, std::ostream* os) { *os << odd.name; }
};

class ImportOfAnOddName : public ImportPackage, public testing::WithParamInterface<OddName> {};

TEST_P(ImportOfAnOddName, ImportsWithTheDisplayFormAsTitle) {
    const std::filesystem::path zip = downloads / (GetParam().bytes + ".zip");
    std::filesystem::create_directories(downloads);
    test::writeZip(zip,
                   {test::zipFile("index.html", "<p>"), test::zipFile("s.plumex", masterFile)});
    auto package = importPackageBlocking(root, {zip.string()});
    EXPECT_EQ(package->title(), GetParam().title);
    // Reading back goes through package.json, where text must be valid UTF-8, so the display form
    // has to survive and not the raw bytes.
    EXPECT_EQ(KeepsakePackage::read(package->directory())->title(), GetParam().title);
    // The document's name comes from inside the archive and is untouched by the odd name outside.
    EXPECT_EQ(package->documents(), std::vector<std::string>{"index.html"});
}

// An invalid byte becomes one U+FFFD: \xe9 lacks the continuation bytes it announces, \x80 has no
// lead byte, and the overlong pair \xc0\xaf gives two. The newline and U+200F are valid and stay.
// The hex escapes end correctly only because the "S" after them is not a hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Names, ImportOfAnOddName,
    testing::Values(OddName{"Latin1", "Our\xe9Story", "Our\uFFFDStory"},
                    OddName{"LoneContinuationByte", "Our\x80Story", "Our\uFFFDStory"},
                    OddName{"Overlong", "Our\xc0\xafStory", "Our\uFFFD\uFFFDStory"},
                    OddName{"Newline", "Our\nStory", "Our\nStory"},
                    OddName{"RightToLeftMark", "Our\u200FStory", "Our\u200FStory"}),
    [](const testing::TestParamInfo<OddName>& info) { return std::string(info.param.name); });

// Every refusal of an import, each with a small download that shows it. The library already
// holds a keepsake; after the refusal it must be exactly as it was, with no staging left.
struct Refusal {
    // Used as the test's suffix, with the same limits as in OddName.
    const char* name;
    std::string message;
    // Writes the download into the folder given and returns the picked paths.
    std::function<std::vector<std::string>(const std::filesystem::path&)> download;

    friend void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
};

// Builds an archive that has the page and master file an import needs, so that the entries passed
// in are what gets it refused.
std::vector<std::string> zipOf(const std::filesystem::path& folder,
                               std::vector<test::ZipEntry> entries) {
    entries.insert(entries.begin(), test::zipFile("story.plumex", masterFile));
    // Inserted last and so placed first: the order is index.html, story.plumex, then the given
    // entries. The duplicateNames row relies on this name, which its Index.HTML matches except for
    // case.
    entries.insert(entries.begin(), test::zipFile("index.html", "<p>"));
    test::writeZip(folder / "Our Story.zip", entries);
    return {(folder / "Our Story.zip").string()};
}

// Does the work of the fixture's download() for any folder, as the functions in the table below
// have no fixture to call.
std::vector<std::string> filesOf(const std::filesystem::path& folder,
                                 const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> picked;
    for (const auto& [name, contents] : files) {
        writeFile(folder / name, contents);
        picked.push_back((folder / name).string());
    }
    return picked;
}

// Has to stay above the table, which copies it while the file's constants are being initialized in
// order of definition.
const std::string unsafePath = "This package contains an unsafe file path.";

const Refusal refusals[] = {
    {"emptyPick", "Choose a keepsake file.", [](auto&) { return std::vector<std::string>{}; }},
    {"masterAlone",
     "Choose the downloaded ZIP or HTML with its accompanying files. An editable project alone "
     "does not contain an HTML player.",
     [](auto& folder) {
         return filesOf(folder, {{"project.plumex", masterFile}});
     }},
    {"pickedNameWithColon", unsafePath,
     [](auto& folder) {
         // There is no master file here either, yet the expected message is about the path.
         return filesOf(folder, {{"a:b.html", "<p>"}});
     }},
    {"zipEntryWithDotSegment", unsafePath,
     [](auto& folder) { return zipOf(folder, {test::zipFile("./page.html", "<p>")}); }},
    {"scriptReferenceResolvingToAnUnsafePath", unsafePath,
     [](auto& folder) {
         // Both picked names are acceptable. The colon appears only in the script reference, which
         // becomes c:d.js once the leading "./" is resolved.
         return filesOf(folder, {{"index.html", "<script src=\"./c:d.js\"></script>"},
                                 {"s.plumex", masterFile}});
     }},
    {"distinctNames", "Choose files with distinct names.",
     [](auto& folder) {
         // The names differ only in case, and the two folders let both files exist even on a file
         // system that ignores case.
         auto picked = filesOf(folder / "one", {{"Photo.png", "1"}});
         picked.push_back(filesOf(folder / "two", {{"photo.PNG", "2"}}).front());
         return picked;
     }},
    {"separateFilesOver8GB", "These files exceed the 8 GB limit.",
     [](auto& folder) {
         auto picked = filesOf(folder, {{"index.html", "<p>"}, {"video.mp4", ""}});
         // 8 GB is counted as 8 × 1024³ = 8589934592 bytes, so this file alone is one byte over.
         std::filesystem::resize_file(picked.back(), 8589934593);  // sparse: costs no disk
         return picked;
     }},
    {"zipBesideAFile", "Open one ZIP at a time.",
     [](auto& folder) {
         auto picked = zipOf(folder, {});
         picked.push_back(filesOf(folder, {{"extra.html", "<p>"}}).front());
         return picked;
     }},
    {"tooManyEntries", "This package contains too many files.",
     [](auto& folder) {
         std::vector<test::ZipEntry> entries;
         // 19999 folders plus the two files zipOf adds make 20001 entries. The folders count
         // although they hold nothing and lie under __MACOSX.
         for (int i = 0; i < 19999; ++i)
             entries.push_back(test::zipDirectory("__MACOSX/d" + std::to_string(i) + "/"));
         return zipOf(folder, entries);
     }},
    {"link", "Linked files are not supported.",
     [](auto& folder) { return zipOf(folder, {test::zipSymlink("__MACOSX/l", "../../x")}); }},
    {"duplicateNames", "This package has duplicate file names.",
     [](auto& folder) { return zipOf(folder, {test::zipFile("Index.HTML", "<p>")}); }},
    {"declaredOver8GB", "This package exceeds the 8 GB limit.",
     [](auto& folder) {
         test::ZipEntry huge = test::zipFile("video.mp4", "tiny");
         // Only four bytes are really stored, so the refusal rests on the declared size, one byte
         // past the limit. That number does not fit the 32-bit size field of a plain ZIP entry,
         // hence zip64.
         huge.declaredSize = 8589934593;
         huge.zip64 = true;
         return zipOf(folder, {huge});
     }},
    {"entryGrowsPastItsSize", "A ZIP entry exceeds its declared size.",
     [](auto& folder) {
         test::ZipEntry liar = test::zipFile("a.js", std::string(5000, 'a'));
         // The data runs 1000 bytes past what the entry declares.
         liar.declaredSize = 4000;
         return zipOf(folder, {liar});
     }},
    {"entryShorterThanItsSize", "A file in this package is incomplete.",
     [](auto& folder) {
         test::ZipEntry liar = test::zipFile("a.js", std::string(5000, 'a'));
         // The opposite case: the data ends 1000 bytes before the declared size.
         liar.declaredSize = 6000;
         return zipOf(folder, {liar});
     }},
    {"wrongCrcOnTheLastEntry", "A file in this ZIP failed its integrity check.",
     [](auto& folder) {
         std::vector<test::ZipEntry> entries;
         // 200 sound pictures come before the bad entry, so the check has to hold to the end of
         // the archive and not just for its first files.
         for (int i = 0; i < 200; ++i)
             entries.push_back(
                 test::zipFile("p/" + std::to_string(i) + ".png", std::string(3000, 'x')));
         test::ZipEntry bad = test::zipFile("z.js", "play()");
         // The checksum of a different text. The declared size is left alone, so only the checksum
         // can give the entry away.
         bad.crc = test::zipCrc32("play!");
         entries.push_back(bad);
         return zipOf(folder, entries);
     }},
    {"notFromTheStudio",
     "Open a complete Quorvane keepsake ZIP, or select its playback file and Quorvane Master or "
     "Gift file together. Standalone photos, screenshots, video, audio and unrelated files are "
     "not supported.",
     [](auto& folder) {
         return filesOf(folder, {{"a.jpg", "jpg"}, {"b.mp3", "mp3"}});
     }},
    {"externalScript", "This HTML requires an external script. Choose a complete offline download.",
     [](auto& folder) {
         // The master file is included, so the script's remote address is the one reason to
         // refuse.
         return filesOf(folder, {{"index.html", "<script src='https://cdn.example/x.js'></script>"},
                                 {"s.plumex", masterFile}});
     }},
    {"missingCompanion",
     "This HTML needs its matching file: js/player.js\n\nOpen the complete ZIP instead, or "
     "select the HTML and this file together. Your saved keepsakes are unchanged.",
     [](auto& folder) {
         // Tag and attribute are in capitals, so the script must be found whatever the case. The
         // message has to name the file with its folder.
         return filesOf(folder, {{"index.html", "<SCRIPT SRC='js/player.js'></SCRIPT>"},
                                 {"s.plumex", masterFile}});
     }},
};

class ImportRefusal : public ImportPackage, public testing::WithParamInterface<Refusal> {};

TEST_P(ImportRefusal, LeavesTheLibraryExactlyAsItWas) {
    // Stored from a folder of its own, so that these files do not mix with the download under
    // test.
    auto stored = importPackageBlocking(
        root, filesOf(dir / "first", {{"a.html", "<p>"}, {"a.plumex", masterFile}}));
    const auto names = listNames(root);
    const auto storedFiles = listNames(stored->content());
    const std::string storedJson = readFile(stored->directory() / "package.json");

    try {
        // The row's function writes its files only now, inside this test's temporary folder.
        importPackageBlocking(root, GetParam().download(dir / "download"));
        FAIL() << "the import was accepted";
    } catch (const FormatFailure&) {
        EXPECT_EQ(readerImportMessage(std::current_exception()), GetParam().message);
    }
    // Equal lists show both that the old keepsake is still there and that the refused one left no
    // folder.
    EXPECT_EQ(listNames(root), names);
    EXPECT_EQ(listNames(stored->content()), storedFiles);
    EXPECT_EQ(readFile(stored->directory() / "package.json"), storedJson);
}

// Rows added to the table become tests by themselves, provided that their names are unique.
INSTANTIATE_TEST_SUITE_P(EveryMessage, ImportRefusal, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
