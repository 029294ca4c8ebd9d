#include "archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include "archive/zip_reader.h"
#include "files/file_io.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;

// Text that deflates well, `size` bytes long.
std::string sampleText(std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    for (std::uint32_t line = 0; text.size() < size; ++line) {
        text += "<p>line " + std::to_string(line * 2654435761u) + " of the keepsake</p>\n";
    }
    text.resize(size);
    return text;
}

std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::uint32_t crcOf(std::string_view bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::uint64_t little(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The bytes from `offset` to the end of `file`: the directory and end records, without reading
// the data before them.
std::string tailOf(const fs::path& file, std::uint64_t offset) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(fs::file_size(file) - offset, '\0');
    EXPECT_EQ(::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// The end records of a ZIP without a comment, as another reader finds them.
struct EndRecords {
    std::uint16_t entries16 = 0;
    std::uint32_t directorySize32 = 0;
    std::uint32_t directoryStart32 = 0;
    bool zip64 = false;  // a ZIP64 locator and end record precede the plain record
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryStart = 0;
};

EndRecords endRecords(const fs::path& zip) {
    const std::uint64_t size = fs::file_size(zip);
    const std::string tail = tailOf(zip, size - 98);  // ZIP64 record, locator, plain record
    const std::size_t plain = tail.size() - 22;
    EndRecords end;
    EXPECT_EQ(little(tail, plain, 4), 0x06054b50u);
    end.entries16 = static_cast<std::uint16_t>(little(tail, plain + 10, 2));
    end.directorySize32 = static_cast<std::uint32_t>(little(tail, plain + 12, 4));
    end.directoryStart32 = static_cast<std::uint32_t>(little(tail, plain + 16, 4));
    end.entries = end.entries16;
    end.directorySize = end.directorySize32;
    end.directoryStart = end.directoryStart32;
    end.zip64 = little(tail, plain - 20, 4) == 0x07064b50u;
    if (end.zip64) {
        const std::uint64_t recordAt = little(tail, plain - 20 + 8, 8);
        EXPECT_EQ(recordAt, size - 98) << "the locator points at the ZIP64 end record";
        EXPECT_EQ(little(tail, 0, 4), 0x06064b50u);
        EXPECT_EQ(little(tail, 4, 8), 44u) << "the size of the rest of the record";
        end.entries = little(tail, 32, 8);
        EXPECT_EQ(little(tail, 24, 8), end.entries) << "the entries on this disk";
        end.directorySize = little(tail, 40, 8);
        end.directoryStart = little(tail, 48, 8);
    }
    return end;
}

// One central directory record as the ZIP holds it.
struct DirectoryRecord {
    std::string name;
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::string extra;
};

std::vector<DirectoryRecord> directoryRecords(const fs::path& zip) {
    const EndRecords end = endRecords(zip);
    const std::string directory = tailOf(zip, end.directoryStart).substr(0, end.directorySize);
    std::vector<DirectoryRecord> records;
    for (std::size_t at = 0; at + 46 <= directory.size();) {
        EXPECT_EQ(little(directory, at, 4), 0x02014b50u);
        const std::size_t nameLength = little(directory, at + 28, 2);
        const std::size_t extraLength = little(directory, at + 30, 2);
        const std::size_t commentLength = little(directory, at + 32, 2);
        records.push_back({directory.substr(at + 46, nameLength),
                           static_cast<std::uint16_t>(little(directory, at + 6, 2)),
                           static_cast<std::uint16_t>(little(directory, at + 8, 2)),
                           directory.substr(at + 46 + nameLength, extraLength)});
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

// An entry as libzip lists it.
struct Listed {
    std::string name;
    std::uint64_t size;
    std::uint64_t compressedSize;
    std::uint32_t crc;
    std::uint16_t method;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& entry) {
    return out << entry.name << " size " << entry.size << " stored in " << entry.compressedSize
               << " crc " << entry.crc << " method " << entry.method;
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// libzip with its consistency checks, which hold each local header against the directory.
Archive openChecked(const fs::path& zip) {
    int code = 0;
    Archive archive(zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), &zip_discard);
    EXPECT_TRUE(archive) << "libzip refuses the ZIP with error " << code;
    return archive;
}

std::vector<Listed> listedByLibzip(const fs::path& zip) {
    Archive archive = openChecked(zip);
    if (!archive) return {};
    std::vector<Listed> listed;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        EXPECT_EQ(zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat), 0);
        listed.push_back({stat.name, stat.size, stat.comp_size, stat.crc,
                          static_cast<std::uint16_t>(stat.comp_method)});
    }
    return listed;
}

std::string contentByReader(ZipReader& reader, std::int64_t index) {
    std::string content;
    reader.read(index, [&](std::string_view block) {
        content.append(block);
        return true;
    });
    return content;
}

// Names, one a line, as bsdtar and Info-ZIP's unzip list the ZIP; both fail on records they
// do not take.
std::string listedBy(const std::vector<std::string>& command) {
    test::ProgramRun run = test::runProgram(command);
    EXPECT_EQ(run.status, 0) << command[0] << ": " << run.err;
    return run.out;
}

std::string namesAsLines(const std::vector<Listed>& entries) {
    std::string lines;
    for (const Listed& entry : entries) lines += entry.name + "\n";
    return lines;
}

// A file in the folder the ZIP is written from.
struct SourceFile {
    std::string path;
    std::string content;
    bool deflate = false;
};

class ZipWriterTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(files); }

    void add(const SourceFile& file) { writeFile(files / file.path, file.content); }

    // Writes the ZIP of `sources`, read beneath the folder of files, to `zip`.
    void write(
        const fs::path& zip, const std::vector<ZipSource>& sources,
        const std::function<void()>& beforeEachBlock = [] {}) {
        FileDescriptor output(
            ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode));
        ASSERT_GE(output.get(), 0);
        write(output.get(), sources, beforeEachBlock);
    }

    void write(
        int output, const std::vector<ZipSource>& sources,
        const std::function<void()>& beforeEachBlock = [] {}) {
        FileDescriptor folder(::open(files.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const CopyProgressSink nobody;
        ProgressReporter progress(nobody);
        ZipWriter writer(output, progress, beforeEachBlock);
        for (const ZipSource& source : sources) writer.add(folder.get(), source);
        writer.finish();
    }

    // What writing a ZIP of the one file `source` throws: "" for nothing.
    std::string failureWriting(
        const ZipSource& source, const std::function<void()>& beforeEachBlock = [] {}) {
        try {
            write(dir / "out.zip", {source}, beforeEachBlock);
            return "";
        } catch (const ZipSourceChanged&) {
            return "changed";
        } catch (const ZipWriteFailure& failure) {
            return "write failure " + std::to_string(failure.error());
        }
    }

    test::TemporaryDirectory dir;
    fs::path files = dir / "files";
};

// Each file is stored or deflated as it asks and as pays, under its own name, with its size and
// CRC-32, whatever its size against the writer's blocks and its limit for deflating.
TEST_F(ZipWriterTest, WritesEachFileAsReadersFindIt) {
    constexpr std::size_t mib = 1024 * 1024;
    const struct {
        SourceFile file;
        std::uint16_t method;
    } cases[] = {
        {{"index.html", sampleText(5000), true}, deflated},
        {{"empty.txt", "", true}, stored},
        {{"one.txt", "x", true}, stored},  // deflating would make it larger
        {{"photo.jpg", randomBytes(300000), true}, stored},
        {{"video.mp4", sampleText(3 * ZipReader::blockSize + 1), false}, stored},
        {{"exactly at the limit.html", sampleText(16 * mib), true}, deflated},
        {{"past the limit.html", sampleText(16 * mib + 1), true}, stored},
        {{"nested/folders/with spaces/é and ü.txt", sampleText(100), true}, deflated},
    };
    std::vector<ZipSource> sources;
    std::vector<Listed> expected;
    std::uint64_t bytes = 0;
    std::uint64_t nameBytes = 0;
    for (const auto& c : cases) {
        add(c.file);
        sources.push_back({c.file.path, c.file.content.size(), {}, c.file.deflate});
        expected.push_back(
            {c.file.path, c.file.content.size(), 0, crcOf(c.file.content), c.method});
        bytes += c.file.content.size();
        nameBytes += c.file.path.size();
    }
    const fs::path zip = dir / "out.zip";
    write(zip, sources);

    std::vector<Listed> listed = listedByLibzip(zip);
    ASSERT_EQ(listed.size(), expected.size());
    ZipReader reader(zip);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(cases[i].file.path);
        if (listed[i].method == stored) {
            EXPECT_EQ(listed[i].compressedSize, listed[i].size);
        } else {
            EXPECT_LT(listed[i].compressedSize, listed[i].size);
        }
        expected[i].compressedSize = listed[i].compressedSize;
        EXPECT_EQ(listed[i], expected[i]);
        EXPECT_TRUE(contentByReader(reader, static_cast<std::int64_t>(i)) == cases[i].file.content);
    }
    EXPECT_FALSE(endRecords(zip).zip64);
    EXPECT_LE(fs::file_size(zip), bytes + zipOverhead(sources.size(), nameBytes));
    EXPECT_EQ(listedBy({"/usr/bin/bsdtar", "-tf", zip}), namesAsLines(expected));
    EXPECT_EQ(listedBy({"/usr/bin/unzip", "-Z1", zip}), namesAsLines(expected));
    // Info-ZIP's own reading of every entry, CRC-32 included.
    listedBy({"/usr/bin/unzip", "-tq", zip});
}

// A name is flagged as UTF-8 only when it is; other bytes go in as they are.
TEST_F(ZipWriterTest, FlagsNamesAsUtf8OnlyWhenTheyAre) {
    const std::vector<std::string> names = {"plain.txt", "\xc3\xa9t\xc3\xa9.txt", "caf\xe9.txt"};
    std::vector<ZipSource> sources;
    for (const std::string& name : names) {
        add({name, "x"});
        sources.push_back({name, 1, {}, false});
    }
    write(dir / "out.zip", sources);
    const std::vector<DirectoryRecord> records = directoryRecords(dir / "out.zip");
    ASSERT_EQ(records.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(records[i].name, names[i]);
        EXPECT_EQ(records[i].flags & (1u << 11), i == 2 ? 0u : 1u << 11) << names[i];
        EXPECT_EQ(records[i].versionNeeded, 20u) << names[i];
        EXPECT_EQ(records[i].extra, "") << names[i];
    }
}

// A ZIP's entries carry MS-DOS times: local, to two seconds, from 1980 to 2107.
TEST_F(ZipWriterTest, StampsEachEntryWithItsModificationTimeWithinWhatZipCanSay) {
    auto local = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm time{};
        time.tm_year = year - 1900;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        time.tm_min = minute;
        time.tm_sec = second;
        time.tm_isdst = -1;
        return std::mktime(&time);
    };
    const struct {
        const char* name;
        std::time_t modified;
        std::time_t stamped;
    } cases[] = {
        {"even second", local(2021, 6, 15, 12, 34, 56), local(2021, 6, 15, 12, 34, 56)},
        {"odd second", local(2021, 6, 15, 12, 34, 57), local(2021, 6, 15, 12, 34, 56)},
        {"last second of a year", local(2023, 12, 31, 23, 59, 59), local(2023, 12, 31, 23, 59, 58)},
        {"first moment ZIP can say", local(1980, 1, 1, 0, 0, 0), local(1980, 1, 1, 0, 0, 0)},
        {"before 1980", 86400, local(1980, 1, 1, 0, 0, 0)},
        {"last moment ZIP can say", local(2107, 12, 31, 23, 59, 58),
         local(2107, 12, 31, 23, 59, 58)},
        {"after 2107", local(2150, 3, 1, 10, 0, 0), local(2107, 12, 31, 23, 59, 58)},
    };
    std::vector<ZipSource> sources;
    for (const auto& c : cases) {
        add({c.name, "x"});
        const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (files / c.name).c_str(), times, 0), 0);
        sources.push_back({c.name, 1, {}, false});
    }
    write(dir / "out.zip", sources);
    Archive archive = openChecked(dir / "out.zip");
    ASSERT_TRUE(archive);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0);
        EXPECT_EQ(stat.mtime, cases[i].stamped) << cases[i].name;
    }
}

// Every byte is held against the size and CRC-32 the file was said to have, on each path a
// file takes into the ZIP.
TEST_F(ZipWriterTest, RefusesAFileThatIsNotWhatItWasSaidToBe) {
    const std::string small = sampleText(5000);
    const std::string large = sampleText(3 * ZipReader::blockSize);
    add({"small.html", small});
    add({"large.html", large});
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    fs::create_directories(files / "folder");
    fs::create_symlink("small.html", files / "link.html");
    fs::create_symlink("..", files / "up");

    for (const bool deflate : {false, true}) {
        const std::string how = deflate ? " (deflated)" : " (stored)";
        const struct {
            std::string what;
            ZipSource source;
            const char* outcome;
        } cases[] = {
            {"as said", {"small.html", small.size(), crcOf(small), deflate}, ""},
            {"as said, no CRC-32", {"large.html", large.size(), {}, deflate}, ""},
            {"larger than said", {"small.html", small.size() - 1, {}, deflate}, "changed"},
            {"smaller than said", {"small.html", small.size() + 1, {}, deflate}, "changed"},
            {"another CRC-32", {"small.html", small.size(), crcOf(small) ^ 1, deflate}, "changed"},
            {"another CRC-32, in blocks",
             {"large.html", large.size(), crcOf(large) + 1, deflate},
             "changed"},
            {"missing", {"gone.html", 0, {}, deflate}, "changed"},
            {"a folder", {"folder", 0, {}, deflate}, "changed"},
            {"a pipe", {"pipe", 0, {}, deflate}, "changed"},
            {"a link", {"link.html", small.size(), {}, deflate}, "changed"},
            {"through a link", {"up/files/small.html", small.size(), {}, deflate}, "changed"},
            {"outside the folder", {"../files/small.html", small.size(), {}, deflate}, "changed"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(failureWriting(c.source), c.outcome) << c.what << how;
        }
    }
}

// A file that grows or shrinks once it was looked at is caught in the bytes themselves.
TEST_F(ZipWriterTest, RefusesAFileThatChangesWhileItIsCopied) {
    const std::string text = sampleText(3 * ZipReader::blockSize);
    for (const bool deflate : {false, true}) {
        for (const off_t change : {off_t{1}, off_t{-1}}) {
            add({"page.html", text});
            int blocks = 0;
            // The first call comes before the file is opened, the second before it is read.
            const std::string outcome =
                failureWriting({"page.html", text.size(), {}, deflate}, [&] {
                    if (++blocks != 2) return;
                    ASSERT_EQ(::truncate((files / "page.html").c_str(),
                                         static_cast<off_t>(text.size()) + change),
                              0);
                });
            EXPECT_EQ(outcome, "changed") << (deflate ? "deflated" : "stored") << ", size "
                                          << (change > 0 ? "grows" : "shrinks");
        }
    }
}

// A write that fails, at once or after a part of it went in, ends the ZIP with the system's
// error.
TEST_F(ZipWriterTest, TellsWhyTheZipCouldNotBeWritten) {
    const std::string text = randomBytes(2 * ZipReader::blockSize);
    add({"photo.jpg", text});
    const ZipSource photo{"photo.jpg", text.size(), {}, false};

    writeFile(dir / "read-only.zip", "");
    FileDescriptor readOnly(::open((dir / "read-only.zip").c_str(), O_RDONLY | O_CLOEXEC));
    try {
        write(readOnly.get(), {photo});
        ADD_FAILURE() << "a ZIP was written to a file open for reading only";
    } catch (const ZipWriteFailure& failure) {
        EXPECT_EQ(failure.error(), EBADF);
    }

    // The limit falls inside a block: that write goes in short, and the next one fails.
    const std::uint64_t limit = ZipReader::blockSize + 1000;
    const std::string outcome = test::inChildWithFileSizeLimit(limit, [&] {
        const std::string failure = failureWriting(photo);
        return failure + ", " + std::to_string(fs::file_size(dir / "out.zip")) + " bytes";
    });
    EXPECT_EQ(outcome,
              "write failure " + std::to_string(EFBIG) + ", " + std::to_string(limit) + " bytes");
}

// From 65,535 entries on, the count no longer fits the end record, and the ZIP64 end records
// hold it; a ZIP of that many tiny files has them without gigabytes of data.
TEST_F(ZipWriterTest, ManyEntriesGetZip64EndRecordsThatReadersTake) {
    constexpr std::size_t most = 70000;
    std::vector<ZipSource> sources;
    std::vector<Listed> expected;
    std::vector<std::string> paths;
    paths.reserve(most);
    for (std::size_t i = 0; i < most; ++i) {
        paths.push_back("folder" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".txt");
    }
    for (std::size_t i = 0; i < most; ++i) {
        // Empty files, which take no room on the disk, and a few tiny ones among them, some of
        // which are to be deflated (which would only make them larger).
        const std::string content = i % 1000 == 999 ? paths[i] : "";
        add({paths[i], content});
        sources.push_back({paths[i], content.size(), crcOf(content), i % 3 == 0});
        expected.push_back({paths[i], content.size(), content.size(), crcOf(content), stored});
    }

    const struct {
        std::size_t entries;
        bool zip64;
    } cases[] = {{65534, false}, {65535, true}, {most, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        const fs::path zip = dir / (std::to_string(c.entries) + ".zip");
        write(zip, {sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(c.entries)});

        const EndRecords end = endRecords(zip);
        EXPECT_EQ(end.zip64, c.zip64);
        EXPECT_EQ(end.entries, c.entries);
        EXPECT_EQ(end.entries16, c.zip64 ? 0xffffu : c.entries);
        if (c.zip64) {
            EXPECT_EQ(end.directorySize32, 0xffffffffu);
            EXPECT_EQ(end.directoryStart32, 0xffffffffu);
        }
        EXPECT_EQ(end.directoryStart + end.directorySize, fs::file_size(zip) - (c.zip64 ? 98 : 22));
        std::optional<ZipDirectoryEnd> read = readZipDirectoryEnd(zip);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->entries, c.entries);
        EXPECT_EQ(read->size, end.directorySize);

        const std::vector<Listed> wanted(expected.begin(),
                                         expected.begin() + static_cast<std::ptrdiff_t>(c.entries));
        EXPECT_TRUE(listedByLibzip(zip) == wanted);
        const std::string lines = namesAsLines(wanted);
        EXPECT_TRUE(listedBy({"/usr/bin/bsdtar", "-tf", zip}) == lines);
        EXPECT_TRUE(listedBy({"/usr/bin/unzip", "-Z1", zip}) == lines);
        std::uint64_t bytes = 0;
        std::uint64_t nameBytes = 0;
        for (const Listed& entry : wanted) {
            bytes += entry.size;
            nameBytes += entry.name.size();
        }
        EXPECT_LE(fs::file_size(zip), bytes + zipOverhead(c.entries, nameBytes));
    }
    listedBy({"/usr/bin/unzip", "-tq", dir / (std::to_string(most) + ".zip")});
    ZipReader reader(dir / (std::to_string(most) + ".zip"));
    EXPECT_EQ(reader.entryCount(), static_cast<std::int64_t>(most));
    EXPECT_EQ(contentByReader(reader, most - 1), paths.back());
}

// Past 4 GiB, sizes and offsets go into ZIP64 fields and the end records into ZIP64 ones. A file
// of exactly 2^32 - 1 bytes is the smallest that needs them: that value marks a ZIP64 field. The
// file is sparse, and so is the ZIP, on a tmpfs: the zeros copied into it are punched out again
// as it grows, so that it reads the same as written and holds a few blocks of memory.
TEST(ZipWriterPastFourGibibytes, PutsSizesAndOffsetsInZip64FieldsThatReadersTake) {
    constexpr std::uint64_t size = 0xffffffffu;
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    test::TemporaryDirectory dir("/dev/shm");
    fs::create_directories(dir / "files");
    writeFile(dir / "files/zeros.bin", "");
    fs::resize_file(dir / "files/zeros.bin", size);
    const std::string after = sampleText(10000);
    writeFile(dir / "files/after.html", after);

    const fs::path zip = dir / "big.zip";
    FileDescriptor output(::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    FileDescriptor folder(::open((dir / "files").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const CopyProgressSink nobody;
    ProgressReporter progress(nobody);
    // Kept: the first local header, which gets its CRC-32 and sizes at the end of the entry, and
    // the last bytes written, the next header among them.
    constexpr off_t keptHead = 65536;
    constexpr off_t keptTail = 1 << 20;
    off_t punched = keptHead;
    ZipWriter writer(output.get(), progress, [&] {
        struct stat status {};
        ASSERT_EQ(::fstat(output.get(), &status), 0);
        const off_t end = (status.st_size - keptTail) & ~off_t{4095};
        if (end <= punched) return;
        ASSERT_EQ(::fallocate(output.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, punched,
                              end - punched),
                  0)
            << std::strerror(errno);
        punched = end;
    });
    writer.add(folder.get(), {"zeros.bin", size, {}, false});
    writer.add(folder.get(), {"after.html", after.size(), crcOf(after), true});
    writer.finish();
    ASSERT_EQ(output.close(), 0);

    // The local header of zeros.bin takes 30 bytes, its name 9 and its ZIP64 sizes 20.
    const std::uint64_t afterOffset = 30 + 9 + 20 + size;
    const EndRecords end = endRecords(zip);
    EXPECT_TRUE(end.zip64);
    EXPECT_EQ(end.entries, 2u);
    EXPECT_GT(end.directoryStart, afterOffset);
    const std::vector<DirectoryRecord> records = directoryRecords(zip);
    ASSERT_EQ(records.size(), 2u);
    // Original size, compressed size and the header's offset, all three in every ZIP64 record.
    auto extra = [](std::vector<std::uint64_t> values) {
        std::string bytes = {1, 0, static_cast<char>(8 * values.size()), 0};
        for (std::uint64_t value : values) {
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        }
        return bytes;
    };
    EXPECT_EQ(records[0].versionNeeded, 45u);
    EXPECT_EQ(records[1].versionNeeded, 45u);

    const std::vector<Listed> listed = listedByLibzip(zip);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(records[0].extra, extra({size, size, 0}));
    EXPECT_EQ(records[1].extra, extra({after.size(), listed[1].compressedSize, afterOffset}));
    EXPECT_EQ(listed[0], (Listed{"zeros.bin", size, size, listed[0].crc, stored}));
    EXPECT_EQ(listed[1].name, "after.html");
    EXPECT_EQ(listed[1].size, after.size());
    EXPECT_EQ(listed[1].crc, crcOf(after));
    EXPECT_EQ(listed[1].method, deflated);

    ZipReader reader(zip);
    EXPECT_EQ(contentByReader(reader, 1), after);
    std::uint64_t read = 0;
    std::uint32_t crc = 0;
    reader.read(0, [&](std::string_view block) {
        read += block.size();
        crc = libdeflate_crc32(crc, block.data(), block.size());
        return true;
    });
    EXPECT_EQ(read, size);
    EXPECT_EQ(crc, listed[0].crc);

    EXPECT_EQ(listedBy({"/usr/bin/bsdtar", "-tf", zip}), "zeros.bin\nafter.html\n");
    const std::string sizes = listedBy({"/usr/bin/unzip", "-l", zip});
    EXPECT_NE(sizes.find("4294967295  "), std::string::npos) << sizes;
    EXPECT_NE(sizes.find(" " + std::to_string(after.size()) + "  "), std::string::npos) << sizes;
    listedBy({"/usr/bin/unzip", "-tq", zip, "after.html"});
}

}  // namespace
}  // namespace quorvane
