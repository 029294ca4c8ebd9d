#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quorvane {

// The bookmark store of one opened document, behind the page's `QuorvaneReaderBookmarks`
// bridge. Bookmarks of a whole keepsake live in `<directory>/reader-bookmarks.json`, one
// member per document and book id.
//
// Made and used on the UI thread. A keepsake's file is written at most once a second, off the
// UI loop, whichever of its stores the saves come from: the first save after a quiet second
// is written at once, later ones wait and are folded, in the order they were made, into one
// write at the end of the second. A save is answered only after the write that holds it, so
// "ok" means on disk. Each write reads the file again and makes its saves' changes to what it
// holds then, so saves of other processes are kept.
//
// Loads read the file again, except while saves wait or are being written: they then answer
// at once with the keepsake as those saves leave it, the page's own last save included.
// Refused calls, and saves that would pass the limits, are answered at once.
//
// Saves still waiting when the default GApplication's run ends are written before it returns:
// nothing but a kill loses a save, and a kill only those not yet answered.
class ReaderBookmarks {
public:
    // {"ok":true} / {"ok":true,"bookmark":...} / {"ok":false}, members in that order.
    using Result = nlohmann::ordered_json;
    using Done = std::function<void(Result)>;

    ReaderBookmarks(std::filesystem::path directory, std::string document);
    // Saves already made are written at once, without waiting for the rest of the second;
    // the results of every call still waiting are dropped.
    ~ReaderBookmarks();
    ReaderBookmarks(const ReaderBookmarks&) = delete;
    ReaderBookmarks& operator=(const ReaderBookmarks&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& document() const { return document_; }

    // One call of the page: `arguments` is the list it passed, ["load", bookId] or
    // ["save", bookId, value]. `done` gets the result on the calling thread's main context,
    // possibly before this returns; it must not throw. Never fails: every failure is
    // {"ok":false}. With 64 calls of this store already waiting for a reading or a write, a
    // flood, the call is refused at once.
    void handle(nlohmann::json arguments, Done done);

    // One complete call, blocking: check, read, change, write. A save that would take the
    // file past 10,000 bookmarks or 4 MiB is refused and the file left as it was. Safe on any
    // thread; calls on the same keepsake directory, from any store of this process, never overlap,
    // and a save holds the keepsake's `.reader-bookmarks.lock` against other processes' saves.
    static Result handle(const std::filesystem::path& directory, const std::string& document,
                         const nlohmann::json& arguments);

    // Deletes the pending file of a save that an interrupted run left in the keepsake
    // `directory`: one written before `startedAt` while no save of any process holds the lock.
    // Best effort, blocking.
    static void sweepInterruptedSave(const std::filesystem::path& directory,
                                     std::filesystem::file_time_type startedAt);

private:
    // The keepsake's file with its waiting saves, shared by the keepsake's stores; what a
    // store shares with the calls it made, which may outlive it; and one such call.
    class File;
    struct Caller;
    class Call;

    std::filesystem::path directory_;
    std::string document_;
    std::shared_ptr<Caller> caller_;
    std::shared_ptr<File> file_;
};

}  // namespace quorvane
