#include "reader_bookmarks/reader_bookmarks.h"

#include <glib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/background.h"
#include "common/failures.h"
#include "package_store/file_io.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* bookmarkFileName = "reader-bookmarks.json";
constexpr const char* pendingFileName = "reader-bookmarks.json.pending";
constexpr const char* lockFileName = ".reader-bookmarks.lock";
constexpr std::size_t maximumTextLength = 256;
// What one keepsake's bookmarks may grow to; a save past either is refused, the file kept.
constexpr std::size_t maximumKeys = 10000;
constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;
// Calls of one page waiting their turn; more are refused at once.
constexpr std::size_t maximumWaitingCalls = 64;

// Length as the page's script counts it: UTF-16 code units, so a character outside the Basic
// Multilingual Plane (four UTF-8 bytes) counts two. Invalid UTF-8 is refused later, when the
// text is written as JSON.
std::size_t utf16Length(const std::string& text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xc0) != 0x80) ++units;
        if (byte >= 0xf0) ++units;
    }
    return units;
}

bool isBookmarkText(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    std::size_t length = utf16Length(value.get_ref<const std::string&>());
    return length >= 1 && length <= maximumTextLength;
}

// An advisory lock on the keepsake's lock file for as long as this object lives: other
// processes saving into the same keepsake (a second Reader, keepsake-tool) wait for it, so
// none writes its change over a reading that has gone stale. Loads need none: the file is
// only ever replaced whole.
class SaveLock {
public:
    explicit SaveLock(const std::filesystem::path& directory) : file_(open(directory)) {
        lockExclusively(file_, path(directory));
    }

private:
    static std::filesystem::path path(const std::filesystem::path& directory) {
        return directory / lockFileName;
    }
    static int open(const std::filesystem::path& directory) {
        int fd = ::open(path(directory).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw PlatformFailure::fromErrno("open", path(directory), errno);
        return fd;
    }

    FileDescriptor file_;
};

// One lock per keepsake directory for the whole process: a store of a screen being left and
// the store of the screen that opened the same keepsake again must not rewrite the file, or
// its pending file, at the same time.
std::shared_ptr<std::mutex> keepsakeLock(const std::filesystem::path& directory) {
    struct Registry {
        std::mutex mutex;
        std::map<std::filesystem::path, std::weak_ptr<std::mutex>> locks;
    };
    // Never destroyed: a call may still be running on its worker while the process exits.
    static Registry* registry = new Registry;

    std::filesystem::path key = std::filesystem::absolute(directory).lexically_normal();
    if (!key.has_filename()) key = key.parent_path();
    std::lock_guard guard(registry->mutex);
    std::erase_if(registry->locks, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<std::mutex>& slot = registry->locks[key];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// The working map: the file's object, or an empty one when there is no file yet. Anything
// else (unreadable, not UTF-8, not JSON, not an object) fails, so the file is never
// overwritten by a save that could not see what it held.
Json readBookmarks(const std::filesystem::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return Json::object();
        throw PlatformFailure::fromErrno("open", file, errno);
    }
    std::string text = readWholeFile(file);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw FormatFailure("The file \"" + file.string() + "\" is not valid UTF-8 text.");
    }
    Json bookmarks = Json::parse(text);
    if (!bookmarks.is_object()) {
        throw PlatformFailure("Unexpected contents in \"" + file.string() +
                              "\": expected a JSON object.");
    }
    return bookmarks;
}

ReaderBookmarks::Result failed() {
    ReaderBookmarks::Result result = ReaderBookmarks::Result::object();
    result["ok"] = false;
    return result;
}

}  // namespace

// The chain of calls of one store. Everything but the two names is touched only on the UI
// thread; the worker reads the names alone.
struct ReaderBookmarks::Queue {
    struct Call {
        nlohmann::json arguments;
        Done done;
    };

    const std::filesystem::path directory;
    const std::string document;
    std::deque<Call> waiting;
    bool running = false;
    bool storeGone = false;
};

ReaderBookmarks::ReaderBookmarks(std::filesystem::path directory, std::string document)
    : directory_(std::move(directory)),
      document_(std::move(document)),
      queue_(std::make_shared<Queue>(Queue{directory_, document_, {}, false, false})) {}

ReaderBookmarks::~ReaderBookmarks() {
    queue_->storeGone = true;
    // What the callers' callbacks hold is released now, on the UI thread.
    for (Queue::Call& call : queue_->waiting) call.done = nullptr;
}

void ReaderBookmarks::handle(nlohmann::json arguments, Done done) {
    if (queue_->waiting.size() >= maximumWaitingCalls) {
        done(failed());
        return;
    }
    queue_->waiting.push_back(Queue::Call{std::move(arguments), std::move(done)});
    if (!queue_->running) startNext(queue_);
}

void ReaderBookmarks::startNext(const std::shared_ptr<Queue>& queue) {
    if (queue->waiting.empty()) {
        queue->running = false;
        return;
    }
    queue->running = true;
    Queue::Call call = std::move(queue->waiting.front());
    queue->waiting.pop_front();
    auto result = std::make_shared<Result>();
    runOffLoop(
        [queue, result, arguments = std::move(call.arguments)] {
            *result = _handle(queue->directory, queue->document, arguments);
        },
        [queue, result, done = std::move(call.done)] {
            // The next call starts only now, so its reading sees this call's write, and its
            // result can only come after this one.
            bool deliver = !queue->storeGone && done;
            startNext(queue);
            if (deliver) done(std::move(*result));
        });
}

ReaderBookmarks::Result ReaderBookmarks::_handle(const std::filesystem::path& directory,
                                                 const std::string& document,
                                                 const nlohmann::json& arguments) {
    try {
        if (!arguments.is_array() || arguments.size() < 2) return failed();
        const nlohmann::json& action = arguments[0];
        if (action != "load" && action != "save") return failed();
        if (!isBookmarkText(arguments[1])) return failed();
        const std::string& bookId = arguments[1].get_ref<const std::string&>();

        std::shared_ptr<std::mutex> lock = keepsakeLock(directory);
        std::lock_guard guard(*lock);
        const std::filesystem::path file = directory / bookmarkFileName;
        std::optional<SaveLock> saving;
        if (action == "save") saving.emplace(directory);
        Json bookmarks = readBookmarks(file);
        // Compact JSON with non-ASCII characters as they are, as the page's own JSON would be.
        const std::string key = Json::array({document, bookId}).dump();

        if (action == "load") {
            Result result = Result::object();
            result["ok"] = true;
            auto stored = bookmarks.find(key);
            result["bookmark"] = stored != bookmarks.end() ? *stored : Json(nullptr);
            return result;
        }

        if (arguments.size() != 3) return failed();
        const nlohmann::json& value = arguments[2];
        if (value.is_null()) {
            bookmarks.erase(key);
        } else {
            if (!value.is_object()) return failed();
            auto pageId = value.find("pageId");
            if (pageId == value.end() || !isBookmarkText(*pageId)) return failed();
            Json bookmark = Json::object();
            bookmark["pageId"] = pageId->get<std::string>();
            if (!bookmarks.contains(key) && bookmarks.size() >= maximumKeys) return failed();
            bookmarks[key] = std::move(bookmark);
        }
        const std::string text = bookmarks.dump();
        if (text.size() > maximumFileSize && !value.is_null()) return failed();
        writeFileAtomically(file, directory / pendingFileName, text);

        Result result = Result::object();
        result["ok"] = true;
        return result;
    } catch (...) {
        return failed();
    }
}

void ReaderBookmarks::sweepInterruptedSave(const std::filesystem::path& directory,
                                           std::filesystem::file_time_type startedAt) {
    const std::filesystem::path pending = directory / pendingFileName;
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(pending, error);
    if (error || changed >= startedAt) return;
    // Held while the file goes, so that no save starts writing it meanwhile.
    FileDescriptor lock(
        ::open((directory / lockFileName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
    std::filesystem::remove(pending, error);
}

}  // namespace quorvane
