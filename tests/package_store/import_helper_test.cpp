#include "package_store/import_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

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
// open and never ends (its process group is `*group`), and exits with `status`.
pid_t helperWriting(int pipeEnds[2], const std::string& text, int status, pid_t* group) {
    pid_t pid = fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(pipeEnds[0]);
        if (fork() == 0) {
            for (;;) ::pause();
        }
        std::size_t written = 0;
        while (written < text.size()) {
            ssize_t got = ::write(pipeEnds[1], text.data() + written, text.size() - written);
            if (got <= 0) _exit(3);
            written += static_cast<std::size_t>(got);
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

// The Reader's words for what a report says: its failure's text, marked "format:" or
// "platform:" by kind, or the documents.
std::string readerWords(const std::string& report, const HelperWork& work) {
    try {
        auto documents = documentsFromReport(report, work);
        return "documents: " + std::to_string(documents.size());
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
         "GB, and 104.9 MB is free. Your saved keepsakes are unchanged."},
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

}  // namespace
}  // namespace quorvane
