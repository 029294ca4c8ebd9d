/*
 * Refuses a bad start or character first, then rebuilds the path segment by segment, so the result
 * has no backslash or trailing slash.
 */
#include "package_store/safe_relative_path.h"

#include "common/failures.h"
#include "package_store/import_failures.h"

namespace quorvane {

std::string safeRelativePath(std::string_view path) {
    static const FormatFailure unsafe = refusal(ImportRefusal::UnsafePath);
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before
    // it.
    if (path.starts_with('/') || path.starts_with('\\') ||
        path.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
        throw unsafe;
    }
    std::string result;
    result.reserve(path.size());
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") throw unsafe;
        // Empty segments are dropped: "a\b//c/" gives "a/b/c".
        if (!segment.empty()) {
            if (!result.empty()) result.push_back('/');
            result.append(segment);
        }
        start = end + 1;
    }
    return result;
}

}  // namespace quorvane
