#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_io.h"

namespace quorvane {

// A buffered writer of one file. The file is created (or truncated) at construction, so a
// stream that is never written to still leaves an empty file. Writes collect in a 1 MiB
// buffer (allocated at the first block it takes) that goes to the file as it fills. The destructor
// flushes and closes a stream that is still open without reporting; call close() to learn whether
// the data reached the file.
class BufferedFileOutputStream {
public:
    static constexpr std::size_t bufferSize = 1048576;
    // Blocks from this size on are written straight to the file, buffered ones first.
    static constexpr std::size_t directWriteSize = 65536;

    explicit BufferedFileOutputStream(const std::filesystem::path& file);
    // The file at `relativePath` beneath the folder open as `directory`; failures name `file`,
    // its whole path.
    BufferedFileOutputStream(int directory, const std::string& relativePath,
                             const std::filesystem::path& file);
    virtual ~BufferedFileOutputStream();
    BufferedFileOutputStream(const BufferedFileOutputStream&) = delete;
    BufferedFileOutputStream& operator=(const BufferedFileOutputStream&) = delete;

    // Appends a block; failures are PlatformFailure naming the file.
    virtual void writeBytes(std::string_view block);
    void flush();
    // Flushes and closes; closing again does nothing.
    void close();
    bool isOpen() const { return fd_.get() >= 0; }
    // Bytes accepted so far, buffered ones included.
    std::int64_t written() const { return written_; }
    // Flushes, and tells the length of the file as the file system has it.
    std::int64_t sizeOnDisk();

private:
    void opened();
    void writeToFile(std::string_view data);

    std::filesystem::path file_;
    FileDescriptor fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::int64_t written_ = 0;
};

// The sink of one ZIP entry: refuses, with "A ZIP entry exceeds its declared size.", any
// block that would make the file longer than the size the archive declares for the entry,
// before anything of that block is written.
class LimitedOutputFileStream : public BufferedFileOutputStream {
public:
    LimitedOutputFileStream(const std::filesystem::path& file, std::int64_t declaredSize);
    LimitedOutputFileStream(int directory, const std::string& relativePath,
                            const std::filesystem::path& file, std::int64_t declaredSize);

    void writeBytes(std::string_view block) override;

private:
    std::int64_t declaredSize_;
};

}  // namespace quorvane
