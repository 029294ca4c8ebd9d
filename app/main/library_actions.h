#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/picked_file.h"
#include "main/library_loading.h"

namespace quorvane {

// What the library's actions ask of the screen around them. Each `done` runs once, on the UI
// loop, after the user answered; none of them is called again after the screen has gone.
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
    // Pushes the playback screen of `document`; `closed` runs when the user leaves it.
    // Throws when the screen cannot be made.
    virtual void play(std::shared_ptr<const KeepsakePackage> package, const std::string& document,
                      std::function<void()> closed) = 0;
    // Whether the screen is in front of the user. A closed window lets running work finish
    // out of sight: nothing may appear on its own after that.
    virtual bool inSight() const = 0;
};

// The library screen's three actions on its state. The screen owns the only reference to this
// object; an action that finds it gone after a wait stops there, leaving the state alone.
class LibraryActions : public std::enable_shared_from_this<LibraryActions> {
public:
    static std::shared_ptr<LibraryActions> create(std::shared_ptr<LibraryState> state,
                                                  LibraryDialogs& dialogs);

    const std::shared_ptr<LibraryState>& state() const { return state_; }

    // Ticked box, picker, import, the new keepsake appended and opened at once (only appended
    // when the window was closed meanwhile). Every attempt unticks the box; failures end in
    // `_message`. A pending download is imported in place of the picker's files, and the
    // picker is not shown.
    void _import();
    // Files the desktop handed over (the command line, a second launch) become the pending
    // download, replacing any earlier one. They wait for the tick and "Open a keepsake", also
    // while the Reader is busy. Files not on this device are refused with a message.
    void handOver(std::vector<PickedFile> files);
    // Files dropped on the screen: handed over, and imported at once when the box is ticked.
    void drop(std::vector<PickedFile> files);
    // A drop that holds no files (text, a web address) is refused with a message.
    void refuseDrop();
    // Forgets the pending download.
    void clearPending();
    // Plays `document`, or the only document, or the one chosen in the chooser. `closed` runs
    // when the playback screen is left, or at once when nothing was played.
    void _open(std::shared_ptr<const KeepsakePackage> package, std::optional<std::string> document,
               std::function<void()> closed = {});
    // After "Remove", takes `document` out of `package` off the UI loop and replaces or drops
    // the record in place.
    void _remove(std::shared_ptr<const KeepsakePackage> package, std::string document);

private:
    LibraryActions(std::shared_ptr<LibraryState> state, LibraryDialogs& dialogs);

    bool accept(std::vector<PickedFile> files);
    void importPicked(PickedFiles picked);
    void failed(std::exception_ptr failure);
    void changed();

    std::shared_ptr<LibraryState> state_;
    LibraryDialogs* dialogs_;
};

// What the screen enables and shows for a state.
struct LibraryControls {
    bool acknowledgementEnabled;  // the box reports changes (its onChanged is present)
    bool importEnabled;           // "Open a keepsake"
    bool rowsEnabled;             // row press and remove button
    bool progressShown;
    bool messageShown;
    bool pendingShown;            // "Ready to add: ...", with its button
};
LibraryControls libraryControls(const LibraryState& state);

// One row of the keepsake panel: one document of one keepsake. The subtitle names the keepsake
// when the document's name differs from it, so that rows of keepsakes whose documents share a
// name ("index") still tell them apart.
struct LibraryRow {
    std::shared_ptr<const KeepsakePackage> package;
    std::string document;
    std::string title;
    std::string subtitle;
};
// Every document of every keepsake, grouped by keepsake in list order.
std::vector<LibraryRow> libraryRows(const PackageList& packages);

// A document's file name without its folders and its last extension: "a/Our Story.html" is
// "Our Story".
std::string documentName(std::string_view document);
// The removal confirmation's text for `document`.
std::string removalQuestion(std::string_view document);
// The pending download's line: "Ready to add: <file name>" or "Ready to add: <n> files".
std::string pendingDownloadText(const std::vector<PickedFile>& files);
// The count badge's tooltip.
std::string savedKeepsakesTooltip(std::size_t count);

}  // namespace quorvane
