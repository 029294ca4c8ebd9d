#include "files/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/failures.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

using test::listNames;
using test::readFile;
using test::writeFile;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// One owner at a time closes a descriptor, once: a move hands it on, an assignment closes the one
// held before, release gives it up; closing at the end keeps the errno of the failure before.
TEST(FileDescriptor, OneOwnerClosesItOnceAndKeepsTheErrno) {
    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int fd = first.get();
    ASSERT_GE(fd, 0);
    FileDescriptor moved(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), fd);

    FileDescriptor other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int replaced = other.get();
    other = std::move(moved);
    EXPECT_EQ(other.get(), fd);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_TRUE(isOpen(fd));

    const int released = other.release();
    EXPECT_EQ(released, fd);
    EXPECT_EQ(other.get(), -1);
    EXPECT_TRUE(isOpen(fd));

    {
        FileDescriptor last(released);
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(isOpen(fd));

    FileDescriptor reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int before = reset.get();
    reset.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(before));
    EXPECT_TRUE(isOpen(reset.get()));
    EXPECT_EQ(reset.close(), 0);
    EXPECT_EQ(reset.get(), -1);
}

TEST(WriteFileAtomically, ReplacesTheTargetAndLeavesNoTemporary) {
    test::TemporaryDirectory dir;
    writeFile(dir / "data.json", "old");
    writeFileAtomically(dir / "data.json", dir / ".data-1.json", "new contents");
    EXPECT_EQ(readFile(dir / "data.json"), "new contents");
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(WriteFileAtomically, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
    test::TemporaryDirectory dir;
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
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeFileAtomically(dir / "data.json", dir / ".tmp", std::string(4096, 'x'));
        } catch (const PlatformFailure& failure) {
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

// A prefix is cut exactly at its limit, inside a block or at its edge, and is the whole file
// when the file is shorter; whole files are read past the blocks.
TEST(ReadPrefix, StopsAtTheLimitOrTheEnd) {
    test::TemporaryDirectory dir;
    std::string contents;
    for (int i = 0; contents.size() < 200000; ++i) contents += std::to_string(i) + ",";
    writeFile(dir / "data", contents);
    for (std::size_t limit :
         {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, contents.size() - 1, contents.size(), contents.size() + 1}) {
        FileDescriptor fd(::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(readPrefix(fd.get(), dir / "data", limit),
                  contents.substr(0, std::min(limit, contents.size())))
            << limit;
    }
    EXPECT_EQ(readWholeFile(dir / "data"), contents);
}

TEST(ReadBlocks, HandsOnEachBlockUntilToldToStopAndTellsAFailedRead) {
    test::TemporaryDirectory dir;
    writeFile(dir / "data", std::string(10, 'x'));
    FileDescriptor fd(::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[4];
    std::vector<std::size_t> blocks;
    EXPECT_EQ(readBlocks(fd.get(), buffer,
                         [&](std::string_view block) {
                             blocks.push_back(block.size());
                             return blocks.size() < 2;
                         }),
              0);
    EXPECT_EQ(blocks, (std::vector<std::size_t>{4, 4}));
    blocks.clear();
    EXPECT_EQ(readBlocks(fd.get(), buffer,
                         [&](std::string_view block) {
                             blocks.push_back(block.size());
                             return true;
                         }),
              0);
    EXPECT_EQ(blocks, std::vector<std::size_t>{2});

    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(readBlocks(folder.get(), buffer, [](std::string_view) { return true; }), EISDIR);
    try {
        readPrefix(folder.get(), dir.path(), 10);
        FAIL() << "expected a failure";
    } catch (const PlatformFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("Is a directory"), std::string::npos)
            << failure.what();
    }
}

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

// An entry as "<path> <kind> <size or errno>".
std::string shown(const WalkedEntry& entry) {
    static const std::map<WalkedEntry::Kind, std::string> kinds = {
        {WalkedEntry::Kind::Folder, "folder"},
        {WalkedEntry::Kind::File, "file"},
        {WalkedEntry::Kind::Link, "link"},
        {WalkedEntry::Kind::Other, "other"}};
    return entry.path + " " + kinds.at(entry.kind) + " " +
           (entry.error != 0 ? "error " + std::to_string(entry.error) : std::to_string(entry.size));
}

// What a walk visits, each entry shown, in the order visited: walkBeneath's walk, or with
// `threads`, walkBeneathOnThreads's.
std::vector<std::string> walked(int top, unsigned threads = 0) {
    std::vector<std::string> visits;
    if (threads == 0) {
        walkBeneath(top, [&](const WalkedEntry& entry) { visits.push_back(shown(entry)); });
        return visits;
    }
    std::mutex mutex;
    const bool whole = walkBeneathOnThreads(top, threads, [&](const WalkedEntry& entry) {
        std::lock_guard lock(mutex);
        visits.push_back(shown(entry));
        return true;
    });
    EXPECT_TRUE(whole);
    return visits;
}

// The walks on several threads, by their number of threads: the calling one alone, and four.
const unsigned threadCounts[] = {1, 4};

// The walk visits everything beneath a folder once, each folder before what it holds, and
// never follows a link, to a folder or out of the walked one.
TEST(WalkBeneath, VisitsEveryEntryOnceWithoutFollowingLinks) {
    test::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    writeFile(dir / "top" / "a.txt", "abc");
    writeFile(dir / "top" / "sub" / "b.txt", "");
    writeFile(dir / "top" / "sub" / "deeper" / "c.js", "let c;");
    fs::create_directories(dir / "top" / "empty");
    writeFile(dir / "outside" / "secret.txt", "secret");
    fs::create_directory_symlink("sub", dir / "top" / "linked");
    fs::create_directory_symlink(dir / "outside", dir / "top" / "sub" / "out");
    ASSERT_EQ(::mkfifo((dir / "top" / "pipe").c_str(), 0600), 0);
    FileDescriptor top(::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(top.get(), 0);

    const std::vector<std::string> visits = walked(top.get());
    std::vector<std::string> sorted = visits;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> everything{
        " folder 0",        "a.txt file 3",        "empty folder 0",
        "linked link 0",    "pipe other 0",        "sub folder 0",
        "sub/b.txt file 0", "sub/deeper folder 0", "sub/deeper/c.js file 6",
        "sub/out link 0"};
    EXPECT_EQ(sorted, everything);
    for (unsigned threads : threadCounts) {
        std::vector<std::string> onThreads = walked(top.get(), threads);
        std::sort(onThreads.begin(), onThreads.end());
        EXPECT_EQ(onThreads, everything) << threads << " threads";
    }
    auto at = [&](const std::string& visit) {
        return std::find(visits.begin(), visits.end(), visit) - visits.begin();
    };
    EXPECT_EQ(at(" folder 0"), 0);
    EXPECT_LT(at("sub folder 0"), at("sub/b.txt file 0"));
    EXPECT_LT(at("sub folder 0"), at("sub/deeper folder 0"));
    EXPECT_LT(at("sub/deeper folder 0"), at("sub/deeper/c.js file 6"));
    // Walking again gives the same: the walk does not move the descriptor it was given.
    EXPECT_EQ(walked(top.get()), visits);
}

// However deep the folders, the walk holds a few descriptors: 1,950 levels, as deep as the
// longest path lets a download's file lie, are walked with 3 descriptors to spare.
TEST(WalkBeneath, HoldsAFewDescriptorsAtAnyDepth) {
    test::TemporaryDirectory dir;
    std::filesystem::create_directory(dir / "top");
    FileDescriptor top(::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(top.get(), 0);
    // Made a level at a time beneath the one above: the standard library's folder functions
    // give up long before such a depth.
    std::string deepest;
    for (int level = 0; level < 1950; ++level) {
        ASSERT_EQ(::mkdirat(top.get(), (deepest + "d").c_str(), 0700), 0);
        deepest += "d/";
    }
    FileDescriptor file(
        ::openat(top.get(), (deepest + "f.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::write(file.get(), "deep", 4), 4);
    const std::string result = test::inChildWithDescriptors(3, [&] {
        const std::vector<std::string> visits = walked(top.get());
        return std::to_string(visits.size()) + " " + visits.back();
    });
    EXPECT_EQ(result, "1952 " + deepest + "f.txt file 4");
}

// A folder that cannot be listed is visited with its errno and nothing beneath it; the rest of
// the walk goes on.
TEST(WalkBeneath, TellsAFolderItCannotList) {
    test::TemporaryDirectory dir;
    writeFile(dir / "top" / "closed" / "hidden.txt", "");
    writeFile(dir / "top" / "open" / "seen.txt", "");
    ASSERT_EQ(::chmod((dir / "top" / "closed").c_str(), 0), 0);
    FileDescriptor top(::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(top.get(), 0);
    for (unsigned threads : {0u, 4u}) {
        const std::string result = test::inChildWithDescriptors(16, [&] {
            test::obeyFilePermissions();
            std::vector<std::string> visits = walked(top.get(), threads);
            std::sort(visits.begin(), visits.end());
            std::string text;
            for (const std::string& visit : visits) text += visit + "\n";
            return text;
        });
        EXPECT_EQ(result, " folder 0\nclosed folder error " + std::to_string(EACCES) +
                              "\nopen folder 0\nopen/seen.txt file 0\n")
            << threads << " threads";
    }
    ::chmod((dir / "top" / "closed").c_str(), 0700);
}

// Folders of many files, their entries shared out in runs as they are listed, are walked whole
// on several threads, each entry once, however many threads take part; the folders open at once
// stay within a few for each thread.
TEST(WalkBeneathOnThreads, WalksLargeFoldersWholeWithAFewDescriptorsEach) {
    test::TemporaryDirectory dir;
    std::vector<std::string> everything{" folder 0"};
    // Sizes around the runs the walk shares out (64 entries), and far beyond them; and more
    // folders of two runs each than the descriptors allow open at once.
    std::vector<std::pair<std::string, int>> folders{
        {"one", 1}, {"run", 64}, {"run-and-one", 65}, {"many", 1000}, {"many/deeper", 300}};
    for (int i = 0; i < 32; ++i) folders.emplace_back("wide" + std::to_string(i), 65);
    for (const auto& [folder, files] : folders) {
        everything.push_back(folder + " folder 0");
        for (int i = 0; i < files; ++i) {
            const std::string name = folder + "/" + std::to_string(i) + ".jpg";
            writeFile(dir / "top" / name, std::string(static_cast<std::size_t>(i % 7), 'x'));
            everything.push_back(name + " file " + std::to_string(i % 7));
        }
    }
    std::sort(everything.begin(), everything.end());
    FileDescriptor top(::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(top.get(), 0);
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        // Each thread's folder, one more held by the runs of each, and a few to spare.
        const std::string result = test::inChildWithDescriptors(2 * threads + 4, [&] {
            std::vector<std::string> visits = walked(top.get(), threads);
            std::sort(visits.begin(), visits.end());
            return visits == everything ? std::string("whole")
                                        : std::to_string(visits.size()) + " visits";
        });
        EXPECT_EQ(result, "whole") << threads << " threads";
    }
}

// A visitor that returns false ends the walk at once, on every thread; one that throws has its
// exception passed on.
TEST(WalkBeneathOnThreads, EndsWhenTheVisitorSaysSoAndPassesOnWhatItThrows) {
    test::TemporaryDirectory dir;
    for (int i = 0; i < 2000; ++i) writeFile(dir / "top" / "f" / (std::to_string(i) + ".txt"), "");
    FileDescriptor top(::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(top.get(), 0);
    std::atomic<int> visits = 0;
    EXPECT_FALSE(walkBeneathOnThreads(top.get(), 4, [&](const WalkedEntry& entry) {
        ++visits;
        return entry.kind != WalkedEntry::Kind::File;
    }));
    // The refused file, and at most one more on each other thread.
    EXPECT_LE(visits.load(), 2 + 1 + 3);
    EXPECT_THROW(walkBeneathOnThreads(top.get(), 4,
                                      [](const WalkedEntry& entry) -> bool {
                                          if (entry.kind == WalkedEntry::Kind::File)
                                              throw std::runtime_error("refused");
                                          return true;
                                      }),
                 std::runtime_error);
}

// The soft limit of open files is raised to the hard one, and the hard one is left as it is.
TEST(RaiseOpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    const std::string result = test::inChildWithDescriptors(64, [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = limit.rlim_max / 2;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        raiseOpenFileLimit();
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return std::to_string(limit.rlim_cur == hard) + std::to_string(limit.rlim_max == hard);
    });
    EXPECT_EQ(result, "11");
}

}  // namespace
}  // namespace quorvane
