#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "components/picked_file.h"

namespace Gtk {
class Window;
}

namespace quorvane {

// The file picker's native half: the host's, or a test's fake.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Several files of any type, no filter, no starting folder, no title; the files in the
    // picker's order, or nothing when the user cancelled. `done` runs once, on the UI loop.
    virtual void pickFiles(Gtk::Window* parent, std::function<void(PickedFiles)> done) = 0;
    // The desktop's save dialog with `suggestedName` filled in (it asks before replacing a
    // file): the local path chosen, or nothing when the user cancelled. `done` runs once, on
    // the UI loop.
    virtual void chooseSaveLocation(
        Gtk::Window* parent, const std::string& suggestedName,
        std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The web view's native half, as far as the Reader needs it outside playback: handing an
// address to the system's browser or mail application.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // `done(true)` once some application took `url`, `done(false)` when none did. Runs once,
    // on the UI loop.
    virtual void openLink(const std::string& url, Gtk::Window* parent,
                          std::function<void(bool opened)> done) = 0;
};

// The per-application support directory, or nothing when the system names none.
using DirectoryProvider = std::function<std::optional<std::filesystem::path>()>;

// Where the host's native halves and App's own halves of the platform components meet. The
// host registers its halves first; App then registers its own, each on its own, and the
// screens use only App's. Everything here runs on the UI thread.
class ComponentRegistry {
public:
    static ComponentRegistry& shared();

    // The host's native halves.
    void registerNativeFilePicker(std::shared_ptr<FilePicker> picker);
    void registerNativeWebView(std::shared_ptr<LinkOpener> opener);

    // App's halves. Each throws when it cannot be registered, and leaves the others alone.
    void registerFilePicker();
    void registerWebView();
    void registerDirectoryProvider(DirectoryProvider provider);

    // What the screens use. A component that is not registered fails when it is used.
    FilePicker& filePicker() const;
    LinkOpener& linkOpener() const;
    std::optional<std::filesystem::path> supportDirectory() const;

    // Forgets every registration (tests start from nothing).
    void clear();

private:
    std::shared_ptr<FilePicker> nativeFilePicker_;
    std::shared_ptr<LinkOpener> nativeWebView_;
    std::shared_ptr<FilePicker> filePicker_;
    std::shared_ptr<LinkOpener> linkOpener_;
    DirectoryProvider directoryProvider_;
};

// App's start-up registrations, in this order: the file picker, the web view, the directory
// provider. A failed one writes one line to `console` and the others still run.
void registerAppComponents(std::ostream& console, DirectoryProvider directories);

}  // namespace quorvane
