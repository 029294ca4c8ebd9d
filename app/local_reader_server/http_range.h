#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

// What a request's Range header makes of a file of `length` bytes: the whole file (200),
// one range from `start` to `end` inclusive (206), or a refusal (416).
struct ByteRange {
    unsigned status;
    std::int64_t start;
    std::int64_t end;

    bool operator==(const ByteRange&) const = default;
};

// Only one range of the exact form "bytes=FIRST-LAST" with optional ASCII digits is served;
// anything else, and every Range on an empty file, is 416. Numbers of any length are read:
// an end beyond the file is cut to its last byte, a suffix longer than the file takes all of
// it, and only a start beyond the file is refused.
ByteRange byteRange(std::optional<std::string_view> header, std::int64_t length);

}  // namespace quorvane
