#include "main/find_matches.h"

namespace quorvane {

void FindMatches::searched() {
    searching_ = true;
    total_.reset();
    moves_ = 0;
}

void FindMatches::counted(unsigned matches) {
    if (searching_) total_ = matches;
}

void FindMatches::movedToNext() {
    if (searching_) ++moves_;
}

void FindMatches::movedToPrevious() {
    if (searching_) --moves_;
}

void FindMatches::cleared() {
    searching_ = false;
    total_.reset();
    moves_ = 0;
}

std::optional<unsigned> FindMatches::current() const {
    if (!total_ || *total_ == 0 || *total_ > mostCounted) return std::nullopt;
    const long total = *total_;
    // The first match is number 1; moves wrap round the ends either way.
    return static_cast<unsigned>(((moves_ % total) + total) % total + 1);
}

std::string FindMatches::text() const {
    if (!total_) return "";
    if (*total_ == 0) return "No matches";
    if (*total_ > mostCounted) return "More than " + std::to_string(mostCounted) + " matches";
    return std::to_string(*current()) + " of " + std::to_string(*total_);
}

}  // namespace quorvane
