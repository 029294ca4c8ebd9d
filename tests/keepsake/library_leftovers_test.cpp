/*
 * Checks which entries sweepLeftovers deletes from a library folder and which it must leave, given
 * a cutoff time. Some tests lay out files by hand and compare what is left after a sweep. Others
 * fork a child process, either to hold a lock on an import's folder during the sweep or to be
 * killed in the middle of a real removal. Those tests wait for the child to end before judging the
 * final state on disk.
 */
#include "keepsake/library_leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "keepsake/keepsake_package.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::listNames;
using test::writeFile;

// A time after every folder of the test was made: the sweep of a later run.
fs::file_time_type later() { return fs::file_time_type::clock::now() + std::chrono::hours(1); }

class Sweep : public testing::Test {
protected:
    test::TemporaryDirectory library;
    fs::path root = library.path();
};

// A leading dot alone does not mark a leftover: .other stays, as do ordinary files.
TEST_F(Sweep, DeletesInterruptedRemovalsAndImportsAndNothingElse) {
    writeFile(root / "k1" / "package.json", "{}");
    writeFile(root / ".removed-01" / "content" / "big.mp4", "video");
    writeFile(root / ".import-02" / "content" / "a.html", "<p>");
    writeFile(root / ".other" / "kept", "not ours");
    writeFile(root / "stray.txt", "kept");
    sweepLeftovers(root, later());
    EXPECT_THAT(listNames(root), testing::UnorderedElementsAre(".other", "k1", "stray.txt"));
}

TEST_F(Sweep, DeletesTheTemporaryRecordsOfInterruptedRemovalsInsideKeepsakes) {
    writeFile(root / "k1" / "package.json", "{}");
    writeFile(root / "k1" / ".package-01.json", "{}");
    // Has the name of a temporary record but lies in the content folder, so it belongs to the
    // keepsake and has to survive.
    writeFile(root / "k1" / "content" / ".package-02.json", "a file of the keepsake");
    // This folder has no package.json, yet its temporary record is deleted all the same.
    writeFile(root / "k2" / ".package-03.json", "{}");
    sweepLeftovers(root, later());
    EXPECT_EQ(listNames(root / "k1"), (std::vector<std::string>{"content", "package.json"}));
    EXPECT_EQ(listNames(root / "k1" / "content"), std::vector<std::string>{".package-02.json"});
    EXPECT_TRUE(listNames(root / "k2").empty());

    // A record written during this run belongs to a removal still under way.
    writeFile(root / "k1" / ".package-04.json", "{}");
    sweepLeftovers(root, processStart());
    EXPECT_TRUE(fs::exists(root / "k1" / ".package-04.json"));
}

TEST_F(Sweep, LeavesAStagingFolderOfThisRunAlone) {
    writeFile(root / ".import-02" / "content" / "a.html", "<p>");
    writeFile(root / ".removed-01" / "a.html", "<p>");
    // Both folders are newer than this cutoff, but only the import is spared by it; a removed
    // folder is deleted whatever its age.
    sweepLeftovers(root, processStart());
    EXPECT_EQ(listNames(root), std::vector<std::string>{".import-02"});
}

// The Reader locks the staging folder; its import helper locks the content folder inside, and
// may outlive the Reader for a moment.
class SweepOfALockedImport : public Sweep, public testing::WithParamInterface<const char*> {};

// Two pipes fix the order of events: the child reports on ready once it holds the lock, then waits
// on finish until the parent has swept.
TEST_P(SweepOfALockedImport, LeavesTheStagingFolderOfAnImportRunningInAnotherProcess) {
    fs::path staging = root / ".import-03";
    writeFile(staging / "content" / "a.html", "<p>");
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t importer = fork();
    ASSERT_GE(importer, 0);
    if (importer == 0) {
        StagingLock lock(staging / GetParam());
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(finish[0], &byte, 1) != 1) _exit(1);
        // Skips the destructor of the lock, so it is the end of the process that gives the lock
        // up.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // With this cutoff the folder counts as old, so only the lock can protect it.
    sweepLeftovers(root, later());
    EXPECT_TRUE(fs::exists(staging / "content" / "a.html"));

    // Once that import has ended, its folder is a leftover like any other.
    ASSERT_EQ(write(finish[1], &byte, 1), 1);
    int status = 0;
    // The second sweep must wait for this, because the lock lasts as long as the child runs.
    waitpid(importer, &status, 0);
    EXPECT_EQ(status, 0);
    sweepLeftovers(root, later());
    EXPECT_FALSE(fs::exists(staging));
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Folders, SweepOfALockedImport, testing::Values("", "content"));

// A removal killed at every moment of its run: the keepsake is listed whole or not at all.
TEST(RemovalInterrupted, LeavesTheKeepsakeWholeOrGone) {
    // Enough files that deleting them takes time, which gives the kill a chance to land part-way
    // through.
    constexpr int files = 400;
    // Makes 25 rounds, from 0 to 6000 microseconds in steps of 250, each with a fresh library.
    for (int delayMicros = 0; delayMicros <= 6000; delayMicros += 250) {
        test::TemporaryDirectory library;
        fs::path root = library.path();
        fs::path keepsake = root / "k1";
        writeFile(keepsake / "package.json",
                  R"({"title":"t","documents":["index.html"]})");
        for (int i = 0; i < files; ++i) {
            writeFile(keepsake / "content" / "media" / ("p" + std::to_string(i) + ".jpg"), "j");
        }
        writeFile(keepsake / "content" / "index.html", "<p>");
        auto package = KeepsakePackage::read(keepsake);

        // The record lists a single document, so the child's removal deletes the whole keepsake.
        pid_t remover = fork();
        ASSERT_GE(remover, 0);
        if (remover == 0) {
            package->removeDocument("index.html");
            // Leaves without running destructors; otherwise the child would clean up the temporary
            // library that the parent is about to inspect.
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayMicros));
        // The child may already have finished. Until waitpid collects it, its process id stays
        // reserved, so the signal cannot hit another process.
        kill(remover, SIGKILL);
        waitpid(remover, nullptr, 0);

        // If the folder is still in place, the record and all 400 media files must be there, so a
        // partly emptied keepsake fails here.
        if (fs::exists(keepsake)) {
            EXPECT_EQ(KeepsakePackage::read(keepsake)->documents(),
                      std::vector<std::string>{"index.html"});
            EXPECT_EQ(listNames(keepsake / "content" / "media").size(),
                      static_cast<std::size_t>(files));
        } else {
            // Whatever the killed removal left behind must be something the sweep recognizes, so
            // that the library ends up empty.
            sweepLeftovers(root, later());
            EXPECT_TRUE(listNames(root).empty());
        }
    }
}

}  // namespace
}  // namespace quorvane
