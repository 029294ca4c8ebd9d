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

// A report as it is written, a field at a time, straight into its text: the report of
// thousands of files is built in a fraction of a millisecond, and the Reader waits for it.
class ReportText {
public:
    ReportText(const Confinement& confinement, std::string_view kind, std::size_t size = 0) {
        text_.reserve(size + 64);
        number(static_cast<std::uint64_t>(std::max(confinement.landlockAbi, 0)));
        field(confinement.seccomp ? "1" : "0");
        field(kind);
    }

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

std::string documentsReport(const Confinement& confinement, const CheckedContent& content) {
    std::size_t size = 0;
    for (const std::string& document : content.documents) size += document.size() + 1;
    // A path, and two numbers of up to 20 digits, each with its end.
    for (const FileCheck& file : content.files) size += file.path.size() + 43;
    ReportText report(confinement, "documents", size);
    report.number(content.documents.size());
    for (const std::string& document : content.documents) report.field(document);
    for (const FileCheck& file : content.files) {
        report.field(file.path);
        report.number(file.size);
        report.number(file.crc32);
    }
    return std::move(report).done();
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
    ReportText report(confinement, "failure");
    report.field(coded.code);
    for (const std::string& parameter : coded.parameters) report.field(parameter);
    return std::move(report).done();
}

}  // namespace quorvane
