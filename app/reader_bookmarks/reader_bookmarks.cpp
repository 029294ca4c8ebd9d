#include "reader_bookmarks/reader_bookmarks.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/background.h"
#include "common/failures.h"
#include "files/file_io.h"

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
// A keepsake's file is written at most once in this time; saves made meanwhile wait for it.
constexpr std::chrono::milliseconds writeInterval(1000);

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

// One object per keepsake directory for the whole process, made by `make` when none lives.
template <class T>
std::shared_ptr<T> perKeepsake(const std::filesystem::path& directory,
                               const std::function<std::shared_ptr<T>()>& make) {
    struct Registry {
        std::mutex mutex;
        std::map<std::filesystem::path, std::weak_ptr<T>> objects;
    };
    // Never destroyed: a call may still be running on its worker while the process exits.
    static Registry* registry = new Registry;

    std::filesystem::path key = std::filesystem::absolute(directory).lexically_normal();
    if (!key.has_filename()) key = key.parent_path();
    std::lock_guard guard(registry->mutex);
    std::erase_if(registry->objects, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<T>& slot = registry->objects[key];
    std::shared_ptr<T> object = slot.lock();
    if (!object) {
        object = make();
        slot = object;
    }
    return object;
}

// One lock per keepsake directory for the whole process: a store of a screen being left and
// the store of the screen that opened the same keepsake again must not rewrite the file, or
// its pending file, at the same time.
std::shared_ptr<std::mutex> keepsakeLock(const std::filesystem::path& directory) {
    return perKeepsake<std::mutex>(directory, [] { return std::make_shared<std::mutex>(); });
}

// What a save does to the working map: sets `value` under `key`, or removes it when `value`
// is null.
struct Change {
    std::string key;
    Json value;
};

// A keepsake's bookmarks, with the length of the compact JSON they are written as kept up to
// date as they change: a save is checked against the limits without writing them all out.
class Bookmarks {
public:
    // The file's object, or an empty one when there is no file yet. Anything else
    // (unreadable, not UTF-8, not JSON, not an object) fails, so the file is never
    // overwritten by a save that could not see what it held.
    static Bookmarks read(const std::filesystem::path& file) {
        struct stat info;
        if (::stat(file.c_str(), &info) != 0) {
            if (errno == ENOENT) return Bookmarks(Json::object());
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
        return Bookmarks(std::move(bookmarks));
    }

    // The value stored under `key`, or null.
    Json find(const std::string& key) const {
        auto stored = map_.find(key);
        return stored != map_.end() ? *stored : Json(nullptr);
    }

    // Makes the change, unless it would take the file past 10,000 bookmarks or 4 MiB; a
    // removal always goes through. Whether it was made. Fails, changing nothing, on text that
    // is not UTF-8.
    bool apply(const Change& change) {
        auto stored = map_.find(change.key);
        const bool present = stored != map_.end();
        std::size_t length = length_;
        std::size_t others = map_.size();
        if (present) {
            --others;
            length -= memberLength(change.key, *stored) + (others > 0 ? 1 : 0);
        }
        if (!change.value.is_null()) {
            if (!present && map_.size() >= maximumKeys) return false;
            length += memberLength(change.key, change.value) + (others > 0 ? 1 : 0);
            if (length > maximumFileSize) return false;
        }
        if (change.value.is_null()) {
            if (present) map_.erase(stored);
        } else if (present) {
            *stored = change.value;
        } else {
            map_[change.key] = change.value;
        }
        length_ = length;
        return true;
    }

    // Compact JSON with non-ASCII characters as they are, as the page's own JSON would be.
    std::string text() const { return map_.dump(); }

private:
    explicit Bookmarks(Json map) : map_(std::move(map)), length_(map_.dump().size()) {}

    // `"key":value`, as the compact text writes it.
    static std::size_t memberLength(const std::string& key, const Json& value) {
        return Json(key).dump().size() + 1 + value.dump().size();
    }

    Json map_;
    std::size_t length_;
};

// Makes `changes` in their order to the file as it is now, each unless it would pass the
// limits, and writes the file back when any was made. Blocking; the keepsake's locks are held
// from the reading to the completed write.
struct Saved {
    Bookmarks bookmarks;
    std::vector<bool> made;
};

Saved save(const std::filesystem::path& directory, const std::vector<Change>& changes) {
    std::shared_ptr<std::mutex> lock = keepsakeLock(directory);
    std::lock_guard guard(*lock);
    SaveLock saving(directory);
    const std::filesystem::path file = directory / bookmarkFileName;
    Saved saved{Bookmarks::read(file), {}};
    for (const Change& change : changes) {
        bool made = false;
        try {
            made = saved.bookmarks.apply(change);
        } catch (const nlohmann::json::exception&) {
        }
        saved.made.push_back(made);
    }
    if (std::find(saved.made.begin(), saved.made.end(), true) != saved.made.end()) {
        writeFileAtomically(file, directory / pendingFileName, saved.bookmarks.text());
    }
    return saved;
}

// A call the page made, once its arguments are checked: a load of the bookmark under `key`,
// or a save of `change`.
struct Request {
    bool isSave;
    Change change;
};

// The checked call, or nothing when the arguments are refused.
std::optional<Request> request(const std::string& document, const nlohmann::json& arguments) {
    if (!arguments.is_array() || arguments.size() < 2) return std::nullopt;
    const nlohmann::json& action = arguments[0];
    if (action != "load" && action != "save") return std::nullopt;
    if (!isBookmarkText(arguments[1])) return std::nullopt;
    Request call{action == "save", {}};
    call.change.key = Json::array({document, arguments[1].get_ref<const std::string&>()}).dump();
    if (!call.isSave) return call;

    if (arguments.size() != 3) return std::nullopt;
    const nlohmann::json& value = arguments[2];
    if (!value.is_null()) {
        if (!value.is_object()) return std::nullopt;
        auto pageId = value.find("pageId");
        if (pageId == value.end() || !isBookmarkText(*pageId)) return std::nullopt;
        call.change.value = Json::object();
        call.change.value["pageId"] = pageId->get<std::string>();
    }
    return call;
}

ReaderBookmarks::Result failed() {
    ReaderBookmarks::Result result = ReaderBookmarks::Result::object();
    result["ok"] = false;
    return result;
}

ReaderBookmarks::Result succeeded() {
    ReaderBookmarks::Result result = ReaderBookmarks::Result::object();
    result["ok"] = true;
    return result;
}

ReaderBookmarks::Result loaded(Json bookmark) {
    ReaderBookmarks::Result result = succeeded();
    result["bookmark"] = std::move(bookmark);
    return result;
}

}  // namespace

struct ReaderBookmarks::Caller {
    bool gone = false;
    // Its calls not yet taken by a reading or a write.
    std::size_t waiting = 0;
};

// One call of a store until it is answered: counted among the store's waiting calls until a
// reading or a write takes it, and answered only while the store is there.
class ReaderBookmarks::Call {
public:
    Call(std::shared_ptr<Caller> caller, Done done)
        : caller_(std::move(caller)), done_(std::move(done)) {
        ++caller_->waiting;
    }
    Call(Call&& other) noexcept
        : caller_(std::move(other.caller_)),
          done_(std::move(other.done_)),
          counted_(std::exchange(other.counted_, false)) {}
    Call& operator=(Call&&) = delete;
    ~Call() { taken(); }

    void taken() {
        if (counted_) --caller_->waiting;
        counted_ = false;
    }
    void answer(Result result) {
        taken();
        // Moved out first: the answer may end the store, and with it this call's list.
        Done done = std::move(done_);
        if (done && !caller_->gone) done(std::move(result));
    }
    bool madeBy(const Caller& caller) const { return caller_.get() == &caller; }
    // Lets go of what the callback holds, on the UI thread, once its store is gone.
    void forget() { done_ = nullptr; }

private:
    std::shared_ptr<Caller> caller_;
    Done done_;
    bool counted_ = true;
};

// Everything here runs on the UI loop; the readings and writes it starts get copies of what
// they need and hand their outcome back to it.
class ReaderBookmarks::File : public std::enable_shared_from_this<File> {
public:
    explicit File(std::filesystem::path directory)
        : directory_(std::move(directory)), application_(g_application_get_default()) {
        if (application_ == nullptr) return;
        g_object_ref(application_);
        exitHandler_ =
            g_signal_connect_swapped(application_, "shutdown", G_CALLBACK(runEnded), this);
    }
    ~File() {
        if (application_ == nullptr) return;
        g_signal_handler_disconnect(application_, exitHandler_);
        g_object_unref(application_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static std::shared_ptr<File> of(const std::filesystem::path& directory) {
        return perKeepsake<File>(directory,
                                 [&directory] { return std::make_shared<File>(directory); });
    }

    void load(std::string key, Call call) {
        if (!deferred_.empty() || (savesPending() && !known_)) {
            deferred_.emplace_back(Load{std::move(key), std::move(call)});
        } else if (savesPending()) {
            call.answer(loaded(known_->find(key)));
        } else {
            readers_.push_back(Load{std::move(key), std::move(call)});
            if (!busy_) startReading();
        }
    }

    void save(Change change, Call call) {
        accept(std::move(change), std::move(call));
        schedule();
    }

    // Writes the waiting saves as soon as no reading or write is under way.
    void flush() {
        if (batch_.empty() && deferred_.empty()) return;
        flushing_ = true;
        schedule();
    }

    void forget(const Caller& caller) {
        auto forgetCall = [&caller](Call& call) {
            if (call.madeBy(caller)) call.forget();
        };
        for (Save& waiting : batch_) forgetCall(waiting.call);
        for (Save& writing : writing_) forgetCall(writing.call);
        for (Load& waiting : readers_) forgetCall(waiting.call);
        for (Load& reading : reading_) forgetCall(reading.call);
        for (auto& call : deferred_) std::visit([&](auto& c) { forgetCall(c.call); }, call);
    }

private:
    struct Save {
        Change change;
        Call call;
    };
    struct Load {
        std::string key;
        Call call;
    };

    bool savesPending() const { return !batch_.empty() || !writing_.empty(); }

    // Puts the save with those waiting for the next write, unless what it would find is not
    // known yet or it is refused.
    void accept(Change change, Call call) {
        if (!deferred_.empty() || (busy_ && !known_)) {
            deferred_.emplace_back(Save{std::move(change), std::move(call)});
            return;
        }
        if (known_) {
            bool made = false;
            try {
                made = known_->apply(change);
            } catch (const nlohmann::json::exception&) {
            }
            if (!made) {
                call.answer(failed());
                return;
            }
        }
        batch_.push_back(Save{std::move(change), std::move(call)});
    }

    void schedule() {
        if (busy_ || batch_.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (exiting_ || flushing_ || !lastWrite_ || now - *lastWrite_ >= writeInterval) {
            startWriting();
        } else if (!timerSet_) {
            timerSet_ = true;
            auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(*lastWrite_ + writeInterval - now);
            // Whoever made the waiting saves keeps the file: its store, or the write of a store
            // that is gone.
            loop_.postAfter(wait, [weakFile = weak_from_this()] {
                if (std::shared_ptr<File> file = weakFile.lock()) {
                    file->timerSet_ = false;
                    file->schedule();
                }
            });
        }
    }

    void startReading() {
        busy_ = true;
        reading_ = std::exchange(readers_, {});
        for (Load& load : reading_) load.call.taken();
        auto outcome = std::make_shared<std::optional<Bookmarks>>();
        run(
            [outcome, file = directory_ / bookmarkFileName] {
                try {
                    outcome->emplace(Bookmarks::read(file));
                } catch (...) {
                }
            },
            [file = shared_from_this(), outcome] { file->readingDone(std::move(*outcome)); });
    }

    void readingDone(std::optional<Bookmarks> read) {
        std::vector<Load> loads = std::exchange(reading_, {});
        std::vector<Result> results;
        for (const Load& load : loads) {
            results.push_back(read ? loaded(read->find(load.key)) : failed());
        }
        finished(std::move(read));
        for (std::size_t i = 0; i < loads.size(); ++i) loads[i].call.answer(std::move(results[i]));
        resume();
    }

    // The waiting saves, now under way.
    std::vector<Change> takeBatch() {
        busy_ = true;
        flushing_ = false;
        lastWrite_ = std::chrono::steady_clock::now();
        writing_ = std::exchange(batch_, {});
        std::vector<Change> changes;
        for (Save& save : writing_) {
            save.call.taken();
            changes.push_back(save.change);
        }
        return changes;
    }

    void startWriting() {
        std::vector<Change> changes = takeBatch();
        auto outcome = std::make_shared<std::optional<Saved>>();
        run(
            [outcome, directory = directory_, changes = std::move(changes)] {
                try {
                    outcome->emplace(quorvane::save(directory, changes));
                } catch (...) {
                }
            },
            [file = shared_from_this(), outcome] { file->writingDone(std::move(*outcome)); });
    }

    // The application's run has ended, for good: its loop will not turn again, or only to
    // take what is already there, so every reading and write from now on is done here and
    // now, the waiting saves first. None is under way, as each holds the application.
    static void runEnded(File* file) {
        file->exiting_ = true;
        file->schedule();
    }

    // Off the loop, with `done` back on it; once the run has ended, at once on this thread.
    void run(std::function<void()> work, std::function<void()> done) {
        if (!exiting_) {
            runOffLoop(std::move(work), std::move(done));
            return;
        }
        work();
        done();
    }

    void writingDone(std::optional<Saved> saved) {
        std::vector<Save> saves = std::exchange(writing_, {});
        std::vector<bool> made = saved ? std::move(saved->made) : std::vector<bool>();
        finished(saved ? std::optional<Bookmarks>(std::move(saved->bookmarks)) : std::nullopt);
        for (std::size_t i = 0; i < saves.size(); ++i) {
            saves[i].call.answer(i < made.size() && made[i] ? succeeded() : failed());
        }
        resume();
    }

    // A reading or write is over: what it found is the keepsake as it stands, with the saves
    // made meanwhile still to come; when it failed, that is unknown.
    void finished(std::optional<Bookmarks> bookmarks) {
        busy_ = false;
        known_ = std::move(bookmarks);
        if (!known_) return;
        for (const Save& waiting : batch_) {
            try {
                known_->apply(waiting.change);
            } catch (const nlohmann::json::exception&) {
            }
        }
    }

    // The calls that waited for the outcome, in their order, then the next reading or write:
    // the saves among them all go into that write.
    void resume() {
        std::deque<std::variant<Save, Load>> calls = std::exchange(deferred_, {});
        for (auto& call : calls) {
            if (auto* waiting = std::get_if<Save>(&call)) {
                accept(std::move(waiting->change), std::move(waiting->call));
            } else {
                Load& load = std::get<Load>(call);
                this->load(std::move(load.key), std::move(load.call));
            }
        }
        if (!busy_ && !readers_.empty()) startReading();
        schedule();
    }

    const std::filesystem::path directory_;
    const LoopPoster loop_;
    // The application whose end writes the waiting saves, when there is one.
    GApplication* const application_;
    gulong exitHandler_ = 0;
    // The keepsake as this process's saves leave it, waiting ones included, while that is
    // known: after a reading or a write that succeeded.
    std::optional<Bookmarks> known_;
    std::vector<Save> batch_;    // for the next write
    std::vector<Save> writing_;  // in the write under way
    std::vector<Load> readers_;  // for the next reading
    std::vector<Load> reading_;  // of the reading under way
    // Calls that came while a reading or write was under way and what they would find was not
    // known; the next outcome tells.
    std::deque<std::variant<Save, Load>> deferred_;
    bool busy_ = false;
    bool flushing_ = false;
    bool exiting_ = false;
    bool timerSet_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastWrite_;
};

ReaderBookmarks::ReaderBookmarks(std::filesystem::path directory, std::string document)
    : directory_(std::move(directory)),
      document_(std::move(document)),
      caller_(std::make_shared<Caller>()),
      file_(File::of(directory_)) {}

ReaderBookmarks::~ReaderBookmarks() {
    caller_->gone = true;
    // What the callers' callbacks hold is released now, on the UI thread.
    file_->forget(*caller_);
    file_->flush();
}

void ReaderBookmarks::handle(nlohmann::json arguments, Done done) {
    std::optional<Request> call = request(document_, arguments);
    if (!call || caller_->waiting >= maximumWaitingCalls) {
        done(failed());
        return;
    }
    Call pending(caller_, std::move(done));
    if (call->isSave) {
        file_->save(std::move(call->change), std::move(pending));
    } else {
        file_->load(std::move(call->change.key), std::move(pending));
    }
}

ReaderBookmarks::Result ReaderBookmarks::handle(const std::filesystem::path& directory,
                                                const std::string& document,
                                                const nlohmann::json& arguments) {
    try {
        std::optional<Request> call = request(document, arguments);
        if (!call) return failed();
        if (call->isSave) {
            return save(directory, {call->change}).made.front() ? succeeded() : failed();
        }
        std::shared_ptr<std::mutex> lock = keepsakeLock(directory);
        std::lock_guard guard(*lock);
        return loaded(Bookmarks::read(directory / bookmarkFileName).find(call->change.key));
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
