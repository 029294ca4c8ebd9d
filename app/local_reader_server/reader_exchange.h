#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_io.h"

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

// The answer to one request. The connection adds Content-Length after `headers` and sends
// the body only to a GET: the viewer page, or `contentLength` bytes of `file` from `offset`.
struct ReaderAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string_view, std::string>> headers;
    std::uint64_t contentLength = 0;
    std::string page;
    FileDescriptor file;
    std::int64_t offset = 0;
};

}  // namespace quorvane
