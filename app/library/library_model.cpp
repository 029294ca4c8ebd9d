#include "library/library_model.h"

#include <algorithm>

#include "common/background.h"
#include "common/failures.h"
#include "library/keepsake_covers.h"
#include "library/library_texts.h"
#include "library/reader_import_message.h"
#include "package_store/import_package.h"
#include "package_store/keepsake_check.h"
#include "package_store/keepsake_export.h"
#include "package_store/library_leftovers.h"
#include "reader_bookmarks/reader_bookmarks.h"

namespace quorvane {
namespace {

const char* const notOnThisDevice =
    "Only files on this device can be added. Drag your download from the file manager, or "
    "download it to this device first.";

bool isDamaged(const std::optional<KeepsakeCheck>& check) {
    return check && check->verdict == KeepsakeCheck::Verdict::Damaged;
}

// Counts `check` in `summary`, or takes it out again.
void tally(CheckSummary& summary, const KeepsakeCheck& check, bool counted) {
    auto step = [counted](std::size_t& count) { counted ? ++count : --count; };
    step(summary.checked);
    if (isDamaged(check)) step(summary.damaged);
    if (check.verdict == KeepsakeCheck::Verdict::Unchecked) step(summary.unchecked);
    if (check.verdict == KeepsakeCheck::Verdict::Unreadable) step(summary.unreadable);
}

bool isStop(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ImportStopped&) {
        return true;
    } catch (const ExportStopped&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

LibraryModel::LibraryModel(SupportDirectory supportDirectory, LibraryDialogs& dialogs)
    : supportDirectory_(std::move(supportDirectory)), dialogs_(&dialogs) {}

std::shared_ptr<LibraryModel> LibraryModel::create(SupportDirectory supportDirectory,
                                                   LibraryDialogs& dialogs) {
    return std::shared_ptr<LibraryModel>(new LibraryModel(std::move(supportDirectory), dialogs));
}

bool LibraryModel::checkingOrSaving() const {
    return importProgress_ && importProgress_->work != ImportProgress::Work::Adding;
}

LibraryControls LibraryModel::controls() const {
    // A check or a copy only reads the library: playing may go on, changing it waits.
    const bool free = !busy_ && !checkingOrSaving();
    return LibraryControls{
        .acknowledgementEnabled = !busy_,
        .importEnabled = free && libraryRoot_.has_value() && termsAccepted_,
        .rowsEnabled = !busy_,
        .rowChangesEnabled = free,
        .progressShown = busy_ || checkingOrSaving(),
        .messageShown = message_.has_value(),
        .pendingShown = !pending_.empty(),
        .stopShown = importStop_ != nullptr,
        .stopEnabled = importStop_ != nullptr && !importStop_->stopped(),
        .checkEnabled = free && libraryRoot_.has_value() && !packages_.empty(),
    };
}

void LibraryModel::changed(std::optional<KeepsakesMoved> moved) {
    if (changed_) changed_(moved);
}

void LibraryModel::failed(std::exception_ptr failure) {
    busy_ = false;
    message_ = readerImportMessage(failure);
    changed();
}

void LibraryModel::_load() {
    struct Library {
        std::filesystem::path root;
        LibraryListing listing;
    };
    std::optional<std::filesystem::path> support = supportDirectory_();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    runInBackground<Library>(
        [support]() -> Library {
            if (!support) throw FormatFailure("Unable to get application support directory");
            std::filesystem::path root = *support / "keepsakes";
            return Library{root, readLibrary(root)};
        },
        [self](Outcome<Library> outcome) {
            std::shared_ptr<LibraryModel> model = self.lock();
            if (!model) return;
            if (outcome.failure) {
                model->failed(outcome.failure);
                return;
            }
            const KeepsakesMoved moved{0, model->packages_.size(),
                                       outcome.value->listing.packages.size()};
            model->libraryRoot_ = outcome.value->root;
            model->packages_ = std::move(outcome.value->listing.packages);
            model->unreadableFolders_ = std::move(outcome.value->listing.unreadable);
            model->busy_ = false;
            model->changed(moved);
            runOffLoop(
                [root = outcome.value->root, packages = model->packages_] {
                    sweepLeftovers(root, processStart());
                    for (const auto& package : packages) {
                        ReaderBookmarks::sweepInterruptedSave(package->directory(), processStart());
                    }
                },
                [] {});
        });
}

void LibraryModel::setTermsAccepted(bool accepted) {
    if (busy_ || termsAccepted_ == accepted) return;
    termsAccepted_ = accepted;
    changed();
}

void LibraryModel::_import() {
    if (!controls().importEnabled) return;
    // Every attempt needs a fresh tick, whatever its outcome.
    termsAccepted_ = false;
    message_.reset();
    importFailures_.clear();
    if (!pending_.empty()) {
        // Every download waiting now, one after another; those handed over meanwhile wait on.
        queuedImports_ = pending_.size();
        openImported_ = queuedImports_ == 1;
        importNextPending();
        return;
    }
    openImported_ = true;
    busy_ = true;
    changed();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    try {
        dialogs_->pickFiles([self](PickedFiles picked) {
            if (auto model = self.lock()) model->importPicked(std::move(picked));
        });
    } catch (...) {
        failed(std::current_exception());
    }
}

void LibraryModel::importNextPending() {
    Download next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    --queuedImports_;
    busy_ = true;
    changed();
    importPicked(std::move(next));
}

bool LibraryModel::accept(Download files) {
    if (files.empty()) return false;
    bool local = std::all_of(files.begin(), files.end(),
                             [](const PickedFile& file) { return file.localPath.has_value(); });
    if (!local) {
        refuseDrop();
        return false;
    }
    auto sameFiles = [&files](const Download& waiting) {
        return std::equal(waiting.begin(), waiting.end(), files.begin(), files.end(),
                          [](const PickedFile& a, const PickedFile& b) {
                              return a.localPath == b.localPath;
                          });
    };
    if (std::none_of(pending_.begin(), pending_.end(), sameFiles)) {
        pending_.push_back(std::move(files));
    }
    // A message about an earlier attempt no longer applies; one about a running import does.
    if (!busy_) message_.reset();
    changed();
    return true;
}

void LibraryModel::handOver(Download files) { accept(std::move(files)); }

void LibraryModel::drop(Download files) {
    // With the box already ticked, the drop is the pick.
    if (accept(std::move(files)) && termsAccepted_) _import();
}

void LibraryModel::refuseDrop() {
    message_ = notOnThisDevice;
    changed();
}

void LibraryModel::clearPending(std::size_t index) {
    if (index >= pending_.size()) return;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < queuedImports_) --queuedImports_;
    changed();
}

void LibraryModel::stopImport() {
    if (!importStop_ || importStop_->stopped()) return;
    importStop_->stop();
    // The downloads it had yet to reach wait for another "Open a keepsake".
    queuedImports_ = 0;
    changed();
}

void LibraryModel::importPicked(PickedFiles picked) {
    if (!picked) {
        busy_ = false;
        changed();
        return;
    }
    const std::string name = downloadName(*picked);
    std::weak_ptr<LibraryModel> self = weak_from_this();
    try {
        std::vector<std::string> paths;
        for (const PickedFile& file : *picked) {
            if (file.localPath) paths.push_back(*file.localPath);
        }
        if (paths.size() < picked->size()) {
            throw FormatFailure("Download these files to this device first.");
        }
        // The helper tells its progress up to ten times a second; the loop gets the latest.
        LatestOnLoop<CopyProgress> progress = startWork({name, std::nullopt});
        std::shared_ptr<ImportStop> stop = importStop_;
        importPackage(
            *libraryRoot_, paths,
            [self, name](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                if (auto model = self.lock()) model->importEnded(name, std::move(outcome));
            },
            ImportControl{[progress](CopyProgress copied) { progress.send(copied); }, stop});
    } catch (...) {
        importEnded(name, {.value = std::nullopt, .failure = std::current_exception()});
    }
}

std::optional<KeepsakeCheck> LibraryModel::checkOf(const KeepsakePackage& package) const {
    auto found = checks_.find(package.directory());
    if (found == checks_.end()) return std::nullopt;
    return found->second;
}

bool LibraryModel::shows(const KeepsakePackage& package) const {
    return !damagedOnly_ || isDamaged(checkOf(package));
}

void LibraryModel::showDamagedOnly(bool damagedOnly) {
    damagedOnly = damagedOnly && checkSummary_ && checkSummary_->damaged > 0;
    if (damagedOnly_ == damagedOnly) return;
    damagedOnly_ = damagedOnly;
    changed();
}

LatestOnLoop<CopyProgress> LibraryModel::startWork(ImportProgress work) {
    // A check or a copy is not the library's own work: rows still open meanwhile.
    if (work.work == ImportProgress::Work::Adding) busy_ = true;
    // Earlier failures of the same "Open a keepsake" stay until it ends.
    if (importFailures_.empty()) message_.reset();
    auto stop = std::make_shared<ImportStop>();
    importStop_ = stop;
    importProgress_ = std::move(work);
    changed();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    return LatestOnLoop<CopyProgress>([self, stop](CopyProgress done) {
        if (auto model = self.lock()) model->progressed(stop, done);
    });
}

void LibraryModel::workEnded() {
    if (importProgress_ && importProgress_->work == ImportProgress::Work::Adding) busy_ = false;
    importStop_.reset();
    importProgress_.reset();
}

void LibraryModel::checkKeepsakes() {
    if (!controls().checkEnabled) return;
    std::vector<std::filesystem::path> directories;
    for (const auto& package : packages_) directories.push_back(package->directory());
    LatestOnLoop<CopyProgress> progress =
        startWork({"", std::nullopt, ImportProgress::Work::Checking});
    std::weak_ptr<LibraryModel> self = weak_from_this();
    runInBackground<std::vector<CheckedKeepsake>>(
        [directories, progress, stop = importStop_] {
            return quorvane::checkKeepsakes(
                directories, [progress](CopyProgress done) { progress.send(done); },
                [stop] { return stop->stopped(); });
        },
        [self](Outcome<std::vector<CheckedKeepsake>> outcome) {
            auto model = self.lock();
            if (!model) return;
            model->workEnded();
            if (outcome.failure) {
                model->failed(outcome.failure);
                return;
            }
            if (!outcome.value->empty()) model->checkSummary_ = CheckSummary{};
            for (const CheckedKeepsake& checked : *outcome.value) {
                model->checks_[checked.directory] = checked.check;
                tally(*model->checkSummary_, checked.check, true);
            }
            if (model->checkSummary_ && model->checkSummary_->damaged == 0) {
                model->damagedOnly_ = false;
            }
            // Every keepsake's rows tell what was found.
            const std::size_t count = model->packages_.size();
            model->changed(outcome.value->empty() ? std::nullopt
                                                  : std::optional(KeepsakesMoved{0, count, count}));
        });
}

void LibraryModel::saveCopy(std::shared_ptr<const KeepsakePackage> package) {
    if (!controls().rowChangesEnabled) return;
    std::weak_ptr<LibraryModel> self = weak_from_this();
    auto chosen = [self, package](std::optional<std::filesystem::path> zipFile) {
        auto model = self.lock();
        if (!model || !zipFile || !model->controls().rowChangesEnabled) return;
        LatestOnLoop<CopyProgress> progress = model->startWork(
            {keepsakeName(*package), std::nullopt, ImportProgress::Work::Saving});
        runInBackground<bool>(
            [package, zipFile = *zipFile, progress, stop = model->importStop_] {
                exportKeepsake(
                    *package, zipFile, [progress](CopyProgress done) { progress.send(done); },
                    [stop] { return stop->stopped(); });
                return true;
            },
            [self, package, zipFile = *zipFile](Outcome<bool> outcome) {
                auto model = self.lock();
                if (!model) return;
                model->workEnded();
                if (outcome.failure && isStop(outcome.failure)) {
                    model->changed();
                } else if (outcome.failure) {
                    model->failed(outcome.failure);
                } else {
                    model->message_ = copySavedText(*package, zipFile);
                    model->changed();
                }
            });
    };
    try {
        dialogs_->chooseCopyLocation(suggestedCopyName(*package), std::move(chosen));
    } catch (...) {
        failed(std::current_exception());
    }
}

void LibraryModel::progressed(const std::shared_ptr<ImportStop>& import, CopyProgress copied) {
    // A report that arrives after its import ended, or was stopped, shows nothing.
    if (import != importStop_ || import->stopped()) return;
    importProgress_->copied = copied;
    changed();
}

void LibraryModel::importEnded(const std::string& name,
                               Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
    const bool stopped = importStop_ && importStop_->stopped();
    workEnded();
    busy_ = false;
    const bool more = queuedImports_ > 0 && !pending_.empty();
    if (outcome.failure && isStop(outcome.failure)) {
        changed();
    } else if (outcome.failure) {
        // Of several downloads, each failure names its own, and none hides another.
        std::string text = readerImportMessage(outcome.failure);
        if (!openImported_) text = notAddedText(name, text);
        importFailures_.push_back(text);
        std::string shown;
        for (const std::string& failure : importFailures_) {
            shown += (shown.empty() ? "" : "\n\n") + failure;
        }
        message_ = shown;
        changed();
    } else {
        // A stop that came too late leaves the keepsake in the library, but opens nothing.
        imported(std::move(*outcome.value), openImported_ && !stopped);
    }
    if (more && !stopped) {
        importNextPending();
    } else {
        queuedImports_ = 0;
        importFailures_.clear();
    }
}

void LibraryModel::imported(std::shared_ptr<const KeepsakePackage> package, bool open) {
    packages_.push_back(package);
    // The new keepsake is listed, to be found where it was added.
    damagedOnly_ = false;
    changed(KeepsakesMoved{packages_.size() - 1, 0, 1});
    if (open && dialogs_->inSight()) _open(std::move(package), std::nullopt);
}

void LibraryModel::forgetCheck(const KeepsakePackage& package) {
    auto found = checks_.find(package.directory());
    if (found == checks_.end()) return;
    if (checkSummary_) {
        tally(*checkSummary_, found->second, false);
        if (checkSummary_->damaged == 0) damagedOnly_ = false;
        if (checkSummary_->checked == 0) checkSummary_.reset();
    }
    checks_.erase(found);
}

void LibraryModel::_open(std::shared_ptr<const KeepsakePackage> package,
                         std::optional<std::string> document, std::function<void()> closed) {
    std::weak_ptr<LibraryModel> self = weak_from_this();
    auto play = [self, package](const std::string& chosen, std::function<void()> closed) {
        auto model = self.lock();
        if (!model) return;
        try {
            model->dialogs_->play(
                package, chosen, closed ? closed : [] {});
        } catch (...) {
            // Nothing was pushed: the failure shows where every other one does.
            model->message_ = readerImportMessage(std::current_exception());
            model->changed();
            if (closed) closed();
        }
    };
    if (!document && package->documents().size() == 1) document = package->documents().front();
    if (document) {
        play(*document, std::move(closed));
        return;
    }
    dialogs_->chooseDocument(package->documents(),
                             [play, closed](std::optional<std::string> chosen) {
                                 if (chosen) {
                                     play(*chosen, closed);
                                 } else if (closed) {
                                     closed();
                                 }
                             });
}

void LibraryModel::_remove(std::shared_ptr<const KeepsakePackage> package, std::string document) {
    if (!controls().rowChangesEnabled) return;
    std::weak_ptr<LibraryModel> self = weak_from_this();
    dialogs_->confirmRemoval(removalQuestion(document), [self, package, document](bool confirmed) {
        auto model = self.lock();
        if (!confirmed || !model || !model->controls().rowChangesEnabled) return;
        model->busy_ = true;
        model->changed();
        runInBackground<std::shared_ptr<const KeepsakePackage>>(
            [package, document] { return package->removeDocument(document); },
            [self, package](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                auto model = self.lock();
                if (!model) return;
                if (outcome.failure) {
                    model->failed(outcome.failure);
                } else {
                    model->removed(package, *outcome.value);
                }
            });
    });
}

void LibraryModel::removed(const std::shared_ptr<const KeepsakePackage>& package,
                           std::shared_ptr<const KeepsakePackage> remaining) {
    busy_ = false;
    auto found = std::find(packages_.begin(), packages_.end(), package);
    if (found == packages_.end()) {
        changed();
        return;
    }
    const auto position = static_cast<std::size_t>(found - packages_.begin());
    if (remaining) {
        *found = std::move(remaining);
        changed(KeepsakesMoved{position, 1, 1});
    } else {
        forgetCheck(*package);
        forgetCover(coverFolder(), *package);
        packages_.erase(found);
        changed(KeepsakesMoved{position, 1, 0});
    }
}

}  // namespace quorvane
