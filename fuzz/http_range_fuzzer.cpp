// A file length and any bytes as a Range header. byteRange must agree with a plain reading of
// the rule, worked out here with 128-bit numbers and a regular expression.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "local_reader_server/http_range.h"

namespace {

using quorvane::ByteRange;

constexpr std::int64_t maxInt64 = INT64_MAX;

// The value of ASCII digits; past 64 bits only its size matters, larger than any file.
__int128 valueOf(const std::string& digits) {
    constexpr __int128 beyondEveryFile = static_cast<__int128>(maxInt64) * 4;
    __int128 value = 0;
    for (char digit : digits) {
        value = value * 10 + (digit - '0');
        if (value > beyondEveryFile) return beyondEveryFile;
    }
    return value;
}

ByteRange expected(std::optional<std::string> header, std::int64_t length) {
    if (!header) return {200, 0, length - 1};
    const ByteRange refused{416, 0, -1};
    static const std::regex form("bytes=([0-9]*)-([0-9]*)");
    std::smatch match;
    if (!std::regex_match(*header, match, form) || length == 0) return refused;
    std::string first = match[1];
    std::string last = match[2];
    if (first.empty() && last.empty()) return refused;
    __int128 start = 0;
    __int128 end = length - 1;
    if (!first.empty()) {
        start = valueOf(first);
        if (!last.empty()) {
            end = valueOf(last);
            if (end > length - 1) end = length - 1;
        }
    } else {
        start = static_cast<__int128>(length) - valueOf(last);
        if (start < 0) start = 0;
    }
    if (start >= length || end < start) return refused;
    return {206, static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Byte 0 says whether there is a header, bytes 1 to 8 give the length, the rest the header.
    if (size < 9 || size > 9 + 200) return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data + 1, sizeof raw);
    // Small lengths half of the time, so that ranges inside the file are found.
    std::int64_t length = static_cast<std::int64_t>(
        (raw & 1) != 0 ? (raw >> 1) & 0xffff : raw & static_cast<std::uint64_t>(maxInt64));
    std::optional<std::string> header;
    if (data[0] & 1) header.emplace(reinterpret_cast<const char*>(data + 9), size - 9);

    ByteRange got = quorvane::byteRange(header, length);
    ByteRange want = expected(header, length);
    if (got != want) {
        std::fprintf(stderr, "byteRange: got %u %lld-%lld, expected %u %lld-%lld\n", got.status,
                     static_cast<long long>(got.start), static_cast<long long>(got.end),
                     want.status, static_cast<long long>(want.start),
                     static_cast<long long>(want.end));
        std::abort();
    }
    if (got.status == 206 && !(0 <= got.start && got.start <= got.end && got.end < length)) {
        std::fprintf(stderr, "byteRange: a range outside the file\n");
        std::abort();
    }
    return 0;
}
