#include "files/safe_relative_path.h"

#include "common/failures.h"
#include "common/refusals.h"

namespace quorvane {

std::string safeRelativePath(std::string_view path) {
    static const FormatFailure unsafe = refusal(ImportRefusal::UnsafePath);
    // Characters sought one at a time and separators compared in place: find_first_of looks
    // each byte up in its set, which made checking 40,000 long paths take a second.
    if (path.starts_with('/') || path.starts_with('\\') || path.find(':') != path.npos ||
        path.find('\0') != path.npos) {
        throw unsafe;
    }
    std::string result;
    result.reserve(path.size());
    std::size_t start = 0;
    for (std::size_t end = 0; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/' && path[end] != '\\') continue;
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") throw unsafe;
        if (!segment.empty()) {
            if (!result.empty()) result.push_back('/');
            result.append(segment);
        }
        start = end + 1;
    }
    return result;
}

}  // namespace quorvane
