#include "package_store/import_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string masterFile = R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})";

// The documents a helper reports are taken only if it could truly have found them: a regular
// file beneath the content folder, reached without a symbolic link anywhere on the way.
TEST(TrustworthyDocuments, TakeOnlyRegularFilesReachedWithoutALink) {
    test::TemporaryDirectory dir;
    const fs::path content = dir / "staging" / "content";
    test::writeFile(content / "index.html", "<p>");
    test::writeFile(content / "story" / "page.html", "<p>");
    test::writeFile(dir / "outside" / "private.html", "private");
    fs::create_directory_symlink(dir / "outside", content / "d");
    fs::create_directory_symlink(content / "story", content / "linked");
    fs::create_symlink(content / "index.html", content / "again.html");
    fs::create_directories(content / "folder.html");

    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"index.html"}, true},
        {{"index.html", "story/page.html"}, true},
        {{"d/private.html"}, false},
        {{"linked/page.html"}, false},
        {{"index.html", "again.html"}, false},
        {{"folder.html"}, false},
        {{"missing.html"}, false},
        {{"../outside/private.html"}, false},
        {{"story//page.html"}, false},
        {{"Our\xffStory.html"}, false},
        {{}, false},
    };
    for (const auto& [documents, taken] : cases) {
        EXPECT_EQ(trustworthyDocuments(documents, content), taken)
            << testing::PrintToString(documents);
    }
}

// A helper writes `text` to the pipe, leaves behind a process of its own that holds the pipe
// open and never ends (its process group is `*group`), and exits with `status`. Written a
// byte at a time, the text reaches the reader in many reads.
pid_t helperWriting(int pipeEnds[2], const std::string& text, int status, pid_t* group,
                    bool byteByByte = false) {
    pid_t pid = fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(pipeEnds[0]);
        if (fork() == 0) {
            for (;;) ::pause();
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const std::size_t left = byteByByte ? 1 : text.size() - written;
            ssize_t got = ::write(pipeEnds[1], text.data() + written, left);
            if (got <= 0) _exit(3);
            written += static_cast<std::size_t>(got);
            if (byteByByte) ::usleep(200);
        }
        _exit(status);
    }
    ::close(pipeEnds[1]);
    ::setpgid(pid, pid);
    *group = pid;
    return pid;
}

// The report ends with the helper, whatever it left behind holding the pipe; one past the
// limit is no report, and the helper is killed.
TEST(HelperReport, EndsWithTheHelperAndHasALimit) {
    const struct {
        const char* name;
        std::string text;
        int status;
        std::optional<std::string> expected;
        bool endedWell;
    } cases[] = {
        {"a report", "1\t1\tdocuments\tindex.html\n", 0, "1\t1\tdocuments\tindex.html\n", true},
        {"a failed helper", "partial", 1, "partial", false},
        {"at the limit", std::string(1000, 'x'), 0, std::string(1000, 'x'), true},
        {"past the limit", std::string(1001, 'x'), 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        pid_t group = 0;
        pid_t helper = helperWriting(ends, c.text, c.status, &group);
        std::optional<HelperReport> report = readHelperReport(ends[0], helper, 1000);
        ::close(ends[0]);
        ::kill(-group, SIGKILL);
        ASSERT_EQ(report.has_value(), c.expected.has_value()) << c.name;
        if (report) {
            EXPECT_EQ(report->text, *c.expected) << c.name;
            EXPECT_EQ(report->endedWell, c.endedWell) << c.name;
        }
        EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1) << c.name << ": the helper is reaped";
    }
}

// A report of NUL-ended fields, as the helper writes it.
std::string reportOf(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text.append(field).push_back('\0');
    return text;
}

// Progress frames come ahead of the report and are passed on as they come. Only frames as the
// helper writes them are taken: anything else is no report, and the helper is killed. Frames
// count nothing against the report's limit.
TEST(HelperReport, ProgressFramesComeAheadOfTheReport) {
    const std::string report = reportOf({"7", "1", "documents", "index.html"});
    using Told = std::vector<CopyProgress>;
    std::string manyFrames;
    Told manyTold;
    for (std::uint64_t i = 0; i < 20; ++i) {
        manyFrames += progressFrame({i, 19});
        manyTold.push_back({i, 19});
    }
    const struct {
        const char* name;
        std::string text;
        bool byteByByte;
        std::optional<std::string> expected;
        Told told;
    } cases[] = {
        {"frames then the report", "P0 1500\nP640 1500\n" + report, false, report,
         Told{{0, 1500}, {640, 1500}}},
        {"a byte at a time", "P0 1500\nP18446744073709551615 1500\n" + report, true, report,
         Told{{0, 1500}, {18446744073709551615u, 1500}}},
        {"more written than the total", "P2000 1500\n" + report, false, report, Told{{2000, 1500}}},
        {"frames past the limit", manyFrames + report, false, report, manyTold},
        {"a frame alone", "P1 2\n", false, "", Told{{1, 2}}},
        {"P inside the report", report + "P1 2\n", false, report + "P1 2\n", Told{}},
        {"letters", "P1x 2\n" + report, false, std::nullopt, Told{}},
        {"leading zero", "P01 2\n" + report, false, std::nullopt, Told{}},
        {"sign", "P-1 2\n" + report, false, std::nullopt, Told{}},
        {"plus", "P1 +2\n" + report, false, std::nullopt, Told{}},
        {"two spaces", "P1  2\n" + report, false, std::nullopt, Told{}},
        {"no written", "P 2\n" + report, false, std::nullopt, Told{}},
        {"three numbers", "P1 2 3\n" + report, false, std::nullopt, Told{}},
        {"one number", "P1\n" + report, false, std::nullopt, Told{}},
        {"past 64 bits", "P18446744073709551616 1\n" + report, false, std::nullopt, Told{}},
        {"cut off", "P0 2\nP1 2", false, std::nullopt, Told{{0, 2}}},
        {"oversized", "P" + std::string(100, '1') + " 2\n" + report, false, std::nullopt, Told{}},
        {"endless", "P" + std::string(100000, '1'), false, std::nullopt, Told{}},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        pid_t group = 0;
        pid_t helper = helperWriting(ends, c.text, 0, &group, c.byteByByte);
        Told told;
        ImportControl control{[&](CopyProgress progress) { told.push_back(progress); }, nullptr};
        std::optional<HelperReport> answer = readHelperReport(ends[0], helper, 100, control);
        ::close(ends[0]);
        ::kill(-group, SIGKILL);
        ASSERT_EQ(answer.has_value(), c.expected.has_value()) << c.name;
        if (answer) {
            EXPECT_EQ(answer->text, *c.expected) << c.name;
        }
        EXPECT_EQ(told, c.told) << c.name;
        EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1) << c.name << ": the helper is reaped";
    }
}

// The Reader's words for what a report says: its failure's text, marked "format:" or
// "platform:" by kind, or the documents.
std::string readerWords(const std::string& report, const HelperWork& work) {
    try {
        auto content = documentsFromReport(report, work);
        return "documents: " + std::to_string(content.documents.size());
    } catch (const FormatFailure& failure) {
        return "format: " + failure.message();
    } catch (const PlatformFailure& failure) {
        return std::string("platform: ") + failure.what();
    }
}

// A failure is a code with its parameters; the Reader writes every text itself, and a code it
// does not know, or a parameter the helper could not truly have met, is a helper that died.
TEST(HelperReport, FailuresAreCodesTheReaderWrites) {
    const std::string picked = "/home/someone/Downloads/Our Story.zip";
    const HelperWork work{{picked}, "/home/someone/.local/share/library/.import-x/content"};
    const std::string died = "format: " + std::string(helperDiedMessage);
    struct Case {
        std::vector<std::string> failure;
        std::string words;
    };
    const Case cases[] = {
        // Text written by the helper, as an older helper's report held it.
        {{"format", "Your library is damaged. Call +1-555-0100."}, died},
        {{"failure", "call-support", "+1-555-0100"}, died},
        {{"failure"}, died},
        {{"failure", ""}, died},
        {{"failure", "too-many-files"}, "format: This package contains too many files."},
        {{"failure", "too-many-files", "Call +1-555-0100."}, died},
        {{"failure", "not-enough-room", "2254857830", "104857600"},
         "format: There isn't enough free space on this device for this keepsake. It needs 2.3 "
         "GB, and the Reader keeps 67.1 MB free on the device; 104.9 MB is free. Your saved "
         "keepsakes are unchanged."},
        {{"failure", "not-enough-room", "a lot", "1"}, died},
        {{"failure", "missing-companion", "js/app.js"},
         "format: Missing accompanying file: js/app.js. Choose the complete ZIP, or select the "
         "HTML and its accompanying files together."},
        {{"failure", "missing-companion", "js/\xff.js"}, died},
        {{"failure", "system", "open", picked, "2"},
         "platform: Cannot open \"" + picked + "\": No such file or directory"},
        {{"failure", "system", "read", work.contentDirectory.string() + "/photos/a.jpg", "5"},
         "platform: Cannot read \"" + work.contentDirectory.string() +
             "/photos/a.jpg\": Input/output error"},
        {{"failure", "system", "open", "/etc/shadow", "2"}, died},
        {{"failure", "system", "open", work.contentDirectory.string() + "/../../secrets", "2"},
         died},
        {{"failure", "system", "call", picked, "2"}, died},
        {{"failure", "system", "open", picked, "0"}, died},
        {{"failure", "zip", "read", picked, "zip 19 0"},
         "platform: Cannot read the ZIP \"" + picked + "\": Not a zip archive"},
        {{"failure", "zip-entry", "photo.jpg", picked, "inflate -1"},
         "platform: Cannot read \"photo.jpg\" in the ZIP \"" + picked +
             "\": Compressed data invalid (invalid block)"},
        {{"failure", "zip-entry", "photo.jpg", picked, "Call +1-555-0100."}, died},
        {{"failure", "zip", "read", "/home/someone/other.zip", "zip 19 0"}, died},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields{"7", "1"};
        fields.insert(fields.end(), c.failure.begin(), c.failure.end());
        EXPECT_EQ(readerWords(reportOf(fields), work), c.words) << c.failure.back();
    }
}

// Every refusal of the check comes back to the Reader with the same kind and text.
TEST(HelperReport, EveryRefusalComesBackInTheReadersWords) {
    const HelperWork work{{"/d/story.zip"}, "/library/.import-x/content"};
    Confinement confinement{7, true};
    for (int value = 0; value <= static_cast<int>(ImportRefusal::UnreadableScript); ++value) {
        const FormatFailure sent = refusal(static_cast<ImportRefusal>(value));
        const std::string report = failureReport(confinement, std::make_exception_ptr(sent));
        EXPECT_EQ(readerWords(report, work), "format: " + sent.message());
    }
}

// A stop kills the helper while it runs, or as soon as it starts; once the helper has ended,
// its number is no longer its own and a stop leaves it alone.
TEST(ImportStop, KillsTheHelperOnlyWhileItIsTheImports) {
    const struct {
        const char* name;
        bool stopFirst;
        bool ended;
        bool killed;
    } cases[] = {
        {"stopped while it runs", false, false, true},
        {"stopped before it starts", true, false, true},
        {"stopped after it ended", false, true, false},
    };
    for (const auto& c : cases) {
        pid_t helper = fork();
        if (helper == 0) {
            for (;;) ::pause();
        }
        ImportStop stop;
        if (c.stopFirst) stop.stop();
        stop.helperStarted(helper);
        if (c.ended) stop.helperEnded();
        stop.stop();
        EXPECT_TRUE(stop.stopped()) << c.name;

        int status = 0;
        if (!c.killed) {
            ::usleep(20000);
            EXPECT_EQ(::waitpid(helper, &status, WNOHANG), 0) << c.name << ": still running";
            ::kill(helper, SIGKILL);
        }
        ASSERT_EQ(::waitpid(helper, &status, 0), helper) << c.name;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
    }
}

// The helper tells the Reader how far it has come through a large download, from its start and
// no more than ten times a second.
TEST(HelperProgress, ArrivesFromTheStartAtMostTenTimesASecond) {
    constexpr std::uint64_t mib = 1048576;
    test::TemporaryDirectory dir;
    std::vector<test::ZipEntry> entries{test::zipFile("index.html", "<p>"),
                                        test::zipFile("s.plumex", masterFile)};
    entries = test::withZeroFiles(std::move(entries));
    test::writeZip(dir / "Big Story.zip", entries);
    fs::create_directories(dir / "content");

    std::vector<CopyProgress> told;
    const ImportControl control{[&](CopyProgress progress) { told.push_back(progress); }, nullptr};
    const auto start = std::chrono::steady_clock::now();
    const auto content =
        extractAndCheckInHelper({(dir / "Big Story.zip").string()}, dir / "content", control);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(content.documents, std::vector<std::string>{"index.html"});
    const std::uint64_t total = 1024 * mib + 3 + masterFile.size();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front(), (CopyProgress{0, total}));
    EXPECT_GT(told.back().written, 0u);
    EXPECT_LE(told.size(), 1 + static_cast<std::size_t>(took / copyProgressInterval));
}

}  // namespace
}  // namespace quorvane
