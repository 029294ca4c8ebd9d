#include "package_store/import_helper.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>

#include "common/failures.h"
#include "package_store/file_io.h"
#include "package_store/import_failures.h"
#include "package_store/safe_relative_path.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The report is a list of fields, each ended by a NUL byte, which no path or message holds:
// the Landlock version, "1" or "0" for seccomp, the kind ("documents" or "failure"), then the
// number of documents, the documents and, for every file, its path, size and CRC-32 in
// decimal; or the failure's code and its parameters (import_failures.h). It holds no text for
// the user: the Reader writes that from the codes it knows.
constexpr char fieldEnd = '\0';

std::string report(const Confinement& confinement, std::string_view kind,
                   const std::vector<std::string>& items) {
    std::string text = std::to_string(confinement.landlockAbi);
    text.push_back(fieldEnd);
    text.append(confinement.seccomp ? "1" : "0").push_back(fieldEnd);
    text.append(kind).push_back(fieldEnd);
    for (const std::string& item : items) text.append(item).push_back(fieldEnd);
    return text;
}

std::optional<std::vector<std::string>> fieldsOf(std::string_view text) {
    if (text.empty() || text.back() != fieldEnd) return std::nullopt;
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(fieldEnd, start);
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 3) return std::nullopt;
    return fields;
}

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
// they come, and the report. It keeps no more than one frame and `limit` bytes of report.
class HelperOutput {
public:
    HelperOutput(std::size_t limit, const std::function<void(CopyProgress)>& progress)
        : limit_(limit), progress_(progress) {}

    // Takes the next bytes; false when they cannot be the helper's.
    bool take(std::string_view bytes) {
        while (!bytes.empty()) {
            if (inReport_ || (frame_.empty() && bytes.front() != 'P')) {
                inReport_ = true;
                report.append(bytes);
                return report.size() <= limit_;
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

    std::string report;

private:
    std::size_t limit_;
    const std::function<void(CopyProgress)>& progress_;
    std::string frame_;
    bool inReport_ = false;
};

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
    // Not reaped yet, so the number is still the helper's.
    if (helper_ != 0) ::kill(helper_, SIGKILL);
}

bool ImportStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ImportStop::helperStarted(pid_t pid) {
    std::lock_guard lock(mutex_);
    helper_ = pid;
    if (stopped_) ::kill(helper_, SIGKILL);
}

void ImportStop::helperEnded() {
    std::lock_guard lock(mutex_);
    helper_ = 0;
}

std::string progressFrame(CopyProgress progress) {
    return "P" + std::to_string(progress.written) + " " + std::to_string(progress.total) + "\n";
}

std::optional<HelperReport> readHelperReport(int fd, pid_t pid, std::size_t limit,
                                             const ImportControl& control) {
    auto reaped = [pid, &control] {
        if (control.stop) control.stop->helperEnded();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    HelperOutput output(limit, control.progress);
    char buffer[65536];
    bool helperGone = false;
    for (;;) {
        // Once the helper has ended, what is left in the pipe is read without waiting: a
        // process it left behind may hold the pipe open for ever.
        if (!helperGone && exited.get() >= 0) {
            pollfd watched[2] = {{fd, POLLIN, 0}, {exited.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[1].revents != 0) {
                helperGone = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!output.take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            ::kill(pid, SIGKILL);
            reaped();
            return std::nullopt;
        }
    }
    const bool endedWell = reaped();
    if (!output.complete()) return std::nullopt;
    return HelperReport{std::move(output.report), endedWell};
}

bool trustworthyDocuments(const std::vector<std::string>& documents, const fs::path& content) {
    FileDescriptor folder(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    for (const std::string& document : documents) {
        try {
            if (document.empty() || safeRelativePath(document) != document) return false;
        } catch (const FormatFailure&) {
            return false;
        }
        if (!g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
            return false;
        }
        // Reached beneath the content folder without a link on the way, and a regular file.
        FileDescriptor file(openBeneath(folder.get(), document, O_PATH));
        struct stat status {};
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return false;
        }
    }
    return !documents.empty();
}

bool trustworthyChecks(const ContentChecks& files, const fs::path& content) {
    ContentChecks sorted;
    try {
        sorted = sortedChecks(files);
    } catch (const FormatFailure&) {
        return false;
    }
    FileDescriptor folder(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    for (const FileCheck& check : sorted) {
        FileDescriptor file(openBeneath(folder.get(), check.path, O_PATH));
        struct stat status {};
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            static_cast<std::uint64_t>(status.st_size) != check.size) {
            return false;
        }
    }
    // Each listed file is a distinct regular file there: as many as there are means all.
    std::size_t regular = 0;
    std::error_code error;
    fs::recursive_directory_iterator entries(content, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        if (entries->is_regular_file(error) && !entries->is_symlink(error)) ++regular;
    }
    return !error && regular == sorted.size();
}

namespace {

// The documents and checks of a report's items: the number of documents, the documents, then
// each file's path, size and CRC-32.
std::optional<CheckedContent> checkedContent(const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    const std::optional<std::uint64_t> count = frameNumber(items.front());
    if (!count || *count > items.size() - 1 || (items.size() - 1 - *count) % 3 != 0) {
        return std::nullopt;
    }
    CheckedContent content;
    const auto firstFile = items.begin() + 1 + static_cast<std::ptrdiff_t>(*count);
    content.documents.assign(items.begin() + 1, firstFile);
    for (auto field = firstFile; field != items.end(); field += 3) {
        const std::optional<std::uint64_t> size = frameNumber(field[1]);
        const std::optional<std::uint64_t> crc = frameNumber(field[2]);
        if (!size || !crc || *crc > 0xffffffffu) return std::nullopt;
        content.files.push_back({field[0], *size, static_cast<std::uint32_t>(*crc)});
    }
    return content;
}

// In the helper, before it runs: it is killed when the thread that started it ends, with the
// Reader or not. That thread waits for the helper's report, so it ends only with the process.
// The Reader may have gone before the signal was asked for: then nobody waits for the report.
void endWithStarter(gpointer starter) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != *static_cast<pid_t*>(starter)) _exit(1);
}

}  // namespace

std::string documentsReport(const Confinement& confinement, const CheckedContent& content) {
    std::vector<std::string> items{std::to_string(content.documents.size())};
    items.insert(items.end(), content.documents.begin(), content.documents.end());
    for (const FileCheck& file : content.files) {
        items.push_back(file.path);
        items.push_back(std::to_string(file.size));
        items.push_back(std::to_string(file.crc32));
    }
    return report(confinement, "documents", items);
}

std::string failureReport(const Confinement& confinement, std::exception_ptr failure) {
    FailureCode coded;
    try {
        std::rethrow_exception(failure);
    } catch (const CodedFailure& known) {
        if (known.code()) coded = *known.code();
    } catch (...) {
    }
    // A failure without a code reaches the user as a helper that died; its own text is for
    // whoever reads the Reader's log.
    if (coded.code.empty()) std::cerr << importHelperName << ": " << failureText(failure) << '\n';
    std::vector<std::string> items{coded.code};
    items.insert(items.end(), coded.parameters.begin(), coded.parameters.end());
    return report(confinement, "failure", items);
}

CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const fs::path& contentDirectory) {
    return extractAndCheckInHelper(pickedPaths, contentDirectory, ImportControl{});
}

CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const fs::path& contentDirectory,
                                       const ImportControl& control) {
    if (control.stop && control.stop->stopped()) throw ImportStopped();
    const std::string helper = helperPath().string();
    std::vector<const char*> argv{helper.c_str(), contentDirectory.c_str()};
    for (const std::string& picked : pickedPaths) argv.push_back(picked.c_str());
    argv.push_back(nullptr);

    // Only its standard streams reach the helper: every other descriptor is closed in it.
    GPid pid = 0;
    int output = -1;
    GError* error = nullptr;
    pid_t starter = ::getpid();
    if (!g_spawn_async_with_pipes_and_fds(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
            endWithStarter, &starter, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, &output,
            nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw PlatformFailure("Cannot start the import helper \"" + helper + "\": " + message);
    }
    FileDescriptor outputFd(output);
    if (control.stop) control.stop->helperStarted(pid);
    std::optional<HelperReport> answer =
        readHelperReport(outputFd.get(), pid, reportLimit, control);
    g_spawn_close_pid(pid);

    // Whatever the helper said before it was killed, the user asked for nothing more.
    if (control.stop && control.stop->stopped()) throw ImportStopped();
    if (!answer || !answer->endedWell) throw FormatFailure(std::string(helperDiedMessage));
    return documentsFromReport(answer->text, {pickedPaths, contentDirectory});
}

CheckedContent documentsFromReport(std::string_view report, const HelperWork& work) {
    auto fields = fieldsOf(report);
    if (!fields) throw FormatFailure(std::string(helperDiedMessage));
    Confinement confinement;
    confinement.landlockAbi = std::atoi((*fields)[0].c_str());
    confinement.seccomp = (*fields)[1] == "1";
    if (!confinement.complete()) noteReducedConfinement(confinement);

    const std::string& kind = (*fields)[2];
    std::vector<std::string> items(fields->begin() + 3, fields->end());
    if (kind == "documents") {
        if (auto content = checkedContent(items); content &&
                                                   trustworthyDocuments(content->documents,
                                                                        work.contentDirectory) &&
                                                   trustworthyChecks(content->files,
                                                                     work.contentDirectory)) {
            return std::move(*content);
        }
    }
    if (kind == "failure" && !items.empty()) {
        FailureCode code{items.front(), std::vector<std::string>(items.begin() + 1, items.end())};
        if (std::exception_ptr failure = reportedFailure(code, work)) {
            std::rethrow_exception(failure);
        }
    }
    throw FormatFailure(std::string(helperDiedMessage));
}

}  // namespace quorvane
