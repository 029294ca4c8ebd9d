/*
 * Carries out importing, opening and removing keepsakes on a state object shared with its
 * observer. Each action changes the state first and then calls changed(), so the observer redraws
 * from finished values. Questions to the user go through the dialogs object, and longer work
 * reports back through callbacks that hold only a weak pointer and do nothing once the actions are
 * gone. An import or removal sets _busy at its start and clears it when its outcome arrives. The
 * free functions at the end derive control states, rows and texts from that data without changing
 * it.
 */
#include "main/library_actions.h"

#include <algorithm>

#include "common/background.h"
#include "common/failures.h"
#include "main/reader_import_message.h"
#include "package_store/import_package.h"

namespace quorvane {
namespace {

const char* const notOnThisDevice =
    "Only files on this device can be added. Drag your download from the file manager, or "
    "download it to this device first.";

}  // namespace

// The dialogs are kept by address, so they must outlive these actions.
LibraryActions::LibraryActions(std::shared_ptr<LibraryState> state, LibraryDialogs& dialogs)
    : state_(std::move(state)), dialogs_(&dialogs) {}

// The object has to be owned by a shared_ptr from the start: the callbacks use weak_from_this,
// which gives an empty pointer otherwise, and each answer would be dropped.
std::shared_ptr<LibraryActions> LibraryActions::create(std::shared_ptr<LibraryState> state,
                                                       LibraryDialogs& dialogs) {
    return std::shared_ptr<LibraryActions>(new LibraryActions(std::move(state), dialogs));
}

void LibraryActions::changed() {
    if (state_->onChanged) state_->onChanged();
}

// Ends the running action: _busy is cleared together with setting the message, so one redraw shows
// the failure and enables the controls again.
void LibraryActions::failed(std::exception_ptr failure) {
    state_->_busy = false;
    state_->_message = readerImportMessage(failure);
    changed();
}

// Files already pending are imported directly; with none pending the file dialog opens, and its
// answer goes to the same importPicked. A second call during an import returns at the first check.
void LibraryActions::_import() {
    LibraryState& state = *state_;
    if (state._busy || !state._libraryRoot || !state._termsAccepted) return;
    // Every attempt needs a fresh tick, whatever its outcome.
    state._termsAccepted = false;
    state._busy = true;
    state._message.reset();
    // The pending files are taken out before the import starts, so a failed attempt does not leave
    // them waiting.
    std::vector<PickedFile> pending = std::move(state._pending);
    state._pending.clear();
    changed();

    if (!pending.empty()) {
        importPicked(std::move(pending));
        return;
    }
    std::weak_ptr<LibraryActions> self = weak_from_this();
    try {
        dialogs_->pickFiles([self](PickedFiles picked) {
            if (auto actions = self.lock()) actions->importPicked(std::move(picked));
        });
    } catch (...) {
        // If the dialog cannot be opened, its callback may not run, so _busy has to be cleared
        // here.
        failed(std::current_exception());
    }
}

// All or nothing: if one of three files has no local path, none is taken and the files pending
// from before stay. Accepted files replace the earlier pending ones and are not added to them. An
// empty list changes nothing and shows no message.
bool LibraryActions::accept(std::vector<PickedFile> files) {
    if (files.empty()) return false;
    bool local = std::all_of(files.begin(), files.end(),
                             [](const PickedFile& file) { return file.localPath.has_value(); });
    if (!local) {
        refuseDrop();
        return false;
    }
    state_->_pending = std::move(files);
    // A message about an earlier attempt no longer applies; one about a running import does.
    if (!state_->_busy) state_->_message.reset();
    changed();
    return true;
}

// Only queues the files; even with the terms accepted, the import waits for a call of _import.
void LibraryActions::handOver(std::vector<PickedFile> files) { accept(std::move(files)); }

void LibraryActions::drop(std::vector<PickedFile> files) {
    // With the box already ticked, the drop is the pick.
    if (accept(std::move(files)) && state_->_termsAccepted) _import();
}

void LibraryActions::refuseDrop() {
    state_->_message = notOnThisDevice;
    changed();
}

void LibraryActions::clearPending() {
    state_->_pending.clear();
    changed();
}

// Expects _busy to be set already, as _import does. An empty optional means that no files were
// picked, and ends the attempt without a message.
void LibraryActions::importPicked(PickedFiles picked) {
    if (!picked) {
        state_->_busy = false;
        changed();
        return;
    }
    std::weak_ptr<LibraryActions> self = weak_from_this();
    try {
        std::vector<std::string> paths;
        for (const PickedFile& file : *picked) {
            if (file.localPath) paths.push_back(*file.localPath);
        }
        // A shorter list means that some file had no local path: 3 picked with 2 paths throws. The
        // catch below turns it into a message like any other failure, and nothing is imported.
        if (paths.size() < picked->size()) {
            throw FormatFailure("Download these files to this device first.");
        }
        importPackage(*state_->_libraryRoot, paths,
                      [self](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                          auto actions = self.lock();
                          if (!actions) return;
                          // The failure is checked first, because the value is read only for a
                          // successful outcome.
                          if (outcome.failure) {
                              actions->failed(outcome.failure);
                              return;
                          }
                          std::shared_ptr<const KeepsakePackage> package = *outcome.value;
                          actions->state_->_packages.push_back(package);
                          actions->state_->_busy = false;
                          actions->changed();
                          // The keepsake is in the list and redrawn before it opens, so the list
                          // is up to date behind it. When the dialogs are out of sight it is only
                          // added.
                          if (actions->dialogs_->inSight()) actions->_open(package, std::nullopt);
                      });
    } catch (...) {
        failed(std::current_exception());
    }
}

// Without a given document, a package with exactly one opens it directly, and any other count goes
// to the chooser. `closed` may be empty.
void LibraryActions::_open(std::shared_ptr<const KeepsakePackage> package,
                           std::optional<std::string> document, std::function<void()> closed) {
    std::weak_ptr<LibraryActions> self = weak_from_this();
    // Captures the package by value, so it stays alive while the chooser is open.
    auto play = [self, package](const std::string& chosen, std::function<void()> closed) {
        auto actions = self.lock();
        if (!actions) return;
        try {
            // An empty `closed` is replaced by a function that does nothing, so play gets one it
            // can call.
            actions->dialogs_->play(
                package, chosen, closed ? closed : [] {});
        } catch (...) {
            // Nothing was pushed: the failure shows where every other one does.
            actions->state_->_message = readerImportMessage(std::current_exception());
            actions->changed();
            // A caller waiting for the document to close is told here too, as a failed start gives
            // it nothing to wait for.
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
                                     // Leaving the chooser without a choice counts as closing, so
                                     // the caller is still told.
                                     closed();
                                 }
                             });
}

void LibraryActions::_remove(std::shared_ptr<const KeepsakePackage> package, std::string document) {
    std::weak_ptr<LibraryActions> self = weak_from_this();
    dialogs_->confirmRemoval(removalQuestion(document), [self, package, document](bool confirmed) {
        auto actions = self.lock();
        if (!confirmed || !actions) return;
        // _busy is set only after the user confirms, so the open question alone does not disable
        // the controls.
        actions->state_->_busy = true;
        actions->changed();
        runInBackground<std::shared_ptr<const KeepsakePackage>>(
            [package, document] { return package->removeDocument(document); },
            [self, package](Outcome<std::shared_ptr<const KeepsakePackage>> outcome) {
                auto actions = self.lock();
                if (!actions) return;
                if (outcome.failure) {
                    actions->failed(outcome.failure);
                    return;
                }
                PackageList& packages = actions->state_->_packages;
                // Looked up again by pointer when the result arrives, since the list may have
                // changed in the meantime. A package no longer in it is left alone.
                auto found = std::find(packages.begin(), packages.end(), package);
                // A null result takes the package out of the list; otherwise the new package takes
                // the old one's place. Removing from B in A, B, C gives A, C or A, B2, C, so the
                // order is kept.
                if (*outcome.value == nullptr) {
                    if (found != packages.end()) packages.erase(found);
                } else if (found != packages.end()) {
                    *found = *outcome.value;
                }
                actions->state_->_busy = false;
                actions->changed();
            });
    });
}

// Derived afresh from the state on each call, so the controls cannot drift from it. Importing
// needs all three: not busy, a library root and accepted terms.
LibraryControls libraryControls(const LibraryState& state) {
    return LibraryControls{
        .acknowledgementEnabled = !state._busy,
        .importEnabled = !state._busy && state._libraryRoot.has_value() && state._termsAccepted,
        .rowsEnabled = !state._busy,
        .progressShown = state._busy,
        .messageShown = state._message.has_value(),
        .pendingShown = !state._pending.empty(),
    };
}

// Gives one row per document, in package order. The package title goes before "On this device"
// only when it is not empty and differs from the document's name, so the same text is not shown
// twice in a row.
std::vector<LibraryRow> libraryRows(const PackageList& packages) {
    std::vector<LibraryRow> rows;
    for (const auto& package : packages) {
        for (const std::string& document : package->documents()) {
            std::string title = documentName(document);
            std::string subtitle = "On this device";
            if (!package->title().empty() && package->title() != title) {
                subtitle = package->title() + " \u00b7 " + subtitle;
            }
            rows.push_back(LibraryRow{package, document, std::move(title), std::move(subtitle)});
        }
    }
    return rows;
}

std::string documentName(std::string_view document) {
    // Takes what follows the last slash: "a/b/song" gives "song", and a name without a slash is
    // used whole.
    std::size_t slash = document.rfind('/');
    std::string_view name = slash == std::string_view::npos ? document : document.substr(slash + 1);
    // Cuts by length only, so the extension returned must be no longer than the name, or
    // remove_suffix is undefined.
    name.remove_suffix(lowerCaseExtension(name).size());
    return std::string(name);
}

std::string removalQuestion(std::string_view document) {
    return "Remove \u201c" + documentName(document) +
           "\u201d from this Reader? Other keepsakes and your original download will remain.";
}

// A single file is shown by name, any other number as a count: three files give "Ready to add: 3
// files".
std::string pendingDownloadText(const std::vector<PickedFile>& files) {
    if (files.size() == 1) return "Ready to add: " + files.front().name;
    return "Ready to add: " + std::to_string(files.size()) + " files";
}

std::string savedKeepsakesTooltip(std::size_t count) {
    return std::to_string(count) + " saved keepsakes";
}

}  // namespace quorvane
