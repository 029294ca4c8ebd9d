// What the helper writes for the Reader: its progress frames and its report. Apart from the
// Reader's side of import_helper.h, which starts helpers and reads them, so that the helper
// program links nothing of that side (GIO's processes and streams) and starts sooner.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "import/import_helper.h"

namespace quorvane {
namespace {

std::string report(const Confinement& confinement, std::string_view kind,
                   const std::vector<std::string>& items) {
    std::string text = std::to_string(confinement.landlockAbi);
    text.push_back(reportFieldEnd);
    text.append(confinement.seccomp ? "1" : "0").push_back(reportFieldEnd);
    text.append(kind).push_back(reportFieldEnd);
    for (const std::string& item : items) text.append(item).push_back(reportFieldEnd);
    return text;
}

}  // namespace

std::string progressFrame(CopyProgress progress) {
    return "P" + std::to_string(progress.written) + " " + std::to_string(progress.total) + "\n";
}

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

}  // namespace quorvane
