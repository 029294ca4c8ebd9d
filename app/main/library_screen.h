#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <memory>

#include "library/library_model.h"
#include "main/keepsake_library_panel.h"
#include "reader_help/reader_help.h"
#include "reader_terms/reader_terms.h"
#include "widgets/screen_layout.h"

namespace quorvane {

// The home screen: instructions, the terms acknowledgement that gates "Open a keepsake", the
// progress and message boxes, the keepsake panel and the legal footer. It draws its
// LibraryModel, which holds the library's state and operations, after every change. Loading
// starts when it is created. Local files dropped on it become the pending download.
class LibraryScreen : public Gtk::Box, private LibraryDialogs {
public:
    LibraryScreen();
    ~LibraryScreen() override;

    static constexpr const char* title = "Quorvane";

    const LibraryModel& model() const { return *model_; }
    LibraryModel& model() { return *model_; }

    // The title bar's "Guidance and FAQ" and "Software licenses" buttons, for the navigator.
    Gtk::Widget& titleBarActions() { return titleBarActions_; }
    Gtk::Button& helpButton() { return helpButton_; }
    Gtk::Button& licensesButton() { return licensesButton_; }

    ReaderTermsAcknowledgment& acknowledgment() { return acknowledgment_; }
    Gtk::Button& importButton() { return import_; }
    // The waiting downloads, one line each: "Ready to add: ..." and its "Don't add".
    Gtk::Widget& pendingBlock() { return pending_; }
    std::vector<Gtk::Label*> pendingTexts();
    std::vector<Gtk::Button*> clearPendingButtons();
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }
    Gtk::Widget& progressBlock() { return progress_; }
    Gtk::Label& progressText() { return progressText_; }
    // The bar that fills as an import copies, in place of the sliding one.
    Gtk::ProgressBar& importBar() { return importBar_; }
    // "Adding Our Story.zip: 640 MB of 1.5 GB" (or the check's or the copy's line), and the
    // "Stop" beside it.
    Gtk::Label& importText() { return importText_; }
    Gtk::Button& stopButton() { return stop_; }
    Gtk::Widget& messageBox() { return message_; }
    // Below the page: where the progress block and the message box show, so that they move
    // nothing in it.
    Gtk::Widget& statusArea() { return status_; }
    // The page, which scrolls as one with the keepsake list in it.
    ListPage& page() { return page_; }
    Gtk::Label& messageText() { return messageText_; }
    KeepsakeLibraryPanel& panel() { return panel_; }
    // The line under the list about keepsake folders that could not be read.
    Gtk::Label& unreadableText() { return unreadableText_; }

private:
    void redraw();
    void drawPending();
    void showStatus(bool shown);
    bool dropped(const Glib::ValueBase& value);
    Gtk::Window* window();

    void pickFiles(std::function<void(PickedFiles)> done) override;
    void chooseDocument(const std::vector<std::string>& documents,
                        std::function<void(std::optional<std::string>)> done) override;
    void confirmRemoval(const std::string& question, std::function<void(bool)> done) override;
    void chooseCopyLocation(
        const std::string& suggestedName,
        std::function<void(std::optional<std::filesystem::path>)> done) override;
    void play(std::shared_ptr<const KeepsakePackage> package, const std::string& document,
              std::function<void()> closed) override;
    bool inSight() const override;

    std::shared_ptr<LibraryModel> model_;
    // Whether the loaded library has been listed: keepsakes listed after it were added.
    bool listed_ = false;

    // The fixed parts, from library_screen.ui. The title bar's actions are the title bar's
    // once the navigator took them.
    ScreenLayout layout_;
    Gtk::Box& titleBarActions_;
    Gtk::Button& helpButton_;
    Gtk::Button& licensesButton_;
    Gtk::Box& column_;
    Gtk::Box& pending_;
    Gtk::Button& import_;
    Gtk::Box& progress_;
    Gtk::ProgressBar& importBar_;
    Gtk::Label& progressText_;
    Gtk::Box& importLine_;
    Gtk::Label& importText_;
    Gtk::Button& stop_;
    Gtk::Frame& message_;
    Gtk::Label& messageText_;
    Gtk::Box& status_;
    Gtk::Label& unreadableText_;
    // The page below the keepsakes' rows: the end of their panel, and what follows it.
    Gtk::Box& columnEnd_;
    SeparateFilesHelp separateFiles_;
    ReaderTermsAcknowledgment acknowledgment_{false, {}};
    // The lines drawn, as their texts.
    std::vector<std::string> pendingDrawn_;
    Gtk::DrawingArea* activityBar_;
    Glib::RefPtr<Gtk::EventControllerMotion> pointer_;
    KeepsakeLibraryPanel panel_{
        [this](const std::shared_ptr<const KeepsakePackage>& package) {
            return libraryRows(package, model_->checkOf(*package));
        },
        [this](const KeepsakePackage& package) { return model_->shows(package); },
        [this](const LibraryRow& row) { model_->open(row.package, row.document); },
        [this](const LibraryRow& row) { model_->saveCopy(row.package); },
        [this](const LibraryRow& row) { model_->remove(row.package, row.document); },
        [this] { model_->checkKeepsakes(); },
        [this] { model_->showDamagedOnly(!model_->damagedOnly()); }};
    ReaderLegalFooter footer_;
    ListPage page_{820, column_, panel_.rows(), columnEnd_};
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
};

}  // namespace quorvane
