#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/background.h"
#include "files/file_io.h"
#include "import/copy_package.h"
#include "import/import_helper.h"
#include "keepsake/keepsake_package.h"

namespace quorvane {

// Turns what the user picked (one ZIP, or the separate files of a download) into a new
// keepsake under `libraryRoot`, all or nothing: it is built in a hidden `.import-<id>`
// staging directory and renamed into place under a second, fresh identifier only when
// every check passed. Any failure deletes the staging directory before it is passed on.
// Blocking; the screens use importPackage below.
//
// The download is read in the confined helper (extractAndCheckInHelper), and the checks of its
// files are written to the keepsake's content-checks.json before it is renamed into place. The
// helper's progress goes to `control`, and once `control` is stopped the import throws
// ImportStopped and leaves the library as it was, unless the keepsake is already in place.
std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const std::filesystem::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    const ImportControl& control = {});
// The same with `readDownload` as the step that reads the picked files into the staging
// `content` folder and returns the documents and the checks of every file, such as
// extractAndCheck, for a benchmark that measures what the confinement costs.
using ReadDownload = CheckedContent (*)(const std::vector<std::string>& pickedPaths,
                                        const std::filesystem::path& contentDirectory);
std::shared_ptr<const KeepsakePackage> importPackageBlocking(
    const std::filesystem::path& libraryRoot, const std::vector<std::string>& pickedPaths,
    ReadDownload readDownload);

using ImportDone = std::function<void(Outcome<std::shared_ptr<const KeepsakePackage>>)>;

// importPackageBlocking on a background worker that gets copies of its inputs; `done` runs
// on the calling thread's main loop with the new keepsake or the failure. `control.progress`
// runs on the worker.
void importPackage(const std::filesystem::path& libraryRoot,
                   const std::vector<std::string>& pickedPaths, ImportDone done,
                   ImportControl control = {});

// The steps of an import that read the download: fills the empty `contentDirectory` from the
// picked files, checks that they make a complete keepsake and returns its documents and the
// checks of its files, or throws the failure the user is shown. importPackageBlocking runs them
// in the confined helper, which sends what `progress` and `placed` are told to the Reader:
// `placed` is told the checks of the files as soon as they are all placed, before the
// documents are checked.
CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const std::filesystem::path& contentDirectory,
                               const CopyProgressSink& progress,
                               const std::function<void(const ContentChecks&)>& placed = {});
// Without progress: a ReadDownload.
CheckedContent extractAndCheck(const std::vector<std::string>& pickedPaths,
                               const std::filesystem::path& contentDirectory);

}  // namespace quorvane
