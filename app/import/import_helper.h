#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "import/copy_package.h"
#include "import/reported_failure.h"
#include "keepsake/content_checks.h"

namespace quorvane {

// The program that checks one download, confined, for an import. It lies beside the program
// that starts it, or in the program's private folder.
inline constexpr std::string_view importHelperName = "quorvane-import-helper";

// The failure of an import whose helper ended without its report, or with one that is not the
// helper's: killed, out of memory, or stopped at a call its confinement refuses. Coded
// "helper-died".
FormatFailure helperDied();

// Ends one import from any thread: its helper is killed if it runs, and none starts after.
// Shared by the screen that offers "Stop" and the worker that runs the import.
class ImportStop {
public:
    void stop();
    bool stopped() const;

    // For the import: its `helper` runs, and is killed at once if the import was stopped.
    void helperStarted(GSubprocess* helper);
    // For the import, once it no longer waits for its helper: a stop leaves it alone then.
    void helperEnded();

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    // Held from helperStarted to helperEnded.
    GSubprocess* helper_ = nullptr;
};

// What an import that was stopped throws: the user asked for it, so nobody is told.
class ImportStopped : public std::runtime_error {
public:
    ImportStopped() : std::runtime_error("The import was stopped.") {}
};

// What the kernel let the helper take of its confinement, as its report says: the helper
// program confines itself before it reads the download.
struct Confinement {
    int landlockAbi = 0;  // 0: the kernel has no Landlock
    bool seccomp = false;

    bool complete() const { return landlockAbi > 0 && seccomp; }
};

// What the Reader follows and controls of an import while it runs; either may be left empty.
struct ImportControl {
    // Told the helper's progress as it arrives, on the thread that reads its report. The
    // helper reads a hostile download: the numbers are only fit to be shown.
    std::function<void(CopyProgress)> progress;
    std::shared_ptr<ImportStop> stop;
};

// What the check of a download found in the content folder it filled: the documents, and the
// size and CRC-32 of every file, which the keepsake keeps.
struct CheckedContent {
    std::vector<std::string> documents;
    ContentChecks files;
};

// What the import does with the documents and checks a helper reported once they are vetted,
// while the content folder is walked to find the files as reported (trustworthyChecks): it
// writes the keepsake's records beside the content folder, where a helper under Landlock cannot
// write (one without it could write anywhere in the library anyway), so that they are on disk
// by the time the walk ends. Its failure is passed on only when the files are found as
// reported; else the helper died.
using WhileFilesAreSought = std::function<void(const CheckedContent& reported)>;

// Runs extractAndCheck (import_package.h) for `pickedPaths` into the existing, empty
// `contentDirectory` in a helper process of its own, and returns what it found or throws its
// failure: the same kind with the same text as if it had run here. Blocking. With `control`,
// the helper's progress is passed on and a stop throws ImportStopped; `meanwhile` runs while
// its files are sought.
CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const std::filesystem::path& contentDirectory,
                                       const ImportControl& control,
                                       const WhileFilesAreSought& meanwhile = {});
CheckedContent extractAndCheckInHelper(const std::vector<std::string>& pickedPaths,
                                       const std::filesystem::path& contentDirectory);

// Whether `files`, as a helper reported them, are what it could truly have placed in
// `contentDirectory`: each a safe relative path, listed once, of a regular file reached beneath
// the folder without a symbolic link and of the reported size, and no other regular file there.
// One walk of the folder, one look at each file. Their CRC-32 cannot be told without reading
// every byte: a helper that lied about one only makes a later check of the keepsake report that
// file changed.
bool trustworthyChecks(const ContentChecks& files, const std::filesystem::path& contentDirectory);

// Whether `documents`, as a helper reported them, are what it could truly have found among the
// `files` whose checks hold (trustworthyChecks): safe relative paths of UTF-8 text, each one of
// those files.
bool trustworthyDocuments(const std::vector<std::string>& documents, const ContentChecks& files);

// The most a report can hold: every entry of a download at the longest path, twice (as a
// document and with its checks) with its size and CRC-32, and a failure's text. A larger one
// comes from a helper that is no longer ours.
inline constexpr std::size_t reportLimit = entryCountLimit * (2 * pathLengthLimit + 32) + 65536;

// Ahead of its report, the helper sends its progress as lines "P<written> <total>\n" in
// decimal, at most every copyProgressInterval. The report itself starts with a digit.
std::string progressFrame(CopyProgress progress);

// Takes the next bytes of a helper's report as they arrive; false when they cannot be the
// helper's.
using ReportSink = std::function<bool(std::string_view bytes)>;

// How a helper's report ended: taken whole from a helper that then exited with status 0 or was
// ended by the Reader, taken whole from one that exited otherwise, or refused.
enum class HelperEnd { succeeded, failed, refused };

// Reads the report of `helper` from its standard output until it has ended (a process it left
// behind holding the pipe changes nothing), passing it to `report` as it arrives, and waits for
// its end. The progress frames ahead of the report go to `control` as they come, and count
// nothing against `limit`. Refused when the report passes `limit` bytes, `report` refuses it or
// a frame is not one the helper writes: the helper is killed then. Blocking, on any thread,
// without a loop running. What the helper writes meanwhile on its standard error, when it has a
// pipe for it, is read too, so that it never waits on it, and logged as helperLog writes it.
// Once the helper has closed both pipes on a report not refused, it is stopped (SIGSTOP), and
// as soon as the kernel tells that no thread of it runs, killed: `onceStill` runs then, while
// the helper ends, so that what it placed is looked at while it can change nothing and without
// waiting for its teardown. Where the kernel cannot tell, `onceStill` runs after the helper,
// killed, has ended.
HelperEnd readHelperReport(GSubprocess* helper, std::size_t limit, const ReportSink& report,
                           const ImportControl& control = {},
                           const std::function<void()>& onceStill = {});

// How much of a helper's standard error the Reader keeps for its log; the rest is counted.
inline constexpr std::size_t helperSaidLimit = 65536;
// The log lines for what a helper `said` on its standard error, `cut` bytes after it left
// out: each line marked as the helper's, and anything a terminal would act on (controls, C1
// and format characters, invalid UTF-8) escaped, so the log shows what was said and does
// nothing else. Empty when the helper said nothing.
std::string helperLog(std::string_view said, std::uint64_t cut);

// The files of a report by path, each a path a helper may report, listed once: a table of their
// places in the report, for the walk that finds them to look up from many threads. It is made
// and dropped with one allocation: a map of nodes took longer to drop than the walk to use it.
class ReportedFiles {
public:
    // None when a path is not one a helper may report, or is listed twice. The table refers to
    // `files`, which must stay where they are while it is used.
    static std::optional<ReportedFiles> of(const ContentChecks& files);

    // The file reported at `path`, or none.
    const FileCheck* find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }
    std::size_t size() const { return files_->size(); }

private:
    explicit ReportedFiles(const ContentChecks& files);

    const ContentChecks* files_;
    std::vector<std::uint32_t> slots_;  // one more than a file's place, or 0 for a free slot
};

// A helper's report, read as it arrives. The report is data from a process that parsed a
// hostile download: its fields go straight into the content they name, so that the Reader never
// holds the report's text beside them, and it is refused as soon as their number or a length
// passes what the limits of `work` allow.
class HelperReport {
public:
    explicit HelperReport(HelperWork work);

    // What runs meanwhile holds on to it.
    HelperReport(const HelperReport&) = delete;
    HelperReport& operator=(const HelperReport&) = delete;

    // Takes the next bytes; false once they cannot be the helper's.
    bool take(std::string_view bytes);

    // The documents and checks the whole report named, when they are what the helper could
    // truly have found; else the failure it reported, written by the Reader from its code, or
    // one of a helper that died. `meanwhile` runs while the files are sought. For a helper that
    // can change nothing any more.
    CheckedContent content(const WhileFilesAreSought& meanwhile = {}) &&;

private:
    // The fields in the order they come: the confinement, each file's path, size and CRC-32 up
    // to an empty path, the kind, then the number of documents and the documents, after which
    // nothing comes, or the failure's code and parameters.
    enum class Field { landlock, seccomp, path, size, crc32, kind, count, document, end, failure };

    bool takeField(std::string_view field);
    // Vets the documents the report named among its files, vetted as they ended, and starts
    // `meanwhile` on a thread of its own on a report that holds.
    void vet(const WhileFilesAreSought& meanwhile);
    // Whether the content folder holds the vetted files as reported. What runs meanwhile is
    // awaited either way, and its failure thrown only when the folder holds them.
    bool foundAsReported(const WhileFilesAreSought& meanwhile);

    HelperWork work_;
    Field next_ = Field::landlock;
    // The field being read, until its end arrives.
    std::string field_;
    bool refused_ = false;
    Confinement confinement_;
    std::uint64_t documentsLeft_ = 0;
    CheckedContent content_;
    // The failure's code and its parameters.
    std::vector<std::string> failure_;
    // The files by path, once they are all named and hold, and while the documents do.
    std::optional<ReportedFiles> reported_;
    // What runs meanwhile, once vet() started it; last, so that it ends before what it reads goes.
    std::future<void> written_;
};

// What `helper` reports for `work`, read as it arrives (readHelperReport) and checked
// (HelperReport); a stop throws ImportStopped.
CheckedContent contentFromHelper(GSubprocess* helper, const HelperWork& work,
                                 const ImportControl& control = {},
                                 const WhileFilesAreSought& meanwhile = {});

// The helper's report on its standard output (helper_output.cpp): how it was confined and the
// checks of every file it placed, sent as soon as they are all placed, so that the Reader takes
// them in while the helper checks the documents; then the documents, or the failure. A list of
// fields, each ended by reportFieldEnd, a NUL byte, which no path or message holds: the Landlock
// version, "1" or "0" for seccomp, for every file its path, size and CRC-32 in decimal, an empty
// field; then the kind ("documents" or "failure"), and either the number of documents and the
// documents, or the failure's code and its parameters (reported_failure.h). It holds no text
// for the user: the Reader writes that from the codes it knows.
inline constexpr char reportFieldEnd = '\0';
// The report's first part, and the endings that may follow it.
std::string placedReport(const Confinement& confinement, const ContentChecks& files);
std::string documentsEnding(const std::vector<std::string>& documents);
std::string failureEnding(std::exception_ptr failure);

}  // namespace quorvane
