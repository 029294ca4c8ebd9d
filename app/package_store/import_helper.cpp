#include "package_store/import_helper.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>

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

// The longest field a helper writes: a folder joined with a path, as a failure names it.
constexpr std::size_t longestField = 2 * pathLengthLimit;

// The fields of a report, as views into it. Nothing as soon as there are more than
// `mostFields` or one is longer than longestField: a report past those is not the helper's,
// and nothing more of it is built.
std::optional<std::vector<std::string_view>> fieldsOf(std::string_view text,
                                                      std::size_t mostFields) {
    if (text.empty() || text.back() != fieldEnd) return std::nullopt;
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t end = text.substr(0, longestField + 1).find(fieldEnd);
        if (end == std::string_view::npos || fields.size() == mostFields) return std::nullopt;
        fields.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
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
    // Room for the largest report is taken at once: grown by doubling, the report would be
    // held twice for a moment. Only what arrives is ever touched.
    HelperOutput(std::size_t limit, const std::function<void(CopyProgress)>& progress)
        : limit_(limit), progress_(progress) {
        report.reserve(limit);
    }

    // Takes the next bytes; false when they cannot be the helper's.
    bool take(std::string_view bytes) {
        while (!bytes.empty()) {
            if (inReport_ || (frame_.empty() && bytes.front() != 'P')) {
                inReport_ = true;
                if (bytes.size() > limit_ - report.size()) return false;
                report.append(bytes);
                return true;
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
                                             const ImportControl& control, int errorFd) {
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
    HelperSaid said;
    char buffer[65536];
    // Reads what `from` holds into `take`; false once it has nothing more to give.
    auto readInto = [&buffer](int from, auto&& take) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got > 0) take(std::string_view(buffer, static_cast<std::size_t>(got)));
        return got > 0 || (got < 0 && errno == EINTR);
    };
    bool reportOpen = true;
    bool saidOpen = errorFd >= 0;
    bool refused = false;
    bool helperGone = false;
    std::size_t saidAfterEnd = 0;
    while ((reportOpen || saidOpen) && !refused) {
        // Both pipes are watched at once: a helper that fills one never waits on the other.
        // Once the helper has ended, what is left in them is read without waiting: a process
        // it left behind may hold them open for ever.
        pollfd watched[3] = {{reportOpen ? fd : -1, POLLIN, 0},
                             {saidOpen ? errorFd : -1, POLLIN, 0},
                             {helperGone ? -1 : exited.get(), POLLIN, 0}};
        if (!helperGone) {
            if (::poll(watched, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[2].revents != 0) {
                helperGone = true;
                for (int pipe : {fd, errorFd}) {
                    if (pipe >= 0) ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
                }
            }
        }
        if (reportOpen && (helperGone || watched[0].revents != 0)) {
            reportOpen = readInto(
                fd, [&](std::string_view bytes) { refused = refused || !output.take(bytes); });
        }
        if (saidOpen && (helperGone || watched[1].revents != 0)) {
            saidOpen = readInto(errorFd, [&](std::string_view bytes) {
                said.take(bytes);
                if (helperGone) saidAfterEnd += bytes.size();
            });
            // Past the helper's end, no more than a pipe holds: a process it left behind may
            // write for ever.
            saidOpen = saidOpen && saidAfterEnd < pipeMostHeld;
        }
    }
    if (refused) ::kill(pid, SIGKILL);
    const bool endedWell = reaped();
    std::cerr << helperLog(said.kept, said.cut) << std::flush;
    if (refused || !output.complete()) return std::nullopt;
    return HelperReport{std::move(output.report), endedWell};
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

// A path a helper may report: relative, safe and already in the form the import gives it.
bool isVettedPath(std::string_view path) {
    try {
        return !path.empty() && safeRelativePath(path) == path;
    } catch (const FormatFailure&) {
        return false;
    }
}

}  // namespace

bool trustworthyDocuments(const std::vector<std::string_view>& documents, const fs::path& content) {
    FileDescriptor folder(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    for (std::string_view document : documents) {
        if (!isVettedPath(document) ||
            !g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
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

bool trustworthyChecks(const std::vector<ReportedFile>& files, const fs::path& content) {
    std::vector<std::string_view> paths;
    paths.reserve(files.size());
    for (const ReportedFile& file : files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) return false;
    FileDescriptor folder(::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    for (const ReportedFile& check : files) {
        if (!isVettedPath(check.path)) return false;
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
    return !error && regular == files.size();
}

namespace {

// The most files a download can place: the entries of its ZIP, or the separate files picked.
// A document is one of them.
std::size_t mostFiles(const HelperWork& work) {
    return std::max(static_cast<std::size_t>(entryCountLimit), work.pickedPaths.size());
}

// The most fields a report can have: the confinement and the kind, then the number of
// documents, the documents and each file's path, size and CRC-32. A failure has fewer.
std::size_t mostFields(const HelperWork& work) { return 4 + 4 * mostFiles(work); }

// The most parameters a failure's code takes (import_failures.h).
constexpr std::size_t mostFailureParameters = 3;

// The documents and checks a report names, still views into it.
struct ReportedContent {
    std::vector<std::string_view> documents;
    std::vector<ReportedFile> files;
};

// The documents and checks of a report's items: the number of documents, the documents, then
// each file's path, size and CRC-32. Nothing when they pass what `work` could have placed.
std::optional<ReportedContent> reportedContent(std::span<const std::string_view> items,
                                               const HelperWork& work) {
    if (items.empty()) return std::nullopt;
    const std::optional<std::uint64_t> count = frameNumber(items.front());
    items = items.subspan(1);
    if (!count || *count > items.size() || (items.size() - *count) % 3 != 0 ||
        *count > mostFiles(work) || (items.size() - *count) / 3 > mostFiles(work)) {
        return std::nullopt;
    }
    auto withinLength = [](std::string_view path) { return path.size() <= pathLengthLimit; };
    ReportedContent content;
    content.documents.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(*count));
    if (!std::all_of(content.documents.begin(), content.documents.end(), withinLength)) {
        return std::nullopt;
    }
    content.files.reserve((items.size() - *count) / 3);
    for (auto field = items.begin() + static_cast<std::ptrdiff_t>(*count); field != items.end();
         field += 3) {
        const std::optional<std::uint64_t> size = frameNumber(field[1]);
        const std::optional<std::uint64_t> crc = frameNumber(field[2]);
        if (!withinLength(field[0]) || !size || !crc || *crc > 0xffffffffu) return std::nullopt;
        content.files.push_back({field[0], *size, static_cast<std::uint32_t>(*crc)});
    }
    return content;
}

// The content a report named, copied out of it once it is trusted.
CheckedContent copiedContent(const ReportedContent& reported) {
    CheckedContent content;
    content.documents.assign(reported.documents.begin(), reported.documents.end());
    content.files.reserve(reported.files.size());
    for (const ReportedFile& file : reported.files) {
        content.files.push_back({std::string(file.path), file.size, file.crc32});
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
    // whoever reads the Reader's log, which marks it as the helper's.
    if (coded.code.empty()) std::cerr << failureText(failure) << '\n';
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

    // Only its standard streams reach the helper, and only through the Reader: every other
    // descriptor is closed in it, and what it writes on its standard error is logged escaped,
    // never passed straight to a terminal.
    GPid pid = 0;
    int output = -1;
    int said = -1;
    GError* error = nullptr;
    pid_t starter = ::getpid();
    if (!g_spawn_async_with_pipes_and_fds(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
            endWithStarter, &starter, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, &output,
            &said, &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw PlatformFailure("Cannot start the import helper \"" + helper + "\": " + message);
    }
    FileDescriptor outputFd(output);
    FileDescriptor saidFd(said);
    if (control.stop) control.stop->helperStarted(pid);
    std::optional<HelperReport> answer =
        readHelperReport(outputFd.get(), pid, reportLimit, control, saidFd.get());
    g_spawn_close_pid(pid);

    // Whatever the helper said before it was killed, the user asked for nothing more.
    if (control.stop && control.stop->stopped()) throw ImportStopped();
    if (!answer || !answer->endedWell) throw FormatFailure(std::string(helperDiedMessage));
    return documentsFromReport(answer->text, {pickedPaths, contentDirectory});
}

CheckedContent documentsFromReport(std::string_view report, const HelperWork& work) {
    const auto fields = fieldsOf(report, mostFields(work));
    if (!fields) throw FormatFailure(std::string(helperDiedMessage));
    Confinement confinement;
    const std::string_view abi = (*fields)[0];
    std::from_chars(abi.data(), abi.data() + abi.size(), confinement.landlockAbi);
    confinement.seccomp = (*fields)[1] == "1";
    if (!confinement.complete()) noteReducedConfinement(confinement);

    const std::string_view kind = (*fields)[2];
    const std::span<const std::string_view> items(fields->begin() + 3, fields->end());
    if (kind == "documents") {
        if (auto content = reportedContent(items, work);
            content && trustworthyDocuments(content->documents, work.contentDirectory) &&
            trustworthyChecks(content->files, work.contentDirectory)) {
            return copiedContent(*content);
        }
    }
    if (kind == "failure" && !items.empty() && items.size() <= 1 + mostFailureParameters) {
        FailureCode code{std::string(items.front()),
                         std::vector<std::string>(items.begin() + 1, items.end())};
        if (std::exception_ptr failure = reportedFailure(code, work)) {
            std::rethrow_exception(failure);
        }
    }
    throw FormatFailure(std::string(helperDiedMessage));
}

}  // namespace quorvane
