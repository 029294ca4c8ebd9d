#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/background.h"
#include "components/picked_file.h"
#include "library/library_listing.h"
#include "library/library_texts.h"
#include "library/page_zoom.h"

namespace quorvane {

class ImportStop;

// What the library asks of the screen around it. Each `done` runs once, on the UI loop, after
// the user answered; none of them is called again after the screen has gone.
class LibraryDialogs {
public:
    virtual ~LibraryDialogs() = default;

    // The file picker: several files of any type, no filter, no starting folder, no title.
    // Throws when there is no file picker to show.
    virtual void pickFiles(std::function<void(PickedFiles)> done) = 0;
    // "Choose your keepsake": one option per document path as stored; nothing when dismissed.
    virtual void chooseDocument(const std::vector<std::string>& documents,
                                std::function<void(std::optional<std::string>)> done) = 0;
    // "Remove this library copy?" asking `question`; true only for "Remove".
    virtual void confirmRemoval(const std::string& question, std::function<void(bool)> done) = 0;
    // The desktop's save dialog, suggesting `suggestedName`: where the copy goes, or nothing
    // when dismissed. Throws when there is no dialog to show.
    virtual void chooseCopyLocation(
        const std::string& suggestedName,
        std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Pushes the playback screen of `document`; `closed` runs when the user leaves it.
    // Throws when the screen cannot be made.
    virtual void play(std::shared_ptr<const KeepsakePackage> package, const std::string& document,
                      std::function<void()> closed) = 0;
    // Whether the screen is in front of the user. A closed window lets running work finish
    // out of sight: nothing may appear on its own after that.
    virtual bool inSight() const = 0;
};

// What the screen enables and shows.
struct LibraryControls {
    bool acknowledgementEnabled;  // the box reports changes
    bool importEnabled;           // "Open a keepsake"
    bool rowsEnabled;             // row press: opening and playing
    bool rowChangesEnabled;       // each row's save and remove buttons
    bool progressShown;
    bool messageShown;
    bool pendingShown;  // a "Ready to add: ..." line with its button for each waiting download
    bool stopShown;     // the progress block's "Stop", while an import, check or copy runs
    bool stopEnabled;
    bool checkEnabled;  // "Check my keepsakes", when there are keepsakes and nothing runs
};

// How a change moved the list of keepsakes, as a list model reports it: at `position`,
// `removed` keepsakes gave way to `added` others.
struct KeepsakesMoved {
    std::size_t position = 0;
    std::size_t removed = 0;
    std::size_t added = 0;

    bool operator==(const KeepsakesMoved&) const = default;
};

// The library the screen shows: its keepsakes, the terms box, the download waiting to be
// added, the running work and the last failure. Its state changes only through the operations
// below, always on the UI loop, and each change is reported once through the change handler.
//
// Loading: busy, no root, no keepsakes, no message. Ready: root and keepsakes. Failed: the
// failure's text alone. One piece of work runs at a time, the load, an import, a removal, a check
// or a copy, and only its own end ends it; work asked for meanwhile does not start. Busy covers
// the library's own work (loading, an import, a removal); a check or a copy runs beside playback:
// rows still open, but removals, copies and imports wait until it ends. The screen owns the only
// reference; work that ends after the model has gone stops there and changes nothing.
class LibraryModel : public std::enable_shared_from_this<LibraryModel> {
public:
    // One download: the files of one pick, drop or hand-over.
    using Download = std::vector<PickedFile>;
    using SupportDirectory = std::function<std::optional<std::filesystem::path>()>;
    // Called after every change; `moved` tells how the list of keepsakes moved, when it did.
    using ChangeHandler = std::function<void(std::optional<KeepsakesMoved> moved)>;

    static std::shared_ptr<LibraryModel> create(SupportDirectory supportDirectory,
                                                LibraryDialogs& dialogs);

    void setChangeHandler(ChangeHandler handler) { changed_ = std::move(handler); }

    bool busy() const;
    const std::optional<std::filesystem::path>& libraryRoot() const { return libraryRoot_; }
    const PackageList& packages() const { return packages_; }
    bool termsAccepted() const { return termsAccepted_; }
    const std::optional<std::string>& message() const { return message_; }
    // A check of the keepsakes or the saving of a copy is running.
    bool checkingOrSaving() const;
    // Folders the last load could not read, and left as they were.
    const UnreadableFolders& unreadableFolders() const { return unreadableFolders_; }
    // Downloads handed over by the desktop or dropped, each waiting to be imported, in the
    // order they came; empty when none are.
    const std::vector<Download>& pending() const { return pending_; }
    // The running work's name and progress: an import from the pick until it ends, a check of
    // the keepsakes, or the saving of a copy.
    const std::optional<WorkProgress>& workProgress() const;
    // What the last check in this model's life found of `package`'s keepsake, if it was checked.
    std::optional<KeepsakeCheck> checkOf(const KeepsakePackage& package) const;
    // What the last check found of the keepsakes it went through that are still here; nothing
    // before a check has ended.
    const std::optional<CheckSummary>& checkSummary() const { return checkSummary_; }
    // Whether the list shows only the damaged keepsakes; never while none is damaged.
    bool damagedOnly() const { return damagedOnly_; }
    // Whether the list shows `package` now.
    bool shows(const KeepsakePackage& package) const;
    // The zoom level of each keepsake's pages, read with the library; nothing before it has
    // loaded. A keepsake's level goes with the keepsake.
    const std::shared_ptr<PageZoomLevels>& pageZoomLevels() const { return pageZoomLevels_; }
    LibraryControls controls() const;

    // Reads the library off the UI loop; every outcome ends in the model, none reaches the
    // caller. What interrupted imports, removals and saves left is swept after the list is in.
    // The model is made loading, and its first load ends that; a later one starts only when no
    // other work runs.
    void load();
    // The terms box, ticked or not; ignored while busy, when the box does not take changes.
    void setTermsAccepted(bool accepted);
    // Ticked box, picker, import, the new keepsake appended and opened at once (only appended
    // when the window was closed meanwhile). Every attempt unticks the box; failures end in
    // `message()`. A pending download is imported in place of the picker's files, and the
    // picker is not shown.
    void importDownloads();
    // Files the desktop handed over (the command line, a second launch) wait as one more
    // download after those already waiting (the same files twice wait once). They wait for the
    // tick and "Open a keepsake", also while the Reader is busy; "Open a keepsake" then adds
    // every waiting download, one after another, and opens the new keepsake only when there
    // was one. Files not on this device are refused with a message.
    void handOver(Download files);
    // Files dropped on the screen: handed over, and imported at once when the box is ticked.
    void drop(Download files);
    // A drop that holds no files (text, a web address) is refused with a message.
    void refuseDrop();
    // Forgets the waiting download at `index` ("Don't add"), even one that a running "Open a
    // keepsake" has yet to reach.
    void clearPending(std::size_t index);
    // Ends the running import, check or copy at the user's wish: an import's helper is killed,
    // the library stays as it was, a check keeps no verdict, a copy leaves no file, and no
    // message is shown. Downloads the import had yet to reach wait again. The work shows until
    // it has tidied up.
    void stopWork();
    // Checks every stored file of every keepsake off the UI loop, with its progress; the
    // verdicts are kept for the model's life, until a keepsake is removed, and its rows show
    // them.
    void checkKeepsakes();
    // Lists only the damaged keepsakes, or all of them again. A new keepsake, or a check that
    // finds none damaged, lists all of them again.
    void showDamagedOnly(bool damagedOnly);
    // After the save dialog, writes a copy of `package` as a ZIP off the UI loop, with its
    // progress; the outcome ends in `message()`.
    void saveCopy(std::shared_ptr<const KeepsakePackage> package);
    // Plays `document`, or the only document, or the one chosen in the chooser. `closed` runs
    // when the playback screen is left, or at once when nothing was played.
    void open(std::shared_ptr<const KeepsakePackage> package, std::optional<std::string> document,
              std::function<void()> closed = {});
    // After "Remove", takes `document` out of `package` off the UI loop and replaces or drops
    // the keepsake in place; a keepsake dropped takes its zoom level with it.
    void remove(std::shared_ptr<const KeepsakePackage> package, std::string document);

private:
    // The one piece of work that runs.
    struct Work {
        enum class Kind { Loading, Importing, Removing, Checking, Saving };
        Kind kind;
        // What the progress block shows of an import once its files are known, of a check and
        // of a copy, and what stops it.
        std::optional<WorkProgress> progress;
        std::shared_ptr<ImportStop> stop;
    };
    using RunningWork = std::shared_ptr<Work>;

    LibraryModel(SupportDirectory supportDirectory, LibraryDialogs& dialogs);

    // Starts work of `kind` when no work runs; its handle, which ends it, or nullptr.
    RunningWork startWork(Work::Kind kind);
    // Gives running work its progress and Stop; returns what reports its progress.
    LatestOnLoop<CopyProgress> showProgress(const RunningWork& work, WorkProgress progress);
    // Ends `work`, when it is the work that runs; any other is left as it is.
    void endWork(const RunningWork& work);

    bool accept(Download files);
    void importNextPending();
    void importPicked(const RunningWork& work, PickedFiles picked);
    void progressed(const RunningWork& work, CopyProgress copied);
    void importEnded(const RunningWork& work, const std::string& name,
                     Outcome<std::shared_ptr<const KeepsakePackage>> outcome);
    void imported(std::shared_ptr<const KeepsakePackage> package, bool openNow);
    void removed(const std::shared_ptr<const KeepsakePackage>& package,
                 std::shared_ptr<const KeepsakePackage> remaining);
    void showFailure(std::exception_ptr failure);
    // A removed keepsake leaves the verdicts and their summary.
    void forgetCheck(const KeepsakePackage& package);
    void changed(std::optional<KeepsakesMoved> moved = std::nullopt);

    SupportDirectory supportDirectory_;
    LibraryDialogs* dialogs_;
    ChangeHandler changed_;

    // The model is made loading; its first load takes this work and ends it.
    RunningWork work_ = std::make_shared<Work>(Work{Work::Kind::Loading, std::nullopt, nullptr});
    RunningWork firstLoad_ = work_;
    std::optional<std::filesystem::path> libraryRoot_;
    PackageList packages_;
    std::shared_ptr<PageZoomLevels> pageZoomLevels_;
    bool termsAccepted_ = false;
    std::optional<std::string> message_;
    UnreadableFolders unreadableFolders_;
    std::vector<Download> pending_;
    // How many of the first waiting downloads the running "Open a keepsake" has yet to add, and
    // whether it opens what it adds (only when it adds one download).
    std::size_t queuedImports_ = 0;
    bool openImported_ = true;
    // The failures of the running "Open a keepsake", when it adds several downloads.
    std::vector<std::string> importFailures_;
    std::map<std::filesystem::path, KeepsakeCheck> checks_;
    std::optional<CheckSummary> checkSummary_;
    bool damagedOnly_ = false;
};

}  // namespace quorvane
