#pragma once

#include <optional>
#include <string>

namespace quorvane {

// Where a search of the page stands: how many matches the page has, and which of them is the
// current one. The engine counts the matches but does not say which one it moved to, so the
// current one is counted here as the search goes to the next and the previous match, wrapping
// at the ends as the engine does. A move made before the count has come back still counts.
class FindMatches {
public:
    // The most matches the engine highlights and counts; past that it says only that there are
    // more.
    static constexpr unsigned mostCounted = 1000;

    // A new search, which the engine starts at the page's first match.
    void searched();
    // The engine's count for the latest search; a count past `mostCounted` means more than that.
    void counted(unsigned matches);
    void movedToNext();
    void movedToPrevious();
    // Nothing searched.
    void cleared();

    // What the find bar says: "3 of 12", "No matches", "More than 1000 matches", or nothing
    // while no search has been counted.
    std::string text() const;
    std::optional<unsigned> current() const;

private:
    bool searching_ = false;
    std::optional<unsigned> total_;
    // Next minus previous since the search started.
    long moves_ = 0;
};

}  // namespace quorvane
