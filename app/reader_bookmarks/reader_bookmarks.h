#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quorvane {

// The bookmark store of one opened document, behind the page's `QuorvaneReaderBookmarks`
// bridge. Bookmarks of a whole keepsake live in `<directory>/reader-bookmarks.json`, one
// member per document and book id; nothing is kept in memory, every call reads the file again.
//
// Made and used on the UI thread. Calls run one after the other off the UI loop, strictly in
// the order they were made, each from its own reading of the file to its completed rewrite.
class ReaderBookmarks {
public:
    // {"ok":true} / {"ok":true,"bookmark":...} / {"ok":false}, members in that order.
    using Result = nlohmann::ordered_json;
    using Done = std::function<void(Result)>;

    ReaderBookmarks(std::filesystem::path directory, std::string document);
    // Calls already made still run to their end; their results are dropped.
    ~ReaderBookmarks();
    ReaderBookmarks(const ReaderBookmarks&) = delete;
    ReaderBookmarks& operator=(const ReaderBookmarks&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& document() const { return document_; }

    // One call of the page: `arguments` is the list it passed, ["load", bookId] or
    // ["save", bookId, value]. `done` gets the result on the calling thread's main context,
    // after the results of every earlier call; it must not throw. Never fails: every
    // failure is {"ok":false}. With 64 calls already waiting, a flood, the call is refused
    // at once, `done` called before this returns.
    void handle(nlohmann::json arguments, Done done);

    // One complete call, blocking: check, read, change, write. A save that would take the
    // file past 10,000 bookmarks or 4 MiB is refused and the file left as it was. Safe on any thread; calls on
    // the same keepsake directory, from any store of this process, never overlap, and a save
    // holds the keepsake's `.reader-bookmarks.lock` against other processes' saves.
    static Result _handle(const std::filesystem::path& directory, const std::string& document,
                          const nlohmann::json& arguments);

    // Deletes the pending file of a save that an interrupted run left in the keepsake
    // `directory`: one written before `startedAt` while no save of any process holds the lock.
    // Best effort, blocking.
    static void sweepInterruptedSave(const std::filesystem::path& directory,
                                     std::filesystem::file_time_type startedAt);

private:
    struct Queue;
    static void startNext(const std::shared_ptr<Queue>& queue);

    std::filesystem::path directory_;
    std::string document_;
    // Shared with the call in flight, so that the chain outlives the store.
    std::shared_ptr<Queue> queue_;
};

}  // namespace quorvane
