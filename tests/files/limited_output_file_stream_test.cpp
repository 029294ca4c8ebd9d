#include "files/limited_output_file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "library/reader_import_message.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr std::size_t buffer = BufferedFileOutputStream::bufferSize;
constexpr std::size_t direct = BufferedFileOutputStream::directWriteSize;
const std::string exceeds = "A ZIP entry exceeds its declared size.";

// What a call ended with: "" on success, the user's words for a FormatFailure, or
// "platform: " and the text of any other failure.
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "";
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    } catch (const PlatformFailure& failure) {
        return std::string("platform: ") + failure.what();
    }
}

// Blocks of the given sizes, each of its own letter, so that bytes out of order show.
std::vector<std::string> blocksOf(const std::vector<std::size_t>& sizes) {
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        blocks.emplace_back(sizes[i], static_cast<char>('a' + i % 26));
    }
    return blocks;
}

std::size_t sum(const std::vector<std::size_t>& sizes) {
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    return total;
}

// Blocks small and large against the buffer, in every order, reach the file whole and in
// order; up to the declared size and not a byte past it, and a block refused leaves nothing of
// itself behind.
TEST(LimitedOutputFileStream, WritesEveryBlockInOrderUpToTheDeclaredSize) {
    // Sixteen blocks just under the size written directly leave 16 bytes of the buffer free.
    const std::vector<std::size_t> nearlyFull(16, direct - 1);
    auto with = [](std::vector<std::size_t> sizes, std::vector<std::size_t> more) {
        sizes.insert(sizes.end(), more.begin(), more.end());
        return sizes;
    };
    const struct {
        const char* what;
        std::vector<std::size_t> sizes;
        std::int64_t room;  // the declared size less the blocks' total
    } cases[] = {
        {"nothing", {}, 0},
        {"an empty block where nothing is declared", {0}, 0},
        {"one byte where nothing is declared", {1}, -1},
        {"one block, buffered", {direct - 1}, 0},
        {"one block, written directly", {direct}, 0},
        {"small, then direct, then small", {10, direct, 10}, 0},
        {"the buffer filled exactly, then more", with(nearlyFull, {16, 1}), 0},
        {"the buffer overfilled by one byte", with(nearlyFull, {17}), 0},
        {"larger than the buffer", {3, buffer + 1, 3}, 0},
        {"room to spare", {10, direct, 10}, 100},
        {"the last byte, buffered, one too many", {10, 10}, -1},
        {"the last block, direct, one byte too many", {10, direct}, -1},
        {"the last block, larger than the buffer, one byte too many", {10, buffer + 1}, -1},
        {"the buffer filled, one byte too many", with(nearlyFull, {16}), -1},
        {"a refused block, then one that fits", {5, buffer + 10, 0, 4, 3}, -4},
    };
    test::TemporaryDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> blocks = blocksOf(c.sizes);
        const auto declared =
            static_cast<std::size_t>(static_cast<std::int64_t>(sum(c.sizes)) + c.room);
        LimitedOutputFileStream stream(dir / "entry", static_cast<std::int64_t>(declared));
        std::string accepted;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const bool fits = accepted.size() + blocks[i].size() <= declared;
            EXPECT_EQ(outcome([&] { stream.writeBytes(blocks[i]); }), fits ? "" : exceeds) << i;
            if (fits) accepted += blocks[i];
            EXPECT_EQ(stream.written(), static_cast<std::int64_t>(accepted.size()));
        }
        // Refused at once, full or not: a declared size is never passed by a block.
        EXPECT_EQ(
            outcome([&] { stream.writeBytes(std::string(declared - accepted.size() + 1, 'z')); }),
            exceeds);
        stream.close();
        EXPECT_FALSE(stream.isOpen());
        EXPECT_TRUE(readFile(dir / "entry") == accepted);
    }
}

TEST(LimitedOutputFileStream, CreatesOrTruncatesAPrivateFileAtOnceAndNeverThroughALink) {
    test::TemporaryDirectory dir;
    test::UsualUmask umask;
    writeFile(dir / "old.txt", "old contents");
    writeFile(dir / "target.txt", "not to be touched");
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    { LimitedOutputFileStream stream(dir / "old.txt", 0); }
    { LimitedOutputFileStream stream(dir / "new.txt", 0); }
    EXPECT_EQ(readFile(dir / "old.txt"), "");
    EXPECT_EQ(readFile(dir / "new.txt"), "");
    EXPECT_EQ(fs::status(dir / "new.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    const struct {
        const char* what;
        fs::path file;
        int error;
    } cases[] = {
        {"no such folder", dir / "no/such/entry", ENOENT},
        {"a link", dir / "link.txt", ELOOP},
        {"a folder", dir.path(), EISDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { LimitedOutputFileStream stream(c.file, 1); }),
                  "platform: Cannot create \"" + c.file.string() + "\": " + std::strerror(c.error))
            << c.what;
    }
    EXPECT_EQ(readFile(dir / "target.txt"), "not to be touched");
}

TEST(LimitedOutputFileStream, DestructorFlushesWhatWasBuffered) {
    test::TemporaryDirectory dir;
    {
        LimitedOutputFileStream stream(dir / "entry", 100);
        stream.writeBytes("partly written");
    }
    EXPECT_EQ(readFile(dir / "entry"), "partly written");
}

TEST(LimitedOutputFileStream, AClosedStreamTakesNothingMore) {
    test::TemporaryDirectory dir;
    LimitedOutputFileStream stream(dir / "entry", 100);
    stream.writeBytes("abc");
    stream.close();
    stream.close();
    EXPECT_EQ(
        outcome([&] { stream.writeBytes("d"); }),
        "platform: Cannot write \"" + (dir / "entry").string() + "\": " + std::strerror(EBADF));
    EXPECT_EQ(readFile(dir / "entry"), "abc");
}

// Where the file cannot grow, a write goes in short and the next fails: the failure names the
// file, whether it came from a direct write or from flushing the buffer, and is told once.
TEST(LimitedOutputFileStream, AWriteThatCannotGoInIsAFailureOfTheFile) {
    constexpr std::uint64_t limit = 100000;
    test::TemporaryDirectory dir;
    const fs::path file = dir / "entry";
    const std::string tooLarge =
        "platform: Cannot write \"" + file.string() + "\": " + std::strerror(EFBIG);
    const struct {
        const char* what;
        std::vector<std::size_t> sizes;
        std::string lastWrite;
        std::string close;
    } cases[] = {
        {"a direct write past the limit", {direct, direct}, tooLarge, ""},
        {"a direct write flushing a buffer past the limit",
         {direct - 1, direct - 1, direct},
         tooLarge,
         ""},
        {"buffered bytes past the limit, flushed on closing",
         {direct - 1, direct - 1, 10},
         "",
         tooLarge},
    };
    for (const auto& c : cases) {
        const std::string result = test::inChildWithFileSizeLimit(limit, [&] {
            LimitedOutputFileStream stream(file, 1 << 20);
            const std::vector<std::string> blocks = blocksOf(c.sizes);
            std::string last;
            for (const std::string& block : blocks)
                last = outcome([&] { stream.writeBytes(block); });
            const std::string closing = outcome([&] { stream.close(); });
            const std::string again = outcome([&] { stream.close(); });
            return last + "|" + closing + "|" + again + "|" + std::to_string(fs::file_size(file));
        });
        EXPECT_EQ(result, c.lastWrite + "|" + c.close + "||" + std::to_string(limit)) << c.what;
    }
}

}  // namespace
}  // namespace quorvane
