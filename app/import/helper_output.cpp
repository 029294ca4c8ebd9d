// What the helper writes for the Reader: its progress frames and its report. Apart from the
// Reader's side of import_helper.h, which starts helpers and reads them, so that the helper
// program links nothing of that side (GIO's processes and streams) and starts sooner.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "common/failures.h"
#include "import/import_helper.h"

namespace quorvane {
namespace {

// A report, or a part of it, as it is written, a field at a time, straight into its text: the
// report of thousands of files is built in a fraction of a millisecond, and the Reader waits
// for it.
class ReportText {
public:
    explicit ReportText(std::size_t size = 0) { text_.reserve(size + 64); }

    void field(std::string_view value) { text_.append(value).push_back(reportFieldEnd); }
    void number(std::uint64_t value) {
        char digits[20];
        field({digits, static_cast<std::size_t>(
                           std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
    }
    std::string done() && { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

std::string progressFrame(CopyProgress progress) {
    return "P" + std::to_string(progress.written) + " " + std::to_string(progress.total) + "\n";
}

std::string placedReport(const Confinement& confinement, const ContentChecks& files) {
    // A path, and two numbers of up to 20 digits, each with its end.
    std::size_t size = 0;
    for (const FileCheck& file : files) size += file.path.size() + 43;
    ReportText report(size);
    report.number(static_cast<std::uint64_t>(std::max(confinement.landlockAbi, 0)));
    report.field(confinement.seccomp ? "1" : "0");
    for (const FileCheck& file : files) {
        report.field(file.path);
        report.number(file.size);
        report.number(file.crc32);
    }
    report.field("");
    return std::move(report).done();
}

std::string documentsEnding(const std::vector<std::string>& documents) {
    std::size_t size = 0;
    for (const std::string& document : documents) size += document.size() + 1;
    ReportText report(size);
    report.field("documents");
    report.number(documents.size());
    for (const std::string& document : documents) report.field(document);
    return std::move(report).done();
}

std::string failureEnding(std::exception_ptr failure) {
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
    ReportText report;
    report.field("failure");
    report.field(coded.code);
    for (const std::string& parameter : coded.parameters) report.field(parameter);
    return std::move(report).done();
}

}  // namespace quorvane
