/*
 * Checks what ZipReader lists and reads, what readZipDirectoryEnd finds in the end records, and
 * which words zipReasonText gives a failure code. The archive tests build bytes in memory, often
 * with one field falsified, write them to a temporary file, open that file and compare the outcome
 * with what the case expects. Tests on the fixture write over one file, so a reader belongs to the
 * bytes written just before it was made. Reason codes tie the parts together: reasonOf takes one
 * out of a failure and also asks zipReasonText for its words.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/failures.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;
using test::zipFile;
using test::zipStoredFile;

// Text that deflates well, `size` bytes long.
std::string sampleText(std::size_t size) {
    std::string text;
    // The loop stops less than one line past `size`, and a line has at most 39 characters, so 64
    // spare bytes are enough to avoid a reallocation.
    text.reserve(size + 64);
    for (std::uint32_t line = 0; text.size() < size; ++line) {
        text += "<p>line " + std::to_string(line * 2654435761u) + " of the keepsake</p>\n";
    }
    // Cuts the last line wherever `size` falls, so the length is exact, though the text may end
    // inside a tag.
    text.resize(size);
    return text;
}

// Overwrites two bytes in place, low byte first as ZIP fields are stored: 0xfff0 becomes f0 ff.
// Both `at` and `at + 1` must lie inside `bytes`.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Where the central directory of a ZIP without a comment starts, as its end record says.
std::size_t directoryStart(const std::string& zip) {
    std::size_t start = 0;
    for (int i = 3; i >= 0; --i) {
        // The offset is a four-byte field at 16 in the 22-byte end record, so it begins 6 bytes
        // before the end of the file. Going from its highest byte down undoes the low-byte-first
        // order: 10 02 00 00 gives 0x210, or 528. A comment after the record would shift the
        // field.
        start = (start << 8) | static_cast<unsigned char>(zip[zip.size() - 6 + i]);
    }
    return start;
}

// The reason code of the failure `call` ends with, or "" when it ends well. Each failure must
// also come with its words.
std::string reasonOf(const std::function<void()>& call) {
    try {
        call();
        return "";
    } catch (const PlatformFailure& failure) {
        // A failure without three parameters holds no reason to hand back. Its message is returned
        // instead, so that the caller's comparison fails with something readable.
        if (!failure.code() || failure.code()->parameters.size() != 3) return failure.what();
        // The reason comes last; for an entry, the name and the ZIP's path stand before it.
        const std::string& reason = failure.code()->parameters[2];
        EXPECT_TRUE(zipReasonText(reason)) << reason;
        return reason;
    }
}

class ZipReaderTest : public testing::Test {
protected:
    // Replaces the test's one ZIP and returns its path, so that the call can stand as ZipReader's
    // argument: the file is complete before the reader opens it.
    fs::path zipOf(const std::vector<ZipEntry>& entries) {
        test::writeZip(zip, entries);
        return zip;
    }
    // For archives that a list of entries cannot describe, such as one cut short or with a changed
    // field.
    fs::path zipOfBytes(const std::string& bytes) {
        test::writeFile(zip, bytes);
        return zip;
    }

    // Must stay ahead of `zip`, whose initialiser uses it: members are built in the order they are
    // declared.
    test::TemporaryDirectory dir;
    fs::path zip = dir / "download.zip";
};

// The central directory says what each entry is; nothing is vetted here, and nothing read.
TEST_F(ZipReaderTest, DescribesEachEntryAsTheDirectoryDoes) {
    // The same kind of link, but marked as made on MS-DOS (0). The file mode that makes an entry a
    // link is expected to count for Unix entries alone, so this one is listed as a plain file of 6
    // bytes, the length of its target.
    ZipEntry fromDos = test::zipSymlink("dos-link", "target");
    fromDos.hostSystem = 0;
    ZipEntry utf8Flagged = zipFile("\xc3\xa9t\xc3\xa9.html", "x");
    // Bit 11 of an entry's flags declares its name to be UTF-8.
    utf8Flagged.flags = 1u << 11;
    // Byte 0x82 is an e with an acute accent in CP437, so the expected name has the UTF-8 bytes c3
    // a9 in its place.
    ZipEntry cp437 = zipFile("caf\x82.txt", "x");
    cp437.hostSystem = 0;
    const struct {
        const char* what;
        ZipEntry entry;
        std::string name;
        bool directory;
        bool link;
        // Signed, while a ZIP64 size is an unsigned 64-bit number whose bits are carried over
        // unchanged: 2^64 - 1 is expected as -1, and 2^63 as INT64_MIN. Code that uses the size
        // must therefore be ready for a negative one.
        std::int64_t size;
    } cases[] = {
        {"file", zipFile("index.html", "<html>"), "index.html", false, false, 6},
        {"empty", zipStoredFile("empty", ""), "empty", false, false, 0},
        {"folder", test::zipDirectory("photos/"), "photos/", true, false, 0},
        {"folder by a backslash", test::zipDirectory("photos\\"), "photos\\", true, false, 0},
        {"backslashes kept", zipFile("a\\b.txt", "x"), "a\\b.txt", false, false, 1},
        {"a way out, as it is", zipFile("../evil.txt", "x"), "../evil.txt", false, false, 1},
        {"link from Unix", test::zipSymlink("link", "/etc/passwd"), "link", false, true, 11},
        {"link mode from MS-DOS", fromDos, "dos-link", false, false, 6},
        {"UTF-8, flagged", utf8Flagged, "\xc3\xa9t\xc3\xa9.html", false, false, 1},
        {"UTF-8, not flagged", zipFile("\xc3\xa9t\xc3\xa9.html", "x"), "\xc3\xa9t\xc3\xa9.html",
         false, false, 1},
        {"not UTF-8, from MS-DOS: CP437", cp437, "caf\xc3\xa9.txt", false, false, 1},
        {"not UTF-8, from Unix: its bytes", zipFile("caf\xe9.txt", "x"), "caf\xe9.txt", false,
         false, 1},
        {"NUL in the name, as a space", zipFile(std::string("a\0b", 3), "x"), "a b", false, false,
         1},
        {"largest size",
         ZipEntry{.name = "big", .content = "x", .declaredSize = ~0ull, .zip64 = true}, "big",
         false, false, -1},
        {"size of 2^63",
         ZipEntry{.name = "big", .content = "x", .declaredSize = 1ull << 63, .zip64 = true}, "big",
         false, false, INT64_MIN},
        {"size past 4 GiB", ZipEntry{.name = "big", .content = "x", .declaredSize = 1ull << 32},
         "big", false, false, std::int64_t{1} << 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipReader reader(zipOf({c.entry}));
        ASSERT_EQ(reader.entryCount(), 1);
        const ZipEntryInfo info = reader.entry(0);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.isDirectory, c.directory);
        EXPECT_EQ(info.isUnixLink, c.link);
        EXPECT_EQ(info.declaredSize, c.size);
        // The checksum is that of the real content, even in the rows that declare a false size.
        EXPECT_EQ(info.crc, test::zipCrc32(c.entry.content));
    }
}

// Every byte of an entry reaches the reader's caller, whatever size and CRC-32 the directory
// declares: judging them is the caller's.
TEST_F(ZipReaderTest, HandsOnEveryByteWhateverTheEntryDeclares) {
    // Three full blocks and 5 bytes more, so the text does not end on a block boundary.
    const std::string text = sampleText(3 * ZipReader::blockSize + 5);
    const std::string deflated = test::rawDeflate(text);
    const struct {
        const char* what;
        ZipEntry entry;
    } cases[] = {
        {"deflated", zipFile("a", text)},
        {"stored", zipStoredFile("a", text)},
        {"deflated, declared shorter", ZipEntry{.name = "a", .content = text, .declaredSize = 10}},
        {"deflated, declared longer",
         ZipEntry{.name = "a", .content = text, .declaredSize = text.size() * 2}},
        {"deflated, declared empty", ZipEntry{.name = "a", .content = text, .declaredSize = 0}},
        {"stored, declared shorter",
         ZipEntry{.name = "a", .content = text, .method = test::zipStored, .declaredSize = 10}},
        {"stored, declared longer", ZipEntry{.name = "a",
                                             .content = text,
                                             .method = test::zipStored,
                                             .declaredSize = text.size() + 1}},
        {"deflated, wrong CRC-32", ZipEntry{.name = "a", .content = text, .crc = 1}},
        {"stored, wrong CRC-32",
         ZipEntry{.name = "a", .content = text, .method = test::zipStored, .crc = 1}},
        // Bytes after the end of the deflate stream, within the stored size, are not content.
        {"deflated, then more",
         ZipEntry{.name = "a", .content = text, .data = deflated + "trailing bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry under test is the middle one of three, index 1. Starting at the wrong place or
        // running past its end would bring in bytes that are not its own.
        ZipReader reader(zipOf({zipFile("before", "b"), c.entry, zipFile("after", "c")}));
        std::string content;
        std::size_t blocks = 0;
        reader.read(1, [&](std::string_view block) {
            EXPECT_LE(block.size(), ZipReader::blockSize);
            content.append(block);
            ++blocks;
            return true;
        });
        // The sizes go first and the texts are compared inside EXPECT_TRUE, so that a mismatch
        // prints two numbers rather than two long texts.
        EXPECT_EQ(content.size(), text.size());
        EXPECT_TRUE(content == text);
        // With at most blockSize bytes in a block, 3 * blockSize + 5 bytes take at least four.
        EXPECT_GE(blocks, 4u);
    }
}

TEST_F(ZipReaderTest, StopsWhenTheCallerWantsNoMore) {
    // Fills at least three blocks, so there is still one to hand over after the second.
    const std::string text = sampleText(3 * ZipReader::blockSize);
    for (const ZipEntry& entry : {zipFile("a", text), zipStoredFile("a", text)}) {
        ZipReader reader(zipOf({entry}));
        int blocks = 0;
        // Answers true to the first block (1 < 2) and false to the second (2 < 2 fails). A third
        // call would raise the count to 3. Stopping this way must not count as a failure either:
        // an exception from read would fail the test.
        reader.read(0, [&](std::string_view) { return ++blocks < 2; });
        EXPECT_EQ(blocks, 2) << entry.method;
    }
}

// An entry with no stored data holds nothing, whatever it declares, and a folder is read as
// an empty entry.
TEST_F(ZipReaderTest, ReadsNothingFromAnEntryWithoutData) {
    // The second entry declares the 8 bytes of its content although none are stored.
    for (const ZipEntry& entry :
         {ZipEntry{.name = "a", .content = "", .data = ""},
          ZipEntry{.name = "a", .content = "declared", .data = ""}, test::zipDirectory("a/")}) {
        ZipReader reader(zipOf({entry}));
        std::string content;
        reader.read(0, [&](std::string_view block) {
            content.append(block);
            return true;
        });
        // It is left open whether the callback gets an empty block or is not called at all; either
        // way nothing is collected.
        EXPECT_EQ(content, "") << entry.name;
    }
}

// An entry that cannot be read fails with its name, the ZIP and a reason the Reader words.
TEST_F(ZipReaderTest, AnEntryThatCannotBeReadFailsWithItsReason) {
    const std::string text = sampleText(100000);
    const std::string deflated = test::rawDeflate(text);
    // The reasons take three shapes: a plain word, "inflate" with a decompression code, and "zip"
    // with a libzip error and a second code. The row of 0xff bytes fails at once, because its
    // first three bits, all set, announce a final block of the type that deflate reserves.
    const struct {
        const char* what;
        ZipEntry entry;
        std::string reason;
    } cases[] = {
        {"deflate stream cut",
         ZipEntry{.name = "a", .content = text, .data = deflated.substr(0, 200)}, "ends-early"},
        {"deflate stream cut after its first block",
         ZipEntry{.name = "a", .content = text, .data = deflated.substr(0, deflated.size() - 1)},
         "ends-early"},
        {"not deflate at all",
         ZipEntry{.name = "a", .content = text, .data = std::string(64, '\xff')}, "inflate -1"},
        {"encrypted", ZipEntry{.name = "a", .content = text, .flags = 1}, "encrypted"},
        {"encrypted and stored",
         ZipEntry{.name = "a", .content = text, .method = test::zipStored, .flags = 1},
         "encrypted"},
        {"unknown method", ZipEntry{.name = "a", .content = text, .method = 97, .data = text},
         "zip 16 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipReader reader(zipOf({c.entry}));
        try {
            reader.read(0, [](std::string_view) { return true; });
            // Reached when read returns normally; it marks the test as failed but lets the
            // remaining rows run.
            ADD_FAILURE() << "read without a failure";
        } catch (const PlatformFailure& failure) {
            // Ends the test if there is no code, since the next check dereferences it.
            ASSERT_TRUE(failure.code());
            EXPECT_EQ(*failure.code(), (FailureCode{"zip-entry", {"a", zip.native(), c.reason}}));
            EXPECT_EQ(std::string(failure.what()), "Cannot read \"a\" in the ZIP \"" +
                                                       zip.string() +
                                                       "\": " + *zipReasonText(c.reason));
        }
    }
}

// The local header before an entry's data says again how long its name and extra field are,
// and so where the data starts; past the archive's end, the entry cannot be read.
TEST_F(ZipReaderTest, AnEntryWhoseLocalHeaderLiesCannotBeRead) {
    const std::string text = sampleText(1000);
    for (const ZipEntry& entry : {zipFile("a", text), zipStoredFile("a", text)}) {
        // With a single entry, its local header starts at byte 0, so offsets in the archive are
        // also offsets in that header: the name's length is at 26 and the extra field's at 28.
        const std::string good = test::zipArchive({entry});
        auto changed = [&](std::size_t at, std::uint16_t value) {
            std::string bytes = good;
            put16(bytes, at, value);
            return bytes;
        };
        // Either length set to 0xffff puts the start of the data more than 65,535 bytes in, while
        // the whole archive holds about 1000 bytes of text and its records.
        const struct {
            const char* what;
            std::string bytes;
            std::string reason;
        } cases[] = {
            {"as written", good, ""},
            {"extra field past the end", changed(28, 0xffff), "zip 18 0"},
            {"name past the end", changed(26, 0xffff), "zip 18 0"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (entry.method == test::zipStored ? ", stored" : ""));
            // Made outside reasonOf, because opening has to succeed even when a local header is
            // false; the failure must come from read.
            ZipReader reader(zipOfBytes(c.bytes));
            std::string content;
            EXPECT_EQ(reasonOf([&] {
                          reader.read(0, [&](std::string_view block) {
                              content.append(block);
                              return true;
                          });
                      }),
                      c.reason);
            // What a failing read may have passed on before it threw is not compared.
            if (c.reason.empty()) {
                EXPECT_TRUE(content == text);
            }
        }
    }
}

// A ZIP whose directory or end records do not hold together is refused as it is opened.
TEST_F(ZipReaderTest, RefusesAnArchiveWhoseDirectoryDoesNotHoldTogether) {
    const std::string good = test::zipArchive(
        {zipFile("index.html", sampleText(1000)), zipFile("second.html", sampleText(500))});
    // The directory takes 113 bytes: a fixed 46 for each of the two entries, plus names of 10 and
    // 11.
    const std::size_t directory = directoryStart(good);
    // Without a comment, the 22-byte end record closes the file.
    const std::size_t end = good.size() - 22;
    // In UTF-8, 0xe9 must be followed by two continuation bytes; here a full stop follows, so the
    // name contradicts its flag.
    ZipEntry latin1Flagged = zipFile("caf\xe9.txt", "x");
    latin1Flagged.flags = 1u << 11;
    auto changed = [&](std::size_t at, std::uint16_t value) {
        std::string bytes = good;
        put16(bytes, at, value);
        return bytes;
    };
    // In the end record, the total count is at 10 and the directory's size at 12. The count for
    // this disk, at 8, stays 2, so a total of 3 or 1 disagrees with it. In a directory record, the
    // name's length is at 28 and the extra field's at 30. The row cut inside the directory keeps
    // 30 bytes, fewer than the 46 that a record has before its name.
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;  // "" where it opens
    } cases[] = {
        {"as written", good, ""},
        {"not a ZIP", "these are notes", "zip 19 0"},
        {"empty file", "", "zip 19 0"},
        {"cut inside the directory", good.substr(0, directory + 30) + good.substr(end), "zip 21 0"},
        {"cut before its end record", good.substr(0, end + 10), "zip 19 0"},
        {"end record counts one entry more", changed(end + 10, 3), "zip 19 0"},
        {"end record counts one entry less", changed(end + 10, 1), "zip 19 0"},
        {"end record says the directory is longer",
         changed(end + 12, static_cast<std::uint16_t>(good.size())), "zip 21 0"},
        {"extra field longer than the directory", changed(directory + 30, 0xfff0), "zip 21 0"},
        {"name longer than the directory", changed(directory + 28, 0xfff0), "zip 21 0"},
        {"UTF-8 flag on a name that is not", test::zipArchive({latin1Flagged}), "zip 21 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader is built and dropped inside the call, so a reason here can come from opening
        // alone; no entry is read.
        const std::string reason = reasonOf([&] { ZipReader reader(zipOfBytes(c.bytes)); });
        EXPECT_EQ(reason, c.reason);
    }
}

// The end records are read before the ZIP reader walks the directory, from a file that may say
// anything: wherever they point, only the last 64 KiB and the one ZIP64 record are read.
TEST(ZipDirectoryEnd, ReadsTheCountAndSizeWhereverTheRecordsPutThem) {
    std::vector<ZipEntry> many;
    std::uint64_t manyDirectory = 0;
    // 70,000 is more than the 65,535 that a plain end record can count, so the true number has to
    // come from a ZIP64 record. The expected directory size is 46 * 70,000 for the fixed parts
    // plus 408,890 for the names, 3,628,890 bytes in all.
    for (int i = 0; i < 70000; ++i) {
        many.push_back(test::zipDirectory(std::to_string(i) + "/"));
        manyDirectory += 46 + many.back().name.size();
    }
    const std::string one = test::zipArchive({zipStoredFile("a", "b")});
    const std::string one64 = test::zipArchive({zipStoredFile("a", "b")}, {.zip64 = true});
    // The ZIP64 locator takes the 20 bytes before the plain record; the ZIP64 record the 56
    // before it.
    auto locatorPointingAt = [&](std::uint64_t offset) {
        std::string bytes = one64;
        for (int i = 0; i < 8; ++i) {
            // The offset of the ZIP64 record is at 8 in the 20-byte locator, hence 12 bytes before
            // the plain record. It is written low byte first: for 2^40, byte 5 becomes 1 and the
            // others 0.
            bytes[bytes.size() - 22 - 12 + static_cast<std::size_t>(i)] =
                static_cast<char>(offset >> (8 * i));
        }
        return bytes;
    };
    std::string unsigned64 = one64;
    // Overwrites the first byte of the ZIP64 record's signature; the locator still points at it.
    unsigned64[one64.size() - 22 - 20 - 56] = 'X';
    std::string commented = one;
    // The last two bytes of the end record give the comment's length, here 4 + 22. A search from
    // the end meets the signature inside the comment first. That false record claims a comment of
    // 65,535 bytes with 4 left in the file, so the search has to go on to the real one.
    put16(commented, commented.size() - 2, 26);
    commented += std::string("PK\x05\x06", 4) + std::string(22, '\xff');
    std::string cutComment = one;
    // Promises one byte of comment where the file already ends.
    put16(cutComment, cutComment.size() - 2, 1);

    // One directory record: its fixed 46 bytes and the one-letter name.
    const std::uint64_t record = 46 + 1;
    // What the record says of the directory: its entries and its bytes.
    struct Listed {
        std::uint64_t entries;
        std::uint64_t size;
    };
    // Where the ZIP64 record cannot be used, the plain record's own values are expected, 0xffff
    // entries and 0xffffffff bytes, rather than no result. An offset of 2^64 - 1 also tests the
    // arithmetic: adding the record's 56 bytes would wrap round to 55. The row claiming 16,000,000
    // entries in 47 bytes shows that the numbers are handed on without being weighed against each
    // other.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<Listed> end;
    } cases[] = {
        {"one entry", one, Listed{1, record}},
        {"no entries", test::zipArchive({}), Listed{0, 0}},
        {"ZIP64 records", one64, Listed{1, record}},
        {"70,000 entries", test::zipArchive(many), Listed{70000, manyDirectory}},
        {"ZIP64 records that claim millions",
         test::zipArchive({zipStoredFile("a", "b")}, {.claimedEntries = 16000000}),
         Listed{16000000, record}},
        {"ZIP64 locator pointing past the end", locatorPointingAt(1ull << 40),
         Listed{0xffff, 0xffffffff}},
        {"ZIP64 locator pointing past any offset", locatorPointingAt(~0ull),
         Listed{0xffff, 0xffffffff}},
        {"ZIP64 locator pointing at something else", locatorPointingAt(0),
         Listed{0xffff, 0xffffffff}},
        {"ZIP64 record without its signature", unsigned64, Listed{0xffff, 0xffffffff}},
        {"a comment holding what looks like a record", commented, Listed{1, record}},
        {"a comment longer than what follows", cutComment, std::nullopt},
        {"shorter than a record", std::string("PK\x05\x06", 4) + std::string(17, '\0'),
         std::nullopt},
        {"a record and nothing else", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         Listed{0, 0}},
        {"not a ZIP", "not a ZIP at all", std::nullopt},
        {"empty", "", std::nullopt},
    };
    test::TemporaryDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(dir / "download.zip", c.bytes);
        const std::optional<ZipDirectoryEnd> end = readZipDirectoryEnd(dir / "download.zip");
        // Ends the test on a mismatch, so past the next line both results hold a value.
        ASSERT_EQ(end.has_value(), c.end.has_value());
        if (!end) continue;
        EXPECT_EQ(end->entries, c.end->entries);
        EXPECT_EQ(end->size, c.end->size);
    }
    // A file that is not there gives nothing, not an exception.
    EXPECT_FALSE(readZipDirectoryEnd(dir / "missing.zip"));
}

// Failure codes come back from a process that is not trusted: only those the ZIP reader writes
// have words, and no code can make the reader's library read outside its tables.
TEST(ZipReasonText, WordsTheCodesTheReaderWritesAndNothingElse) {
    const struct {
        const char* reason;
        // Nothing marks a code that must get no words. The rows sit on both sides of each limit:
        // libzip errors 99 and 100, system codes 4095 and 4096, zlib codes -6 to 2 against -7 and
        // 3. A trailing space or letter is refused as well, so the whole code has to match, not
        // just its beginning.
        std::optional<std::string> text;
    } cases[] = {
        {"encrypted", "The file is encrypted, and encrypted files are not supported"},
        {"ends-early", "Compressed data ends early"},
        {"inflate -1", "Compressed data invalid (invalid block)"},
        {"inflate -2", "Compressed data invalid (invalid symbol)"},
        {"inflate -3", "Compressed data invalid (invalid distance too far back)"},
        {"inflate -9", "Compressed data invalid (invalid block)"},
        {"inflate 0", std::nullopt},
        {"inflate 1", std::nullopt},
        {"inflate -3 ", std::nullopt},
        {"inflate", std::nullopt},
        {"zip 19 0", "Not a zip archive"},
        {"zip 21 0", "Zip archive inconsistent"},
        {"zip 16 0", "Compression method not supported"},
        {"zip 5 5", "Read error: Input/output error"},
        {"zip 5 4095", "Read error: Unknown error 4095"},
        {"zip 13 -3", "Zlib error: data error"},
        {"zip 13 -6", "Zlib error: incompatible version"},
        {"zip 13 2", "Zlib error: need dictionary"},
        // zlib words only its own codes: others would be read from past the end of its table.
        {"zip 13 3", std::nullopt},
        {"zip 13 -7", std::nullopt},
        {"zip 13 -99", std::nullopt},
        {"zip 13 4095", std::nullopt},
        {"zip 99 0", "Unknown error 99"},
        {"zip 100 0", std::nullopt},
        {"zip -1 0", std::nullopt},
        {"zip 5 4096", std::nullopt},
        {"zip 5 -100", std::nullopt},
        {"zip 19 0x", std::nullopt},
        {"zip 19", std::nullopt},
        {"", std::nullopt},
        {"Not a zip archive", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotation marks make an empty reason or a trailing space visible in the failure
        // message.
        EXPECT_EQ(zipReasonText(c.reason), c.text) << '"' << c.reason << '"';
    }
}

}  // namespace
}  // namespace quorvane
