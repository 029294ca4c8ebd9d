// Any bytes as a relative path from outside. safeRelativePath either refuses them with its
// FormatFailure or returns a path that can be joined to a directory without leaving it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/failures.h"
#include "files/safe_relative_path.h"

namespace {

void require(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::fprintf(stderr, "safeRelativePath: %s (input of %zu bytes)\n", what, input.size());
    // Aborting is what makes the fuzzer report the input as a failure and keep it.
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string result;
    try {
        result = quorvane::safeRelativePath(input);
    } catch (const quorvane::FormatFailure& refused) {
        // Only a FormatFailure with this exact code counts as a refusal; an exception of another
        // type leaves the function and stops the fuzzer.
        require(refused.code() == quorvane::FailureCode{"unsafe-path", {}},
                "refused with another code", input);
        return 0;
    }

    require(!result.starts_with('/'), "result starts with /", input);
    require(result.find(':') == std::string::npos, "result holds ':'", input);
    require(result.find('\0') == std::string::npos, "result holds NUL", input);
    require(result.find('\\') == std::string::npos, "result holds a backslash", input);
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, and finds an empty segment. "a/b" ends with start at 4, past its size of 3. An
    // empty result has no segments to check.
    while (!result.empty() && start <= result.size()) {
        std::size_t end = result.find('/', start);
        if (end == std::string::npos) end = result.size();
        std::string_view segment = std::string_view(result).substr(start, end - start);
        require(!segment.empty(), "result has an empty segment", input);
        require(segment != "." && segment != "..", "result has a dot segment", input);
        start = end + 1;
    }

    std::string again;
    try {
        again = quorvane::safeRelativePath(result);
    } catch (const quorvane::FormatFailure&) {
        // Aborts, so the comparison below only sees a second result that was really returned.
        require(false, "its own result is refused", input);
    }
    // A path that was vetted once can be vetted again without changing which file it names.
    require(again == result, "not idempotent", input);
    return 0;
}
