/*
 * Folds text for searching, compares keepsakes in a chosen order, adds up the bytes under a folder
 * and keeps the chosen order in an ini file. A search works only when both sides are folded alike:
 * searchableText does it for the keepsake and LibrarySearch for what was typed, after which
 * matches is a plain substring test. In the same way compareKeepsakes expects titles already
 * turned into keys by naturalOrderKey. The table in libraryOrders ties each order to its stored
 * key, and both reading and writing the state go through it.
 */
#include "library/library_order.h"

#include <glib.h>

#include <algorithm>
#include <system_error>

#include "library/library_texts.h"
#include "files/file_io.h"

namespace quorvane {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes outside A to Z stay as they are, whatever the locale, so multi-byte UTF-8 characters come
// through whole.
std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

constexpr const char* stateGroup = "library";

}  // namespace

std::string foldedForSearch(std::string_view text) {
    // Most titles and names are plain ASCII, and a library of thousands folds them all.
    if (isAscii(text)) return asciiLowerCase(text);
    gchar* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    gchar* decomposed = g_utf8_normalize(folded, -1, G_NORMALIZE_ALL);
    g_free(folded);
    // Normalizing gives null for text that is not valid UTF-8. Such text still gets its ASCII
    // letters lowered.
    if (decomposed == nullptr) return asciiLowerCase(text);
    std::string plain;
    for (const gchar* at = decomposed; *at != '\0'; at = g_utf8_next_char(at)) {
        // Decomposed "é" is "e" followed by a combining mark; dropping the mark leaves "e".
        if (!g_unichar_ismark(g_utf8_get_char(at))) {
            plain.append(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
        }
    }
    g_free(decomposed);
    return plain;
}

std::string searchableText(const KeepsakePackage& package) {
    std::string text = foldedForSearch(package.title());
    for (const std::string& document : package.documents()) {
        // Typed words never contain white space, so this separator keeps a word from matching
        // across the end of one name and the start of the next.
        text += '\n';
        text += foldedForSearch(documentName(document));
    }
    return text;
}

LibrarySearch::LibrarySearch(std::string_view typed) {
    const std::string folded = foldedForSearch(typed);
    std::string word;
    for (const gchar* at = folded.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
        const gchar* next = g_utf8_next_char(at);
        if (g_unichar_isspace(g_utf8_get_char(at))) {
            if (!word.empty()) words_.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
        } else {
            word.append(at, static_cast<std::size_t>(next - at));
        }
    }
    // The last word has no space after it to end it in the loop.
    if (!word.empty()) words_.push_back(std::move(word));
}

bool LibrarySearch::matches(std::string_view searchable) const {
    return std::all_of(words_.begin(), words_.end(), [searchable](const std::string& word) {
        return searchable.find(word) != std::string_view::npos;
    });
}

const std::vector<LibraryOrderChoice>& libraryOrders() {
    static const std::vector<LibraryOrderChoice> orders{
        {LibraryOrder::OnDisk, "disk", "Order on disk"},
        {LibraryOrder::Title, "title", "Title"},
        {LibraryOrder::NewestAdded, "newest", "Newest added first"},
        {LibraryOrder::Largest, "largest", "Largest first"},
    };
    return orders;
}

std::optional<LibraryOrder> libraryOrderFromKey(std::string_view key) {
    for (const LibraryOrderChoice& choice : libraryOrders()) {
        if (key == choice.key) return choice.order;
    }
    return std::nullopt;
}

// An order missing from the table gets the first entry, so OnDisk has to stay at the front.
const LibraryOrderChoice& libraryOrderChoice(LibraryOrder order) {
    for (const LibraryOrderChoice& choice : libraryOrders()) {
        if (choice.order == order) return choice;
    }
    return libraryOrders().front();
}

std::string naturalOrderKey(std::string_view title) {
    gchar* key = g_utf8_collate_key_for_filename(title.data(), static_cast<gssize>(title.size()));
    std::string text(key);
    g_free(key);
    return text;
}

int compareKeepsakes(LibraryOrder order, const KeepsakeOrderKeys& a, const KeepsakeOrderKeys& b) {
    // Compares rather than subtracts, since a 64-bit difference may not fit an int: 5 and 3 give
    // -1, 3 and 5 give 1.
    auto descending = [](auto first, auto second) { return first > second ? -1 : first < second; };
    switch (order) {
        case LibraryOrder::Title:
            return a.title.compare(b.title);
        case LibraryOrder::NewestAdded:
            return descending(a.added, b.added);
        case LibraryOrder::Largest:
            return descending(a.size, b.size);
        case LibraryOrder::OnDisk:
            break;
    }
    // Ties are left to the caller, whose sort must be stable to keep the order on disk.
    return 0;
}

std::uint64_t contentSize(const std::filesystem::path& content) {
    std::error_code error;
    std::uint64_t bytes = 0;
    std::filesystem::recursive_directory_iterator entries(
        content, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator();
         entries.increment(error)) {
        std::error_code ignored;
        // is_regular_file looks at a link's target, so links have to be ruled out separately.
        if (entries->is_regular_file(ignored) && !entries->is_symlink(ignored)) {
            const std::uintmax_t size = entries->file_size(ignored);
            // On failure file_size returns the largest possible value, which would wrap the sum.
            if (!ignored) bytes += size;
        }
    }
    return bytes;
}

std::filesystem::path readerStateFile(const std::filesystem::path& supportDirectory) {
    return supportDirectory / "reader-state.ini";
}

ReaderState readReaderState(const std::filesystem::path& file) {
    ReaderState state;
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* order = g_key_file_get_string(keys, stateGroup, "order", nullptr);
        // An unknown key leaves the default in place.
        if (order != nullptr) state.order = libraryOrderFromKey(order).value_or(state.order);
        g_free(order);
    }
    g_key_file_free(keys);
    return state;
}

bool writeReaderState(const std::filesystem::path& file, const ReaderState& state) {
    if (g_mkdir_with_parents(file.parent_path().c_str(), privateFolderMode) != 0) return false;
    // Starts from an empty key file, so a setting not set here is lost from the old file on each
    // write.
    GKeyFile* keys = g_key_file_new();
    g_key_file_set_string(keys, stateGroup, "order", libraryOrderChoice(state.order).key);
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys, &length, nullptr);
    g_key_file_free(keys);
    // A temporary file renamed over the old one once it is on disk, for this user alone.
    const gboolean written =
        g_file_set_contents_full(file.c_str(), data, static_cast<gssize>(length),
                                 static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                    G_FILE_SET_CONTENTS_DURABLE),
                                 privateFileMode, nullptr);
    g_free(data);
    return written;
}

}  // namespace quorvane
