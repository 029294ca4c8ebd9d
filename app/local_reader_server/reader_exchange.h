#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// One request as the server's handler sees it. The views stay valid while it is handled.
struct ReaderRequest {
    std::string_view method;
    std::string_view target;
    // A header's lines joined with ", ", as HTTP combines a repeated field; absent when the
    // request has none.
    std::optional<std::string> host;
    std::optional<std::string> range;
};

// Owns an open file, so that every path closes it.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The answer to one request. The connection adds Content-Length after `headers` and sends
// the body only to a GET: the viewer page, or `contentLength` bytes of `file` from `offset`.
struct ReaderAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string_view, std::string>> headers;
    std::uint64_t contentLength = 0;
    std::string page;
    OpenFile file;
    std::int64_t offset = 0;
};

}  // namespace quorvane
