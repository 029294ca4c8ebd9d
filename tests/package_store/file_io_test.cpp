/*
 * Checks atomic replacement of a file, reading a whole file, taking an extension and opening a
 * path beneath a folder. The tests that touch files work on real ones in a temporary directory of
 * their own. The write tests look at the target and mostly at the names left in its directory too,
 * so a leftover temporary fails them just as wrong contents do. Failures arrive as
 * PlatformFailure, and where the text is examined it must carry the system's reason.
 */
#include "package_store/file_io.h"

#include <fcntl.h>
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

TEST(WriteFileAtomically, ReplacesTheTargetAndLeavesNoTemporary) {
    test::TemporaryDirectory dir;
    writeFile(dir / "data.json", "old");
    writeFileAtomically(dir / "data.json", dir / ".data-1.json", "new contents");
    EXPECT_EQ(readFile(dir / "data.json"), "new contents");
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(WriteFileAtomically, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
    test::TemporaryDirectory dir;
    // A regular file cannot be renamed over a directory, so writing the temporary works and the
    // last step is the one that fails.
    std::filesystem::create_directories(dir / "target" / "inside");
    EXPECT_THROW(writeFileAtomically(dir / "target", dir / ".tmp", "new"), PlatformFailure);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp"));
}

// A disk that fills up part-way through the write: the file size limit makes write() fail
// with EFBIG after the first bytes, in a child process so the limit stays there.
TEST(WriteFileAtomicallyDeathTest, WriteFailingPartWayKeepsTheOldFile) {
    test::TemporaryDirectory dir;
    writeFile(dir / "data.json", "old complete contents");
    auto interruptedWrite = [&] {
        // By default SIGXFSZ ends the process; once it is ignored, the write past the limit
        // returns EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 8 bytes, so of the 4096 bytes at most the first 8 reach the
        // temporary.
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeFileAtomically(dir / "data.json", dir / ".tmp", std::string(4096, 'x'));
        } catch (const PlatformFailure& failure) {
            // The exit code carries the result to the parent: 0 for the expected reason, 2 for
            // another PlatformFailure, 1 when nothing was thrown.
            _exit(std::string(failure.what()).find("File too large") != std::string::npos ? 0 : 2);
        }
        _exit(1);
    };
    EXPECT_EXIT(interruptedWrite(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(dir / "data.json"), "old complete contents");
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(ReadWholeFile, MissingFileNamesThePathAndTheReason) {
    test::TemporaryDirectory dir;
    try {
        readWholeFile(dir / "absent.json");
        FAIL() << "expected a failure";
    } catch (const PlatformFailure& failure) {
        std::string text = failure.what();
        EXPECT_NE(text.find((dir / "absent.json").string()), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
}

// The result keeps its dot: "a.b.Zip" gives ".zip". A dot at index 0 belongs to the name, so
// ".hidden" has no extension, while the last dot of "..x" is at index 1 and gives ".x".
TEST(LowerCaseExtension, TakesTheLastDotUnlessItLeadsTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.HTML", ".html"}, {"Our Story.ZIP", ".zip"},
        {"a.b.Zip", ".zip"}, {".hidden", ""},
        {"..x", ".x"},       {"plain", ""},
        {"trailing.", "."},
    };
    for (const auto& [name, extension] : cases) EXPECT_EQ(lowerCaseExtension(name), extension);
}

// Both ways of opening beneath a folder refuse a link anywhere on the path and any way out.
TEST(OpenBeneath, RefusesLinksAndWaysOutWithOrWithoutOpenat2) {
    test::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    test::writeFile(dir / "folder" / "a" / "b.txt", "inside");
    test::writeFile(dir / "outside.txt", "outside");
    fs::create_directory_symlink(dir / "folder" / "a", dir / "folder" / "linked");
    fs::create_symlink(dir / "outside.txt", dir / "folder" / "a" / "out.txt");
    // This link stays inside the folder and is refused all the same: the rule is about links as
    // such, not where they lead.
    fs::create_symlink(dir / "folder" / "a" / "b.txt", dir / "folder" / "a" / "again.txt");
    FileDescriptor folder(::open((dir / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    const std::pair<const char*, bool> cases[] = {
        {"a/b.txt", true},      {"linked/b.txt", false},   {"a/out.txt", false},
        {"a/again.txt", false}, {"../outside.txt", false}, {"/etc/passwd", false},
    };
    for (auto open : {openBeneath, openBeneathByWalk}) {
        for (const auto& [path, opens] : cases) {
            FileDescriptor file(open(folder.get(), path, O_RDONLY));
            EXPECT_EQ(file.get() >= 0, opens) << path;
        }
    }
}

}  // namespace
}  // namespace quorvane
