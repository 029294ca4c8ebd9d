/*
 * Feeds scripted search events to a FindMatches object and compares its text after each one. A
 * table pairs every event, a function applied to the object, with the wording expected right after
 * it. One loop gives each case a fresh object and applies its events in order, so a position
 * carries over between events but not between cases.
 */
#include "main/find_matches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// What the find bar says after each event of a search, as the engine and the keys report them.
TEST(FindMatches, CountsTheCurrentMatchAsTheSearchMovesAndWrapsAtBothEnds) {
    using Event = std::function<void(FindMatches&)>;
    const Event search = [](FindMatches& m) { m.searched(); };
    const Event next = [](FindMatches& m) { m.movedToNext(); };
    const Event previous = [](FindMatches& m) { m.movedToPrevious(); };
    const Event clear = [](FindMatches& m) { m.cleared(); };
    // Captures the number by value, because the returned event runs long after this parameter is
    // gone.
    auto count = [](unsigned matches) {
        return Event([=](FindMatches& m) { m.counted(matches); });
    };
    // Moves made before a count are remembered, not lost: two forwards and three back leave the
    // search one step before the first match, which among four matches is the fourth. A later
    // count replaces an earlier one, so one case can try 1000, 1001 and the largest unsigned value
    // in turn.
    const struct {
        const char* what;
        std::vector<std::pair<Event, std::string>> events;
    } cases[] = {
        {"forwards round the end",
         {{search, ""},
          {count(3), "1 of 3"},
          {next, "2 of 3"},
          {next, "3 of 3"},
          {next, "1 of 3"},
          {next, "2 of 3"}}},
        {"backwards round the start",
         {{search, ""},
          {count(12), "1 of 12"},
          {previous, "12 of 12"},
          {previous, "11 of 12"},
          {next, "12 of 12"},
          {next, "1 of 12"}}},
        {"moves made before the count came back",
         {{search, ""},
          {next, ""},
          {next, ""},
          {previous, ""},
          {previous, ""},
          {previous, ""},
          {count(4), "4 of 4"}}},
        {"many turns round a single match",
         {{search, ""}, {count(1), "1 of 1"}, {next, "1 of 1"}, {previous, "1 of 1"}}},
        {"a new search starts again at the first",
         {{search, ""},
          {count(5), "1 of 5"},
          {next, "2 of 5"},
          {search, ""},
          {count(2), "1 of 2"}}},
        {"no matches", {{search, ""}, {count(0), "No matches"}, {next, "No matches"}}},
        {"more than the engine counts",
         {{search, ""},
          {count(FindMatches::mostCounted), "1 of 1000"},
          {count(FindMatches::mostCounted + 1), "More than 1000 matches"},
          {count(0xffffffffu), "More than 1000 matches"}}},
        {"a count for a search that was cleared",
         {{search, ""}, {clear, ""}, {count(3), ""}, {next, ""}}},
    };
    for (const auto& c : cases) {
        FindMatches matches;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            c.events[i].first(matches);
            EXPECT_EQ(matches.text(), c.events[i].second) << c.what << ", event " << i;
        }
    }
}

}  // namespace
}  // namespace quorvane
