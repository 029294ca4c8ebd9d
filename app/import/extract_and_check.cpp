// The steps of an import that read the download, which the helper runs. Apart from the rest of
// the import, so that the helper program links nothing of the Reader's side (GIO's processes and
// the application it holds while an import runs) and starts sooner.
#include <glib.h>

#include <string>
#include <vector>

#include "common/refusals.h"
#include "import/copy_package.h"
#include "import/import_package.h"
#include "import/package_recognition.h"
#include "keepsake/keepsake_documents.h"

namespace quorvane {

namespace fs = std::filesystem;

CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const fs::path& contentDirectory, const CopyProgressSink& progress,
                               const std::function<void(const ContentChecks&)>& placed) {
    ContentChecks files = copyPackage(pickedPaths, contentDirectory, progress);
    if (placed) placed(files);
    // The copy placed every regular file there is, and nothing else writes there.
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FileCheck& file : files) paths.push_back(file.path);
    requireQuorvanePackage(contentDirectory, paths);

    std::vector<std::string> documents = documentsList(paths);
    for (const std::string& document : documents) {
        // package.json is UTF-8 text: a name that is not cannot be recorded faithfully.
        if (!g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
            throw refusal(ImportRefusal::UnsafePath);
        }
    }
    checkCompanions(contentDirectory, documents);
    if (documents.empty()) {
        throw refusal(ImportRefusal::NoPlayer);
    }
    return {std::move(documents), std::move(files)};
}

CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const fs::path& contentDirectory) {
    return extractAndCheck(pickedPaths, contentDirectory, {});
}

}  // namespace quorvane
