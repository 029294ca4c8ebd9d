/*
 * Runs the library's state machine on the UI loop: an operation claims the single work slot, hands
 * the slow part to a background task, and its completion callback frees the slot, updates the
 * state and reports the change. Callbacks hold the model weakly and the work handle strongly, so a
 * late result can neither revive a closed model nor end somebody else's work. Waiting downloads
 * are drained by a chain in which the end of one import starts the next. Operations test the same
 * controls the screen shows, so a button and its action follow one rule.
 */
#include "library/library_model.h"

#include <algorithm>
#include <utility>

#include "common/background.h"
#include "common/failures.h"
#include "import/import_package.h"
#include "keepsake/keepsake_check.h"
#include "keepsake/keepsake_export.h"
#include "keepsake/library_leftovers.h"
#include "library/keepsake_covers.h"
#include "library/library_texts.h"
#include "library/reader_import_message.h"
#include "reader_bookmarks/reader_bookmarks.h"

namespace quorvane {
namespace {

// A keepsake without a verdict counts as not damaged, so the damaged-only list leaves it out.
bool isDamaged(const std::optional<KeepsakeCheck>& check) {
    return check && check->verdict == KeepsakeCheck::Verdict::Damaged;
}

// Counts `check` in `summary`, or takes it out again.
void tally(CheckSummary& summary, const KeepsakeCheck& check, bool counted) {
    // Taking out is only right for a check that was counted before with the same verdict; the
    // counts are unsigned and would wrap below zero.
    auto step = [counted](std::size_t& count) { counted ? ++count : --count; };
    step(summary.checked);
    if (isDamaged(check)) step(summary.damaged);
    if (check.verdict == KeepsakeCheck::Verdict::Unchecked) step(summary.unchecked);
    if (check.verdict == KeepsakeCheck::Verdict::Unreadable) step(summary.unreadable);
}

// Tells a stop the user asked for from a real failure by rethrowing it, the way to learn the type
// behind an exception_ptr. The pointer must not be null, so callers test `outcome.failure` first.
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
    // The constructor is private, so make_shared cannot reach it. The model has to live in a
    // shared_ptr, because its operations call weak_from_this() for their callbacks.
    return std::shared_ptr<LibraryModel>(new LibraryModel(std::move(supportDirectory), dialogs));
}

bool LibraryModel::busy() const {
    return work_ && work_->kind != Work::Kind::Checking && work_->kind != Work::Kind::Saving;
}

bool LibraryModel::checkingOrSaving() const { return work_ && !busy(); }

const std::optional<WorkProgress>& LibraryModel::workProgress() const {
    // The function returns a reference, so the idle case needs an empty value that outlives the
    // call.
    static const std::optional<WorkProgress> none;
    return work_ ? work_->progress : none;
}

LibraryControls LibraryModel::controls() const {
    // A check or a copy only reads the library: playing may go on, changing it waits.
    const bool free = !work_;
    const bool stoppable = work_ && work_->stop;
    // After a stop is asked for, the button stays shown but disabled until the work ends, since
    // the stop object remains with the work. Loading and removing never get a stop object, and an
    // import has none until its files are known.
    return LibraryControls{
        .acknowledgementEnabled = !busy(),
        .importEnabled = free && libraryRoot_.has_value() && termsAccepted_,
        .rowsEnabled = !busy(),
        .rowChangesEnabled = free,
        .progressShown = !free,
        .messageShown = message_.has_value(),
        .pendingShown = !pending_.empty(),
        .stopShown = stoppable,
        .stopEnabled = stoppable && !work_->stop->stopped(),
        .checkEnabled = free && libraryRoot_.has_value() && !packages_.empty(),
    };
}

// The returned pointer is the work's identity: endWork and progressed compare it with `work_`. A
// null result means other work holds the slot, and the caller must give up without changing
// anything.
LibraryModel::RunningWork LibraryModel::startWork(Work::Kind kind) {
    if (work_) return nullptr;
    work_ = std::make_shared<Work>(Work{kind, std::nullopt, nullptr});
    return work_;
}

LatestOnLoop<CopyProgress> LibraryModel::showProgress(const RunningWork& work,
                                                      WorkProgress progress) {
    // Earlier failures of the same "Open a keepsake" stay until it ends.
    if (importFailures_.empty()) message_.reset();
    // Each work gets a fresh stop object, so a stop asked of an earlier import cannot end the next
    // one. Progress is set before the reporter is handed out, because progressed() writes into it
    // without testing for it.
    work->stop = std::make_shared<ImportStop>();
    work->progress = std::move(progress);
    changed();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    return LatestOnLoop<CopyProgress>([self, work](CopyProgress done) {
        if (auto model = self.lock()) model->progressed(work, done);
    });
}

void LibraryModel::endWork(const RunningWork& work) {
    if (work_ == work) work_.reset();
}

void LibraryModel::changed(std::optional<KeepsakesMoved> moved) {
    // Callers finish updating their state first, since the handler may read any of it.
    if (changed_) changed_(moved);
}

void LibraryModel::showFailure(std::exception_ptr failure) {
    message_ = readerImportMessage(failure);
    changed();
}

void LibraryModel::load() {
    // The model is born with its loading work in `work_`, so startWork would refuse the first
    // load. That load takes over the existing handle instead; later calls find `firstLoad_` null
    // and must win the slot like any other work.
    RunningWork work = std::exchange(firstLoad_, nullptr);
    if (!work) {
        work = startWork(Work::Kind::Loading);
        if (!work) return;
        changed();
    }
    struct Library {
        std::filesystem::path root;
        LibraryListing listing;
        std::shared_ptr<PageZoomLevels> zoomLevels;
    };
    // The directory is asked for here on the UI loop, but its absence is thrown inside the task,
    // so it arrives at the completion callback like any other load failure.
    std::optional<std::filesystem::path> support = supportDirectory_();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    runInBackground<Library>(
        [support]() -> Library {
            if (!support) throw FormatFailure(FailureCode{"no-support-directory", {}});
            std::filesystem::path root = *support / "keepsakes";
            Library library{root, readLibrary(root),
                            PageZoomLevels::read(*support / "page-zoom.json")};
            library.zoomLevels->forgetAllMissingFrom(root);
            return library;
        },
        [self, work](Outcome<Library> outcome) {
            std::shared_ptr<LibraryModel> model = self.lock();
            if (!model) return;
            // The slot is freed before anything is reported, so the handler already sees the
            // controls of an idle library.
            model->endWork(work);
            if (outcome.failure) {
                model->showFailure(outcome.failure);
                return;
            }
            // Built before the lists are replaced, since it needs the old count: a reload from 2
            // keepsakes to 5 reports {0, 2, 5}. On failure the earlier lists stay.
            const KeepsakesMoved moved{0, model->packages_.size(),
                                       outcome.value->listing.packages.size()};
            model->libraryRoot_ = outcome.value->root;
            model->packages_ = std::move(outcome.value->listing.packages);
            model->pageZoomLevels_ = std::move(outcome.value->zoomLevels);
            model->unreadableFolders_ = std::move(outcome.value->listing.unreadable);
            model->changed(moved);
            // The sweep does not hold the work slot, so an import may start beside it; the process
            // start time keeps it from touching what this run writes. It works on copies of the
            // root and the list, so the model may change or go meanwhile.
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
    if (busy() || termsAccepted_ == accepted) return;
    termsAccepted_ = accepted;
    changed();
}

void LibraryModel::importDownloads() {
    // This covers the terms, the root and the free slot at once; the code below relies on it when
    // it dereferences `libraryRoot_` and takes the handle from startWork without a test.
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
    RunningWork work = startWork(Work::Kind::Importing);
    changed();
    std::weak_ptr<LibraryModel> self = weak_from_this();
    try {
        dialogs_->pickFiles([self, work](PickedFiles picked) {
            if (auto model = self.lock()) model->importPicked(work, std::move(picked));
        });
    } catch (...) {
        // Without this the slot would stay taken after a picker that could not be shown, and no
        // other work could start.
        endWork(work);
        showFailure(std::current_exception());
    }
}

void LibraryModel::importNextPending() {
    // The download leaves the waiting list before its import starts, so a failed one is not
    // retried. Needs a waiting download and a free slot. An import that fails at once comes back
    // here through importEnded, and that recursion ends because the queue count drops each time.
    Download next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    --queuedImports_;
    RunningWork work = startWork(Work::Kind::Importing);
    changed();
    importPicked(work, std::move(next));
}

// Returns true when the download is waiting afterwards, also when the same files were already
// there, so dropping them again with the box ticked still starts the import. An empty download is
// ignored without a message.
bool LibraryModel::accept(Download files) {
    if (files.empty()) return false;
    bool local = std::all_of(files.begin(), files.end(),
                             [](const PickedFile& file) { return file.localPath.has_value(); });
    if (!local) {
        refuseDrop();
        return false;
    }
    auto sameFiles = [&files](const Download& waiting) {
        // Compares paths in order, so the same files listed in another order make a second
        // download.
        return std::equal(waiting.begin(), waiting.end(), files.begin(), files.end(),
                          [](const PickedFile& a, const PickedFile& b) {
                              return a.localPath == b.localPath;
                          });
    };
    if (std::none_of(pending_.begin(), pending_.end(), sameFiles)) {
        pending_.push_back(std::move(files));
    }
    // A message about an earlier attempt no longer applies; one about a running import does.
    if (!busy()) message_.reset();
    changed();
    return true;
}

void LibraryModel::handOver(Download files) { accept(std::move(files)); }

void LibraryModel::drop(Download files) {
    // With the box already ticked, the drop is the pick.
    if (accept(std::move(files)) && termsAccepted_) importDownloads();
}

void LibraryModel::refuseDrop() {
    showFailure(std::make_exception_ptr(FormatFailure(FailureCode{"not-on-this-device", {}})));
}

void LibraryModel::clearPending(std::size_t index) {
    if (index >= pending_.size()) return;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    // The queue is the front part of the list, so only a removal inside it shortens it. With 2
    // queued of 3 waiting, dropping index 1 leaves 1 queued, while dropping index 2 leaves 2.
    if (index < queuedImports_) --queuedImports_;
    changed();
}

void LibraryModel::stopWork() {
    if (!controls().stopEnabled) return;
    // This only raises the flag. The slot stays taken until the work's own callback runs, so
    // nothing new starts while the old work is still tidying up.
    work_->stop->stop();
    // The downloads it had yet to reach wait for another "Open a keepsake".
    queuedImports_ = 0;
    changed();
}

void LibraryModel::importPicked(const RunningWork& work, PickedFiles picked) {
    // The picker was dismissed: the work ends without a message, but the box stays unticked.
    if (!picked) {
        endWork(work);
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
        // One file without a local path refuses the whole pick, rather than importing a part of
        // it.
        if (paths.size() < picked->size()) {
            throw FormatFailure(FailureCode{"not-downloaded", {}});
        }
        // The helper tells its progress up to ten times a second; the loop gets the latest.
        LatestOnLoop<CopyProgress> progress = showProgress(work, {name, std::nullopt});
        importPackage(
            *libraryRoot_, paths,
            [self, work, name](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                if (auto model = self.lock()) model->importEnded(work, name, std::move(outcome));
            },
            ImportControl{[progress](CopyProgress copied) { progress.send(copied); }, work->stop});
    } catch (...) {
        // A failure before the import got going takes the same route as a later one, so the slot
        // is freed and the queue goes on. The work may have no stop object yet, which is why
        // importEnded tests for it.
        importEnded(work, name, {.value = std::nullopt, .failure = std::current_exception()});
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
    // Asking for the filter with nothing damaged turns into asking for the full list, so the
    // filter never shows an empty list for that reason.
    damagedOnly = damagedOnly && checkSummary_ && checkSummary_->damaged > 0;
    if (damagedOnly_ == damagedOnly) return;
    damagedOnly_ = damagedOnly;
    changed();
}

void LibraryModel::checkKeepsakes() {
    if (!controls().checkEnabled) return;
    // The task gets its own copy of the directories and never touches the model. Imports and
    // removals wait for the slot, so the list is the same when the verdicts come back.
    std::vector<std::filesystem::path> directories;
    for (const auto& package : packages_) directories.push_back(package->directory());
    RunningWork work = startWork(Work::Kind::Checking);
    LatestOnLoop<CopyProgress> progress =
        showProgress(work, {"", std::nullopt, WorkProgress::Work::Checking});
    std::weak_ptr<LibraryModel> self = weak_from_this();
    runInBackground<std::vector<CheckedKeepsake>>(
        [directories, progress, stop = work->stop] {
            // The qualification is needed: inside the class the plain name finds the member
            // function, not the free one.
            return quorvane::checkKeepsakes(
                directories, [progress](CopyProgress done) { progress.send(done); },
                [stop] { return stop->stopped(); });
        },
        [self, work](Outcome<std::vector<CheckedKeepsake>> outcome) {
            auto model = self.lock();
            if (!model) return;
            model->endWork(work);
            if (outcome.failure) {
                model->showFailure(outcome.failure);
                return;
            }
            // A new result replaces the old summary instead of adding to it. An empty result
            // leaves the earlier summary and verdicts as they were.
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
            // Reporting all rows as replaced by as many others, {0, 4, 4} for four keepsakes,
            // makes the list draw each again although none moved.
            model->changed(outcome.value->empty() ? std::nullopt
                                                  : std::optional(KeepsakesMoved{0, count, count}));
        });
}

void LibraryModel::saveCopy(std::shared_ptr<const KeepsakePackage> package) {
    // Tested again through startWork after the dialog, because the dialog holds no slot and other
    // work may begin while it is open.
    if (!controls().rowChangesEnabled) return;
    std::weak_ptr<LibraryModel> self = weak_from_this();
    auto chosen = [self, package](std::optional<std::filesystem::path> zipFile) {
        auto model = self.lock();
        if (!model || !zipFile) return;
        // Whatever started while the dialog was open goes first.
        RunningWork work = model->startWork(Work::Kind::Saving);
        if (!work) return;
        LatestOnLoop<CopyProgress> progress = model->showProgress(
            work, {keepsakeName(*package), std::nullopt, WorkProgress::Work::Saving});
        runInBackground<bool>(
            [package, zipFile = *zipFile, progress, stop = work->stop] {
                exportKeepsake(
                    *package, zipFile, [progress](CopyProgress done) { progress.send(done); },
                    [stop] { return stop->stopped(); });
                return true;
            },
            [self, work, package, zipFile = *zipFile](Outcome<bool> outcome) {
                auto model = self.lock();
                if (!model) return;
                model->endWork(work);
                // A stopped copy still reports a change, so the progress block goes away, but sets
                // no message.
                if (outcome.failure && isStop(outcome.failure)) {
                    model->changed();
                } else if (outcome.failure) {
                    model->showFailure(outcome.failure);
                } else {
                    model->message_ = copySavedText(*package, zipFile);
                    model->changed();
                }
            });
    };
    try {
        dialogs_->chooseCopyLocation(suggestedCopyName(*package), std::move(chosen));
    } catch (...) {
        showFailure(std::current_exception());
    }
}

void LibraryModel::progressed(const RunningWork& work, CopyProgress copied) {
    // A report that arrives after its work ended, or was stopped, shows nothing.
    if (work != work_ || work->stop->stopped()) return;
    work->progress->copied = copied;
    changed();
}

void LibraryModel::importEnded(const RunningWork& work, const std::string& name,
                               Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
    const bool stopped = work->stop && work->stop->stopped();
    endWork(work);
    // Decided after the slot is free but before the outcome is shown. It stays false for a single
    // picked import, which has no queue.
    const bool more = queuedImports_ > 0 && !pending_.empty();
    if (outcome.failure && isStop(outcome.failure)) {
        changed();
    } else if (outcome.failure) {
        // Of several downloads, each failure names its own, and none hides another.
        std::string text = readerImportMessage(outcome.failure);
        if (!openImported_) text = notAddedText(name, text);
        // The whole list is joined again for each failure, with a blank line between: two failures
        // show as two paragraphs. The list is cleared at the end of the run, while the message
        // stays.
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
        // Reached after the last download or a stop, so the next run starts without an old count
        // or old failures.
        queuedImports_ = 0;
        importFailures_.clear();
    }
}

void LibraryModel::imported(std::shared_ptr<const KeepsakePackage> package, bool openNow) {
    packages_.push_back(package);
    // The new keepsake is listed, to be found where it was added.
    damagedOnly_ = false;
    // The keepsake goes in at the end, so a fifth one reports {4, 0, 1}.
    changed(KeepsakesMoved{packages_.size() - 1, 0, 1});
    if (openNow && dialogs_->inSight()) open(std::move(package), std::nullopt);
}

void LibraryModel::forgetCheck(const KeepsakePackage& package) {
    auto found = checks_.find(package.directory());
    if (found == checks_.end()) return;
    // The stored verdict is the one that was counted, so taking it out keeps the summary exact.
    // With 3 checked and 1 damaged, removing the damaged one leaves 2 and 0 and turns the filter
    // off; removing the last one checked drops the summary.
    if (checkSummary_) {
        tally(*checkSummary_, found->second, false);
        if (checkSummary_->damaged == 0) damagedOnly_ = false;
        if (checkSummary_->checked == 0) checkSummary_.reset();
    }
    checks_.erase(found);
}

void LibraryModel::open(std::shared_ptr<const KeepsakePackage> package,
                        std::optional<std::string> document, std::function<void()> closed) {
    std::weak_ptr<LibraryModel> self = weak_from_this();
    auto play = [self, package](const std::string& chosen, std::function<void()> closed) {
        auto model = self.lock();
        if (!model) return;
        try {
            // The dialogs get a callable in any case, even when the caller gave none.
            model->dialogs_->play(
                package, chosen, closed ? closed : [] {});
        } catch (...) {
            // Nothing was pushed: the failure shows where every other one does.
            model->message_ = readerImportMessage(std::current_exception());
            model->changed();
            if (closed) closed();
        }
    };
    // With a single document there is nothing to choose, so the chooser is skipped.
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
                                     // Dismissing the chooser also runs `closed`, so a caller
                                     // waiting for the end of playback is not left hanging.
                                     closed();
                                 }
                             });
}

void LibraryModel::remove(std::shared_ptr<const KeepsakePackage> package, std::string document) {
    if (!controls().rowChangesEnabled) return;
    std::weak_ptr<LibraryModel> self = weak_from_this();
    dialogs_->confirmRemoval(removalQuestion(document), [self, package, document](bool confirmed) {
        auto model = self.lock();
        if (!confirmed || !model) return;
        // Whatever started while the question was asked goes first.
        RunningWork work = model->startWork(Work::Kind::Removing);
        if (!work) return;
        model->changed();
        runInBackground<std::shared_ptr<const KeepsakePackage>>(
            [package, document] { return package->removeDocument(document); },
            [self, work, package](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                auto model = self.lock();
                if (!model) return;
                model->endWork(work);
                if (outcome.failure) {
                    model->showFailure(outcome.failure);
                } else {
                    model->removed(package, *outcome.value);
                }
            });
    });
}

void LibraryModel::removed(const std::shared_ptr<const KeepsakePackage>& package,
                           std::shared_ptr<const KeepsakePackage> remaining) {
    // Looks for the same object, not an equal one. A reload puts new objects in the list, so a
    // package held from before it is not found, and the list is left as it is.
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
        // With its last document gone, the keepsake takes its verdict, zoom level and cover with
        // it. All go before the change is reported, so the handler sees no trace of them. When
        // documents remain, only the package object is swapped and these are kept.
        forgetCheck(*package);
        if (pageZoomLevels_) pageZoomLevels_->forget(*package);
        forgetCover(coverFolder(), *package);
        packages_.erase(found);
        changed(KeepsakesMoved{position, 1, 0});
    }
}

}  // namespace quorvane
