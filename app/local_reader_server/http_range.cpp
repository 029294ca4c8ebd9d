#include "local_reader_server/http_range.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorvane {
namespace {

// True for empty text as well, which lets "5-" and "-5" through; byteRange refuses a lone dash
// itself.
bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of non-empty ASCII digits, however many: one too large for a signed 64-bit
// integer is still larger than any file, so it saturates rather than fails.
std::int64_t number(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() ? value : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

ByteRange byteRange(std::optional<std::string_view> header, std::int64_t length) {
    if (!header) return {200, 0, length - 1};
    const ByteRange refused{416, 0, -1};
    constexpr std::string_view unit = "bytes=";
    if (!header->starts_with(unit) || length == 0) return refused;
    std::string_view spec = header->substr(unit.size());
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return refused;
    std::string_view first = spec.substr(0, dash);
    std::string_view last = spec.substr(dash + 1);
    if (!allDigits(first) || !allDigits(last) || (first.empty() && last.empty())) return refused;

    std::int64_t start = 0;
    std::int64_t end = length - 1;
    if (!first.empty()) {
        start = number(first);
        if (!last.empty()) end = std::min(number(last), length - 1);
    } else {
        start = std::max<std::int64_t>(length - number(last), 0);
    }
    if (start >= length || end < start) return refused;
    return {206, start, end};
}

}  // namespace quorvane
