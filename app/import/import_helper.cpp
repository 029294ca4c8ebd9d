#include "import/import_helper.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/failures.h"
#include "files/file_io.h"
#include "files/safe_relative_path.h"
#include "import/reported_failure.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The longest field a helper writes: a folder joined with a path, as a failure names it.
constexpr std::size_t longestField = 2 * pathLengthLimit;

// The longest frame the helper writes: "P", two numbers of up to 20 digits, a space and the
// newline.
constexpr std::size_t frameLimit = 43;

// A number as the helper writes it: decimal digits without a sign or a leading zero, within
// 64 bits.
std::optional<std::uint64_t> frameNumber(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<CopyProgress> parsedFrame(std::string_view frame) {
    if (frame.size() < 2 || frame.front() != 'P' || frame.back() != '\n') return std::nullopt;
    const std::string_view numbers = frame.substr(1, frame.size() - 2);
    const std::size_t space = numbers.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto written = frameNumber(numbers.substr(0, space));
    auto total = frameNumber(numbers.substr(space + 1));
    if (!written || !total) return std::nullopt;
    return CopyProgress{*written, *total};
}

// Splits what the helper writes into the progress frames ahead of its report, passed on as
// they come, and the report, passed on as it comes. It keeps no more than one frame, and passes
// on no more than `limit` bytes of report.
class HelperOutput {
public:
    HelperOutput(std::size_t limit, const ReportSink& report,
                 const std::function<void(CopyProgress)>& progress)
        : limit_(limit), report_(report), progress_(progress) {}

    // Takes the next bytes; false when they cannot be the helper's.
    bool take(std::string_view bytes) {
        while (!bytes.empty()) {
            if (inReport_ || (frame_.empty() && bytes.front() != 'P')) {
                inReport_ = true;
                if (bytes.size() > limit_ - reportSize_) return false;
                reportSize_ += bytes.size();
                return report_(bytes);
            }
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end == bytes.npos ? end : end + 1);
            if (frame_.size() + piece.size() > frameLimit) return false;
            frame_.append(piece);
            bytes.remove_prefix(piece.size());
            if (end == bytes.npos) return true;
            std::optional<CopyProgress> progress = parsedFrame(frame_);
            if (!progress) return false;
            if (progress_) progress_(*progress);
            frame_.clear();
        }
        return true;
    }

    // Whether the output did not end inside a frame.
    bool complete() const { return frame_.empty(); }

private:
    std::size_t limit_;
    const ReportSink& report_;
    const std::function<void(CopyProgress)>& progress_;
    std::string frame_;
    bool inReport_ = false;
    std::size_t reportSize_ = 0;
};

// What a helper says on its standard error: the first helperSaidLimit bytes, and how many
// more there were.
struct HelperSaid {
    std::string kept;
    std::uint64_t cut = 0;

    void take(std::string_view bytes) {
        const std::string_view room = bytes.substr(0, helperSaidLimit - kept.size());
        kept.append(room);
        cut += bytes.size() - room.size();
    }
};

// The most a pipe holds for a process without privileges (/proc/sys/fs/pipe-max-size).
constexpr std::size_t pipeMostHeld = 1048576;

// `text` with everything a terminal would act on or hide escaped, so that a log shows it as it
// is and does nothing else: C0 and C1 controls and DEL (\xNN), format characters such as the
// direction marks and the line separators (\u{NNNN}), bytes that are not UTF-8 (\xNN). A
// backslash is doubled, so that no text of the helper's reads as an escape.
std::string escapedForLog(std::string_view text) {
    std::string escaped;
    char code[16];
    while (!text.empty()) {
        const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c < 0x20 ||
            c == 0x7f) {
            g_snprintf(code, sizeof code, "\\x%02x", static_cast<guchar>(text.front()));
            escaped += code;
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = g_utf8_skip[static_cast<guchar>(text.front())];
        switch (g_unichar_type(c)) {
            case G_UNICODE_CONTROL:
            case G_UNICODE_FORMAT:
            case G_UNICODE_LINE_SEPARATOR:
            case G_UNICODE_PARAGRAPH_SEPARATOR:
                g_snprintf(code, sizeof code, "\\u{%04x}", c);
                escaped += code;
                break;
            default:
                escaped += c == '\\' ? "\\\\" : text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return escaped;
}

fs::path helperPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) throw PlatformFailure::fileSystem("find", "/proc/self/exe", error);
    const fs::path besideSelf = self.parent_path() / importHelperName;
    const fs::path installed =
        (self.parent_path() / QUORVANE_PRIVATE_DIR_FROM_PROGRAM / importHelperName)
            .lexically_normal();
    for (const fs::path& candidate : {besideSelf, installed}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw PlatformFailure::fromErrno("find the import helper", installed, ENOENT);
}

// Said once per run: the import still runs apart from the Reader, with less around it.
void noteReducedConfinement(const Confinement& confinement) {
    static std::once_flag noted;
    std::call_once(noted, [&] {
        const char* missing = confinement.landlockAbi > 0 ? "seccomp filters"
                              : confinement.seccomp       ? "Landlock"
                                                          : "Landlock and seccomp filters";
        std::cerr << "Note: this kernel offers no " << missing
                  << "; downloads are still checked in a separate process, with less "
                     "confinement.\n";
    });
}

}  // namespace

void ImportStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (helper_) g_subprocess_force_exit(helper_);
}

bool ImportStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// GSubprocess keeps the helper's number until it has reaped it, and sends its signals on the
// thread that reaps, after the reaping is told: a stop never reaches a process that took the
// number since.
void ImportStop::helperStarted(GSubprocess* helper) {
    std::lock_guard lock(mutex_);
    helper_ = G_SUBPROCESS(g_object_ref(helper));
    if (stopped_) g_subprocess_force_exit(helper_);
}

void ImportStop::helperEnded() {
    std::lock_guard lock(mutex_);
    g_clear_object(&helper_);
}

FormatFailure helperDied() { return FormatFailure(FailureCode{"helper-died", {}}); }

namespace {

// A main context of the calling thread's own, its default while this lives: what the helper's
// pipes and its end bring is dispatched here, on the thread that reads the report, whether or
// not a loop runs elsewhere.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    GMainContext* get() const { return context_; }
    // Waits for the next thing that comes, and dispatches it.
    void awaitNext() const { g_main_context_iteration(context_, TRUE); }

private:
    GMainContext* context_;
};

// One of the helper's pipes, read into `take` whenever it holds something, on `context`.
class HelperPipe {
public:
    using Take = std::function<void(std::string_view bytes)>;

    // A missing `stream` is a pipe already done with.
    HelperPipe(GInputStream* stream, const OwnContext& context, std::span<char> buffer, Take take)
        : stream_(stream ? G_POLLABLE_INPUT_STREAM(stream) : nullptr),
          buffer_(buffer),
          take_(std::move(take)) {
        if (!stream_) return;
        source_ = g_pollable_input_stream_create_source(stream_, nullptr);
        g_source_set_callback(source_, G_SOURCE_FUNC(readWhenReady), this, nullptr);
        g_source_attach(source_, context.get());
    }
    ~HelperPipe() { close(); }
    HelperPipe(const HelperPipe&) = delete;
    HelperPipe& operator=(const HelperPipe&) = delete;

    bool open() const { return stream_ != nullptr; }

    // Reads what the pipe holds, if anything; false once it has nothing more to give: it ended
    // or failed, or it holds nothing now and `wait` is false.
    bool read(bool wait) {
        if (!stream_) return false;
        GError* error = nullptr;
        const gssize got = g_pollable_input_stream_read_nonblocking(
            stream_, buffer_.data(), buffer_.size(), nullptr, &error);
        const bool more =
            got > 0 || (wait && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
        g_clear_error(&error);
        if (got > 0) take_(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
        if (!more) close();
        return more;
    }

    void close() {
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
        stream_ = nullptr;
    }

private:
    static gboolean readWhenReady(GObject*, gpointer pipe) {
        return static_cast<HelperPipe*>(pipe)->read(true) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    GPollableInputStream* stream_;
    GSource* source_ = nullptr;
    std::span<char> buffer_;
    Take take_;
};

// The helper's process, held by a descriptor of its own (a pidfd) from the moment its report is
// awaited: a signal sent through it never reaches a process that took the helper's number since.
// The helper cannot have ended by then: its first milliseconds go to loading its libraries.
class HelperProcess {
public:
    explicit HelperProcess(GSubprocess* helper) {
        const gchar* id = g_subprocess_get_identifier(helper);
        const std::string_view number = id ? id : "";
        pid_t pid = 0;
        if (std::from_chars(number.data(), number.data() + number.size(), pid).ptr ==
                number.data() + number.size() &&
            pid > 0) {
            // By number: the C library's header of Debian 12 declares it for C alone.
            pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        }
    }

    // What the kernel told of a helper asked to stop.
    enum class Still {
        stopped,  // every thread of it stopped, and stays so until it is killed
        ended,    // it ended on its own, and its end tells how
        untold,   // the kernel could not say
    };
    // Stops the helper and waits until no thread of it runs: a stop takes effect only between
    // the calls a thread makes, so once the kernel says the helper stopped, nothing it began
    // is still under way.
    Still stop() const {
        if (pidfd_.get() < 0) return Still::untold;
        if (signal(SIGSTOP) != 0) {
            return errno == ESRCH ? Still::ended : Still::untold;
        }
        siginfo_t told{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &told,
                        WEXITED | WSTOPPED | WNOWAIT) != 0) {
            // Not a child any more: GLib has reaped it.
            if (errno == ECHILD) return Still::ended;
            if (errno != EINTR) return Still::untold;
        }
        switch (told.si_code) {
            case CLD_STOPPED:
                return Still::stopped;
            case CLD_EXITED:
            case CLD_KILLED:
            case CLD_DUMPED:
                return Still::ended;
            default:
                return Still::untold;
        }
    }

    void kill() const { signal(SIGKILL); }

private:
    long signal(int number) const {
        return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0);
    }

    FileDescriptor pidfd_;
};

}  // namespace

HelperEnd readHelperReport(GSubprocess* helper, std::size_t limit, const ReportSink& report,
                           const ImportControl& control, const std::function<void()>& onceStill) {
    HelperOutput output(limit, report, control.progress);
    HelperSaid said;
    bool refused = false;
    bool ended = false;
    // Whether the helper, its report whole, was killed by the Reader.
    bool endedByReader = false;
    std::exception_ptr failure;
    std::size_t saidAfterEnd = 0;
    // As much as the helper's report pipe holds: a report of thousands of files is read in a
    // turn or two of the loop.
    const auto bytes = std::make_unique_for_overwrite<char[]>(pipeMostHeld);
    const std::span<char> buffer(bytes.get(), pipeMostHeld);

    // Not g_subprocess_communicate, which keeps all the output, however much, and waits for
    // the pipes to close, which a process the helper left behind may never do: the pipes are
    // read here as they fill, and the helper's end is told here beside them. GLib's own thread
    // reaps the helper, so nothing needs a loop of the application's.
    const OwnContext context;
    const HelperProcess process(helper);
    g_subprocess_wait_async(
        helper, nullptr,
        +[](GObject* process, GAsyncResult* result, gpointer ended) {
            g_subprocess_wait_finish(G_SUBPROCESS(process), result, nullptr);
            *static_cast<bool*>(ended) = true;
        },
        &ended);
    // Both pipes are watched at once: a helper that fills one never waits on the other.
    HelperPipe reportPipe(
        g_subprocess_get_stdout_pipe(helper), context, buffer,
        [&](std::string_view bytes) { refused = refused || !output.take(bytes); });
    HelperPipe saidPipe(g_subprocess_get_stderr_pipe(helper), context, buffer,
                        [&](std::string_view bytes) {
                            said.take(bytes);
                            if (ended) saidAfterEnd += bytes.size();
                        });
    auto reading = [&] { return (reportPipe.open() || saidPipe.open()) && !refused; };
    try {
        while (reading() && !ended) context.awaitNext();
        if (!ended && !refused) {
            // Both pipes closed on a report not refused: the helper waits to be ended. Once it
            // can change nothing, it is killed, and what it reported is looked at while it ends.
            switch (process.stop()) {
                case HelperProcess::Still::stopped:
                    process.kill();
                    endedByReader = true;
                    break;
                case HelperProcess::Still::ended:
                    break;
                case HelperProcess::Still::untold:
                    g_subprocess_force_exit(helper);
                    while (!ended) context.awaitNext();
                    endedByReader = true;
            }
            if (onceStill) onceStill();
        }
        // Once the helper has ended, what is left in the pipes is read without waiting: a
        // process it left behind may hold them open for ever.
        while (reading()) {
            reportPipe.read(false);
            saidPipe.read(false);
            // No more than a pipe holds: a process it left behind may write for ever.
            if (saidAfterEnd >= pipeMostHeld) saidPipe.close();
        }
    } catch (...) {
        // Thrown on by the caller once the helper is gone.
        failure = std::current_exception();
        refused = true;
    }
    reportPipe.close();
    saidPipe.close();
    if (refused) g_subprocess_force_exit(helper);
    while (!ended) context.awaitNext();
    std::cerr << helperLog(said.kept, said.cut) << std::flush;
    if (failure) std::rethrow_exception(failure);
    if (refused || !output.complete()) return HelperEnd::refused;
    return endedByReader || g_subprocess_get_successful(helper) ? HelperEnd::succeeded
                                                                : HelperEnd::failed;
}

std::string helperLog(std::string_view said, std::uint64_t cut) {
    const std::string mark = std::string(importHelperName) + ": ";
    std::string log;
    while (!said.empty()) {
        const std::size_t end = said.find('\n');
        log += mark + escapedForLog(said.substr(0, end)) + '\n';
        said.remove_prefix(end == std::string_view::npos ? said.size() : end + 1);
    }
    if (cut > 0) log += mark + "(" + std::to_string(cut) + " more bytes left out)\n";
    return log;
}

namespace {

// The threads that walk a content folder for trustworthyChecks: every import waits for that
// walk, and eight take it from 7 ms to under 3 ms for 5,000 freshly written files.
unsigned checkThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// A path a helper may report: relative, safe and already in the form the import gives it.
bool isVettedPath(std::string_view path) {
    try {
        return !path.empty() && safeRelativePath(path) == path;
    } catch (const FormatFailure&) {
        return false;
    }
}

}  // namespace

namespace {

// trustworthyDocuments, with the paths of the files `placed` (a set, or a map by path).
template <typename Paths>
bool documentsAmong(const std::vector<std::string>& documents, const Paths& placed) {
    for (const std::string& document : documents) {
        if (!isVettedPath(document) || !placed.contains(document) ||
            !g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
            return false;
        }
    }
    return !documents.empty();
}

}  // namespace

bool trustworthyDocuments(const std::vector<std::string>& documents, const ContentChecks& files) {
    std::unordered_set<std::string_view> placed;
    placed.reserve(files.size());
    for (const FileCheck& file : files) placed.insert(file.path);
    return documentsAmong(documents, placed);
}

namespace {

// Whether the regular files in `content` are those of `reported`, each of its size.
bool placedAsReported(const ReportedFiles& reported, const fs::path& content) {
    FileDescriptor folder(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    // One walk, never through a symbolic link, and one look at each file: every regular file
    // there must be a listed one of the listed size, and as many as are listed means all of
    // them. It ends at the first file that is not, and holds a few folders open whatever the
    // download's depth.
    std::atomic<std::size_t> listed = 0;
    const bool trusted =
        walkBeneathOnThreads(folder.get(), checkThreads(), [&](const WalkedEntry& entry) {
            if (entry.error != 0) return false;
            if (entry.kind != WalkedEntry::Kind::File) return true;
            const FileCheck* file = reported.find(entry.path);
            if (file == nullptr || file->size != entry.size) return false;
            listed.fetch_add(1, std::memory_order_relaxed);
            return true;
        });
    return trusted && listed.load() == reported.size();
}

}  // namespace

bool trustworthyChecks(const ContentChecks& files, const fs::path& content) {
    const std::optional<ReportedFiles> reported = ReportedFiles::of(files);
    return reported && placedAsReported(*reported, content);
}

ReportedFiles::ReportedFiles(const ContentChecks& files)
    : files_(&files), slots_(std::bit_ceil(2 * files.size() + 1)) {}

std::optional<ReportedFiles> ReportedFiles::of(const ContentChecks& files) {
    if (files.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
    ReportedFiles table(files);
    const std::size_t mask = table.slots_.size() - 1;
    for (std::size_t place = 0; place < files.size(); ++place) {
        const std::string& path = files[place].path;
        if (!isVettedPath(path)) return std::nullopt;
        const std::size_t hash = std::hash<std::string_view>{}(path);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            std::uint32_t& slot = table.slots_[at];
            if (slot == 0) {
                slot = static_cast<std::uint32_t>(place + 1);
                break;
            }
            if (files[slot - 1].path == path) return std::nullopt;  // listed twice
        }
    }
    return table;
}

const FileCheck* ReportedFiles::find(std::string_view path) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(path);
    // At most half the slots are taken: a free one ends every search.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) return nullptr;
        const FileCheck& file = (*files_)[slot - 1];
        if (file.path == path) return &file;
    }
}

namespace {

// The most files a download can place: the entries of its ZIP, or the separate files picked.
// A document is one of them.
std::size_t mostFiles(const HelperWork& work) {
    return std::max(static_cast<std::size_t>(entryCountLimit), work.pickedPaths.size());
}

// The most parameters a failure's code takes (reported_failure.cpp).
constexpr std::size_t mostFailureParameters = 3;

}  // namespace

CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const fs::path& contentDirectory) {
    return extractAndCheckInHelper(pickedPaths, contentDirectory, ImportControl{});
}

CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const fs::path& contentDirectory,
                                       const ImportControl& control,
                                       const WhileFilesAreSought& meanwhile) {
    if (control.stop && control.stop->stopped()) throw ImportStopped();
    const std::string helperProgram = helperPath().string();
    // The helper ends with the thread that starts it, this one, which waits for its report and
    // so ends only with the process.
    const std::string starter = std::to_string(::getpid());
    std::vector<const char*> argv{helperProgram.c_str(), starter.c_str(), contentDirectory.c_str()};
    for (const std::string& picked : pickedPaths) argv.push_back(picked.c_str());
    argv.push_back(nullptr);

    // Only its standard streams reach the helper, and only through the Reader: its standard
    // input is a pipe that carries nothing, whose end tells a helper that waits after its report
    // to end; it closes every other descriptor before anything else (beginImportHelper), and
    // what it writes on its standard error is logged escaped, never passed straight to a
    // terminal. Neither a child setup nor descriptors closed by GLib: without them GLib starts
    // the helper with posix_spawn, which copies nothing of the Reader's memory, where a fork
    // takes milliseconds for every hundred MiB the Reader holds.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
        G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_INHERIT_FDS));
    GError* error = nullptr;
    const std::unique_ptr<GSubprocess, decltype(&g_object_unref)> helper(
        g_subprocess_launcher_spawnv(launcher, argv.data(), &error), g_object_unref);
    g_object_unref(launcher);
    if (!helper) {
        std::string message = error->message;
        g_error_free(error);
        throw PlatformFailure("Cannot start the import helper \"" + helperProgram +
                              "\": " + message);
    }
    const HelperWork work{pickedPaths, contentDirectory};
    if (!control.stop) return contentFromHelper(helper.get(), work, control, meanwhile);
    control.stop->helperStarted(helper.get());
    try {
        CheckedContent content = contentFromHelper(helper.get(), work, control, meanwhile);
        control.stop->helperEnded();
        return content;
    } catch (...) {
        control.stop->helperEnded();
        throw;
    }
}

CheckedContent contentFromHelper(GSubprocess* helper, const HelperWork& work,
                                 const ImportControl& control,
                                 const WhileFilesAreSought& meanwhile) {
    HelperReport report(work);
    // The files are sought as soon as the helper can change nothing, while it ends; what that
    // finds counts only once the helper's end is known.
    std::optional<CheckedContent> found;
    std::exception_ptr failure;
    auto seekFiles = [&] {
        try {
            found = std::move(report).content(meanwhile);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const HelperEnd end = readHelperReport(
        helper, reportLimit, [&report](std::string_view bytes) { return report.take(bytes); },
        control, seekFiles);
    // Whatever the helper said before it was killed, the user asked for nothing more.
    if (control.stop && control.stop->stopped()) throw ImportStopped();
    if (end != HelperEnd::succeeded) throw helperDied();
    if (failure) std::rethrow_exception(failure);
    return found ? std::move(*found) : std::move(report).content(meanwhile);
}

HelperReport::HelperReport(HelperWork work) : work_(std::move(work)) {}

bool HelperReport::take(std::string_view bytes) {
    while (!refused_ && !bytes.empty()) {
        const std::size_t cap =
            next_ == Field::document || next_ == Field::path ? pathLengthLimit : longestField;
        const std::size_t end = bytes.find(reportFieldEnd);
        std::string_view piece = bytes.substr(0, end);
        if (piece.size() > cap - field_.size()) {
            refused_ = true;
        } else if (end == std::string_view::npos) {
            field_.append(piece);
            break;
        } else {
            // A field that arrived in one piece is read where it lies.
            if (!field_.empty()) piece = field_.append(piece);
            refused_ = !takeField(piece);
            field_.clear();
            bytes.remove_prefix(end + 1);
        }
    }
    return !refused_;
}

bool HelperReport::takeField(std::string_view field) {
    switch (next_) {
        case Field::landlock:
            std::from_chars(field.data(), field.data() + field.size(), confinement_.landlockAbi);
            next_ = Field::seccomp;
            return true;
        case Field::seccomp:
            confinement_.seccomp = field == "1";
            next_ = Field::path;
            return true;
        case Field::path:
            if (field.empty()) {
                // The files are all named: vetted now, while the helper checks the documents.
                // The table points into them, and they stay where they are from now on.
                reported_ = ReportedFiles::of(content_.files);
                next_ = Field::kind;
                return reported_.has_value();
            }
            if (content_.files.size() == mostFiles(work_)) return false;
            content_.files.push_back({std::string(field), 0, 0});
            next_ = Field::size;
            return true;
        case Field::size: {
            const std::optional<std::uint64_t> size = frameNumber(field);
            if (!size) return false;
            content_.files.back().size = *size;
            next_ = Field::crc32;
            return true;
        }
        case Field::crc32: {
            const std::optional<std::uint64_t> crc = frameNumber(field);
            if (!crc || *crc > 0xffffffffu) return false;
            content_.files.back().crc32 = static_cast<std::uint32_t>(*crc);
            next_ = Field::path;
            return true;
        }
        case Field::kind:
            next_ = field == "documents" ? Field::count : Field::failure;
            return field == "documents" || field == "failure";
        case Field::count: {
            const std::optional<std::uint64_t> count = frameNumber(field);
            if (!count || *count > mostFiles(work_)) return false;
            documentsLeft_ = *count;
            content_.documents.reserve(documentsLeft_);
            next_ = documentsLeft_ > 0 ? Field::document : Field::end;
            return true;
        }
        case Field::document:
            content_.documents.emplace_back(field);
            next_ = --documentsLeft_ > 0 ? Field::document : Field::end;
            return true;
        case Field::end:
            return false;
        case Field::failure:
            if (failure_.size() == 1 + mostFailureParameters) return false;
            failure_.emplace_back(field);
            return true;
    }
    return false;
}

void HelperReport::vet(const WhileFilesAreSought& meanwhile) {
    if (!documentsAmong(content_.documents, *reported_)) reported_.reset();
    if (!reported_ || !meanwhile) return;
    try {
        written_ = std::async(std::launch::async, [this, meanwhile] { meanwhile(content_); });
    } catch (const std::system_error&) {
        // No thread to spare: it runs after the walk (foundAsReported).
    }
}

bool HelperReport::foundAsReported(const WhileFilesAreSought& meanwhile) {
    std::exception_ptr walkFailure;
    bool found = false;
    try {
        found = placedAsReported(*reported_, work_.contentDirectory);
    } catch (...) {
        walkFailure = std::current_exception();
    }
    // What runs meanwhile is awaited whatever the walk found: it uses the report.
    std::exception_ptr writeFailure;
    try {
        if (written_.valid()) {
            written_.get();
        } else if (found && meanwhile) {
            meanwhile(content_);
        }
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (walkFailure) std::rethrow_exception(walkFailure);
    if (!found) return false;
    if (writeFailure) std::rethrow_exception(writeFailure);
    return true;
}

CheckedContent HelperReport::content(const WhileFilesAreSought& meanwhile) && {
    const FormatFailure died = helperDied();
    // A report that stopped inside a field, or before its kind, is not the helper's.
    if (refused_ || !field_.empty() || next_ <= Field::kind) throw died;
    if (!confinement_.complete()) noteReducedConfinement(confinement_);

    // Every document read; the report vetted before the content folder is walked.
    if (next_ == Field::end) {
        vet(meanwhile);
        if (reported_ && foundAsReported(meanwhile)) return std::move(content_);
        throw died;
    }
    if (next_ == Field::failure && !failure_.empty()) {
        FailureCode code{failure_.front(), {failure_.begin() + 1, failure_.end()}};
        if (std::exception_ptr failure = reportedFailure(code, work_)) {
            std::rethrow_exception(failure);
        }
    }
    throw died;
}

}  // namespace quorvane
