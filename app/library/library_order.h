#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keepsake/keepsake_package.h"

namespace quorvane {

// Text as a search compares it: case folded, decomposed and without its accents, so that
// "CAFÉ", "café" and "cafe" are the same.
std::string foldedForSearch(std::string_view text);

// What a search looks in for one keepsake: its title and its documents' names, folded, one a
// line.
std::string searchableText(const KeepsakePackage& package);

// What the user typed in the search field, as the words it looks for.
class LibrarySearch {
public:
    explicit LibrarySearch(std::string_view typed = {});

    // No word typed: every keepsake matches.
    bool empty() const { return words_.empty(); }
    // Whether `searchable` (a searchableText) contains every word, each anywhere.
    bool matches(std::string_view searchable) const;

private:
    std::vector<std::string> words_;
};

// The orders the library can be listed in.
enum class LibraryOrder {
    OnDisk,       // the library folder's listing order, new keepsakes last
    Title,        // by title in natural order: "Story 2" before "Story 10"
    NewestAdded,  // the latest added first
    Largest,      // the most bytes first
};

struct LibraryOrderChoice {
    LibraryOrder order;
    const char* key;    // as the state file and the menu's action keep it
    const char* label;  // as the menu shows it
};
// Every order, as the sort menu lists them.
const std::vector<LibraryOrderChoice>& libraryOrders();
std::optional<LibraryOrder> libraryOrderFromKey(std::string_view key);
const LibraryOrderChoice& libraryOrderChoice(LibraryOrder order);

// What the orders compare of a keepsake.
struct KeepsakeOrderKeys {
    std::string title;  // naturalOrderKey of the title
    std::int64_t added = 0;
    std::uint64_t size = 0;
};
// A key that sorts titles by the user's locale with the numbers in them by their value.
std::string naturalOrderKey(std::string_view title);
// Negative when `a` comes first in `order`, positive when `b` does, zero when the order does
// not tell them apart (then they keep the order on disk).
int compareKeepsakes(LibraryOrder order, const KeepsakeOrderKeys& a, const KeepsakeOrderKeys& b);

// The bytes of the regular files beneath `content`, links not followed; for keepsakes whose
// record does not tell. What cannot be read counts nothing.
std::uint64_t contentSize(const std::filesystem::path& content);

// What the Reader keeps between runs of its own choices, in `reader-state.ini` in its support
// directory.
struct ReaderState {
    LibraryOrder order = LibraryOrder::OnDisk;

    bool operator==(const ReaderState&) const = default;
};
std::filesystem::path readerStateFile(const std::filesystem::path& supportDirectory);
// The state kept in `file`; the defaults for what it lacks or cannot be read.
ReaderState readReaderState(const std::filesystem::path& file);
// Writes `state` to `file` whole or not at all, for this user alone; false when it could not.
bool writeReaderState(const std::filesystem::path& file, const ReaderState& state);

}  // namespace quorvane
