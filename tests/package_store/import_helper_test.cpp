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

}  // namespace
}  // namespace quorvane
