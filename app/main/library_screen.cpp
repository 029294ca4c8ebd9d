/*
 * Builds the home screen and keeps its widgets in step with a LibraryModel. Clicks, drops and row
 * actions go to the model, and its change handler ends in redraw, which copies the model's state
 * into the widgets. For picking files, asking a question or playing a keepsake, the model calls
 * back through the LibraryDialogs methods, which hand their answers to callbacks. The constructor
 * depends on its order: the parts are placed first, then the change handler is set, and loading
 * starts last.
 */
#include "main/library_screen.h"

#include <gtkmm/shortcutcontroller.h>

#include <string>

#include "common/background.h"
#include "common/failures.h"
#include "components/component_registry.h"
#include "library/library_order.h"
#include "library/library_texts.h"
#include "main/navigator.h"
#include "main/playback_screen.h"
#include "main/software_licenses.h"
#include "widgets/accessibility.h"
#include "widgets/activity_bar.h"
#include "widgets/centered_column.h"
#include "widgets/reader_dialog.h"
#include "widgets/text_label.h"

namespace quorvane {
namespace {

// A waiting download's line: its wrapping text with its "Don't add" at the end, laid out as the
// running work's line with its "Stop" is.
void layOutPendingLine(Gtk::Box& line, Gtk::Label& text, Gtk::Button& button) {
    line.set_spacing(12);
    text.set_xalign(0);
    text.set_hexpand(true);
    text.set_wrap(true);
    // WORD_CHAR also breaks inside a word, so a long file name without spaces cannot force the
    // line wider.
    text.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    text.add_css_class("body-text");
    // The text has to be the first child and the button the last: pendingTexts and
    // clearPendingButtons find them by those positions.
    line.append(text);
    button.set_label("Don't add");
    button.set_valign(Gtk::Align::CENTER);
    button.add_css_class("outlined-button");
    line.append(button);
}

// The dropped files, by their names and local paths (absent for a file not on this device).
std::vector<PickedFile> droppedFiles(GdkFileList* list) {
    std::vector<PickedFile> files;
    GSList* gfiles = gdk_file_list_get_files(list);
    for (GSList* item = gfiles; item != nullptr; item = item->next) {
        files.push_back(pickedFile(G_FILE(item->data)));
    }
    // Only the list's nodes are the caller's to free. The GFile objects still belong to the
    // GdkFileList.
    g_slist_free(gfiles);
    return files;
}

}  // namespace

// The model receives this screen as its LibraryDialogs before the widget members exist, so it can
// only keep the reference at that point. layout_ is declared ahead of the widget references
// because each of them is looked up in it.
LibraryScreen::LibraryScreen()
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(LibraryModel::create([] { return ComponentRegistry::shared().supportDirectory(); },
                                  *this)),
      layout_("library_screen.ui"),
      titleBarActions_(layout_.part<Gtk::Box>("title-bar-actions")),
      helpButton_(layout_.part<Gtk::Button>("help")),
      licensesButton_(layout_.part<Gtk::Button>("licenses")),
      column_(layout_.part<Gtk::Box>("column")),
      pending_(layout_.part<Gtk::Box>("pending")),
      import_(layout_.part<Gtk::Button>("import")),
      progress_(layout_.part<Gtk::Box>("progress")),
      importBar_(layout_.part<Gtk::ProgressBar>("import-bar")),
      progressText_(layout_.part<Gtk::Label>("progress-text")),
      importLine_(layout_.part<Gtk::Box>("import-line")),
      importText_(layout_.part<Gtk::Label>("import-text")),
      stop_(layout_.part<Gtk::Button>("stop")),
      message_(layout_.part<Gtk::Frame>("message")),
      messageText_(layout_.part<Gtk::Label>("message-text")),
      status_(layout_.part<Gtk::Box>("status")),
      unreadableText_(layout_.part<Gtk::Label>("unreadable")),
      columnEnd_(layout_.part<Gtk::Box>("column-end")) {
    add_css_class("library-screen");

    helpButton_.signal_clicked().connect([this] {
        if (Navigator* navigator = Navigator::of(*this)) {
            navigator->push(*Gtk::make_managed<ReaderHelpScreen>(), ReaderHelpScreen::title);
        }
    });
    licensesButton_.signal_clicked().connect([this] {
        if (Gtk::Window* parent = window()) showSoftwareLicenses(*parent);
    });

    auto& unzippedHint = layout_.part<Gtk::Label>("unzipped-hint");
    // Both insertions follow a named sibling, which gives the order hint, separate files help,
    // acknowledgement. The second needs the first to be in the column already.
    column_.insert_child_after(separateFiles_, unzippedHint);
    column_.insert_child_after(acknowledgment_, separateFiles_);
    import_.signal_clicked().connect([this] { model_->importDownloads(); });
    column_.append(panel_);

    activityBar_ = &ActivityBar::create("Preparing your library");
    // The sliding bar shares the progress block with importBar_, and redraw shows one of the two
    // at a time.
    progress_.prepend(*activityBar_);
    stop_.signal_clicked().connect([this] { model_->stopWork(); });

    // The panel's end goes before and the footer after whatever the layout already placed in this
    // box.
    columnEnd_.prepend(panel_.end());
    columnEnd_.append(footer_);

    page_.set_vexpand(true);
    panel_.showIn(page_);
    append(page_);
    status_.append(
        *Gtk::make_managed<CenteredColumn>(820, layout_.part<Gtk::Box>("status-column")));
    append(status_);
    // The status area keeps its height while the pointer is over the screen: shrinking, it
    // could move the page's end down under the pointer.
    pointer_ = Gtk::EventControllerMotion::create();
    pointer_->signal_leave().connect([this] {
        // A request of -1 gives the area its natural height again. The two blocks still carry the
        // visibility that redraw gave them, so they tell whether anything is left to show.
        status_.set_size_request(-1, -1);
        showStatus(progress_.get_visible() || message_.get_visible());
    });
    add_controller(pointer_);

    // Text and web addresses are taken too, only to say why they cannot be added.
    dropTarget_ = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    dropTarget_->set_gtypes({GDK_TYPE_FILE_LIST, G_TYPE_STRING});
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) { return dropped(value); }, false);
    add_controller(dropTarget_);

    // The order chosen in the last run, kept for the next.
    if (std::optional<std::filesystem::path> support =
            ComponentRegistry::shared().supportDirectory()) {
        // The path is copied into the handler, so a write running off the loop needs nothing from
        // this screen. The handler is set after the saved order is restored, so restoring cannot
        // write the file again. Without a support directory the panel keeps its default order and
        // choices are not saved.
        const std::filesystem::path state = readerStateFile(*support);
        panel_.setOrder(readReaderState(state).order);
        panel_.onOrderChosen([state](LibraryOrder order) {
            runOffLoop([state, order] { writeReaderState(state, {order}); }, [] {});
        });
    }
    auto search = Gtk::ShortcutController::create();
    // The controller keeps its default local scope, so Ctrl+F works while the focus is inside this
    // screen. Returning true uses up the key press.
    search->add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string("<Control>f"),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
            panel_.focusSearch();
            return true;
        })));
    add_controller(search);

    // A change without a move, such as progress, only redraws. The first move is the loaded
    // library itself: with one keepsake in it, added is 1 but listed_ is still false, so nothing
    // scrolls. One keepsake imported later finds listed_ true and is scrolled to. The search is
    // cleared first because it could be hiding the new row.
    model_->setChangeHandler([this](std::optional<KeepsakesMoved> moved) {
        if (moved) panel_.showKeepsakes(model_->packages(), moved);
        // A keepsake just added shows where the order puts it, with every other.
        if (moved && listed_ && moved->removed == 0 && moved->added == 1) {
            panel_.clearSearch();
            panel_.scrollToKeepsake(*model_->packages().at(moved->position));
        }
        listed_ = listed_ || moved.has_value();
        redraw();
    });
    // Drawn once by hand, so that the widgets match the model before its first report.
    redraw();
    model_->load();
}

// The handler captures this screen, while the model is shared and may outlive it.
LibraryScreen::~LibraryScreen() { model_->setChangeHandler(nullptr); }

Gtk::Window* LibraryScreen::window() { return dynamic_cast<Gtk::Window*>(get_root()); }

// Tests the window, not the stack page: a keepsake pushed on top leaves this screen in the
// window's tree, so the answer is still true then.
bool LibraryScreen::inSight() const {
    const auto* shownIn = dynamic_cast<const Gtk::Window*>(get_root());
    return shownIn != nullptr && shownIn->get_visible();
}

// Copies the whole state each time instead of tracking what changed, so it can be called after any
// change and in any number.
void LibraryScreen::redraw() {
    const LibraryModel& model = *model_;
    LibraryControls controls = model.controls();
    // Stays empty while the acknowledgement is disabled, so the control then gets no handler to
    // call.
    std::function<void(bool)> onChanged;
    if (controls.acknowledgementEnabled) {
        onChanged = [this](bool accepted) { model_->setTermsAccepted(accepted); };
    }
    acknowledgment_.set(model.termsAccepted(), std::move(onChanged));
    import_.set_sensitive(controls.importEnabled);
    showStatus(controls.progressShown || controls.messageShown);
    progress_.set_visible(controls.progressShown);
    // The bar fills once the work tells how far it has come; until then it slides.
    const std::optional<WorkProgress>& work = model.workProgress();
    const bool filling = work && work->copied;
    activityBar_->set_visible(!filling);
    importBar_.set_visible(filling);
    // Zero clears the fraction of the last import, so that the next one does not begin with a
    // part-filled bar.
    importBar_.set_fraction(filling ? copiedFraction(*work->copied) : 0);
    importLine_.set_visible(work.has_value());
    importText_.set_text(work ? workProgressText(*work) : "");
    stop_.set_visible(controls.stopShown);
    // The label names the running work, so without work there is nothing to set and the old label
    // stays.
    if (work) setAccessibleLabel(stop_, stopWorkLabel(*work));
    stop_.set_sensitive(controls.stopEnabled);
    message_.set_visible(controls.messageShown);
    messageText_.set_text(model.message().value_or(""));
    pending_.set_visible(controls.pendingShown);
    drawPending();
    unreadableText_.set_text(unreadableFoldersText(model.unreadableFolders()));
    unreadableText_.set_visible(!model.unreadableFolders().empty());
    panel_.showCheckSummary(model.checkSummary(), model.damagedOnly());
    panel_.setRowsEnabled(controls.rowsEnabled, controls.rowChangesEnabled);
    panel_.checkButton().set_sensitive(controls.checkEnabled);
}

// Lines are made again only when the downloads waiting changed, so that a redraw for progress
// does not take the keyboard focus off a "Don't add".
void LibraryScreen::drawPending() {
    std::vector<std::string> texts;
    for (const auto& download : model_->pending()) texts.push_back(pendingDownloadText(download));
    if (texts == pendingDrawn_) return;
    pendingDrawn_ = texts;
    while (Gtk::Widget* line = pending_.get_first_child()) pending_.remove(*line);
    // Each button captures its line's position in the model's pending list. Clearing number 1 of
    // three leaves two texts, which differ from those drawn, so the old third line is made again
    // with position 1 in place of 2.
    for (std::size_t index = 0; index < texts.size(); ++index) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        line->add_css_class("pending-download");
        auto* text = Gtk::make_managed<Gtk::Label>(texts[index]);
        auto* clear = Gtk::make_managed<Gtk::Button>();
        layOutPendingLine(*line, *text, *clear);
        // Every button reads the same, so the accessible label adds which download it drops.
        setAccessibleLabel(*clear, "Don't add " + downloadName(model_->pending()[index]));
        clear->signal_clicked().connect([this, index] { model_->clearPending(index); });
        pending_.append(*line);
    }
}

std::vector<Gtk::Label*> LibraryScreen::pendingTexts() {
    std::vector<Gtk::Label*> texts;
    for (Gtk::Widget* line = pending_.get_first_child(); line; line = line->get_next_sibling()) {
        texts.push_back(dynamic_cast<Gtk::Label*>(line->get_first_child()));
    }
    return texts;
}

// Follows the same line order as pendingTexts, so entries at one position in both results belong
// to the same download.
std::vector<Gtk::Button*> LibraryScreen::clearPendingButtons() {
    std::vector<Gtk::Button*> buttons;
    for (Gtk::Widget* line = pending_.get_first_child(); line; line = line->get_next_sibling()) {
        buttons.push_back(dynamic_cast<Gtk::Button*>(line->get_last_child()));
    }
    return buttons;
}

// Asked to hide under the pointer, the area stays visible with its present height as its minimum:
// at 96 pixels it requests 96, even though its blocks are hidden. The leave handler lifts that
// request. A height of 0 means that there is nothing laid out to hold.
void LibraryScreen::showStatus(bool shown) {
    if (!shown && pointer_->contains_pointer() && status_.get_visible() &&
        status_.get_height() > 0) {
        status_.set_size_request(-1, status_.get_height());
        status_.set_visible(true);
        return;
    }
    status_.set_visible(shown);
}

// Only a file list is accepted. Text, or a value holding no list, makes the model refuse the drop,
// and false tells the drag's source that nothing was taken.
bool LibraryScreen::dropped(const Glib::ValueBase& value) {
    if (G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) {
        auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value.gobj()));
        if (list != nullptr) {
            model_->drop(droppedFiles(list));
            return true;
        }
    }
    model_->refuseDrop();
    return false;
}

void LibraryScreen::pickFiles(std::function<void(PickedFiles)> done) {
    ComponentRegistry::shared().filePicker().pickFiles(window(), std::move(done));
}

void LibraryScreen::chooseDocument(const std::vector<std::string>& documents,
                                   std::function<void(std::optional<std::string>)> done) {
    ReaderDialog& dialog = ReaderDialog::create(window(), "Choose your keepsake");
    // Shared by the option buttons and the close handler, which all run after this function has
    // returned. It stays empty when the dialog is closed without a choice, so done then receives
    // no document.
    auto chosen = std::make_shared<std::optional<std::string>>();
    auto* options = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    options->add_css_class("chooser-options");
    for (const std::string& document : documents) {
        auto* option = Gtk::make_managed<Gtk::Button>();
        auto* label = Gtk::make_managed<Gtk::Label>(document);
        label->set_xalign(0);
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        option->set_child(*label);
        option->set_has_frame(false);
        option->add_css_class("chooser-option");
        setAccessibleLabel(*option, document);
        // The text is copied because the caller's list may be gone by the time of the click. The
        // choice is stored before the dialog is dismissed, since closing is what reports it.
        option->signal_clicked().connect([&dialog, chosen, document] {
            *chosen = document;
            dialog.dismiss();
        });
        options->append(*option);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without sideways scrolling the labels have to wrap. The height follows the options up to 420
    // pixels: 300 pixels of options take 300, while 900 take 420 and scroll.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(420);
    scroller->set_child(*options);
    dialog.setBody(*scroller);
    dialog.onClosed([chosen, done = std::move(done)] { done(*chosen); });
    dialog.present();
}

void LibraryScreen::confirmRemoval(const std::string& question, std::function<void(bool)> done) {
    ReaderDialog& dialog = ReaderDialog::create(window(), "Remove this library copy?");
    // Starts as false and only "Remove" changes it, so "Keep" needs no action and closing the
    // dialog in another way also counts as keeping.
    auto confirmed = std::make_shared<bool>(false);
    dialog.setBody(textLabel(question, "dialog-body"));
    dialog.addAction("Keep", {}, true);
    dialog.addAction("Remove", [confirmed] { *confirmed = true; })
        .add_css_class("destructive-action");
    dialog.onClosed([confirmed, done = std::move(done)] { done(*confirmed); });
    dialog.present();
}

void LibraryScreen::chooseCopyLocation(
    const std::string& suggestedName,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    ComponentRegistry::shared().filePicker().chooseSaveLocation(window(), suggestedName,
                                                                std::move(done));
}

void LibraryScreen::play(std::shared_ptr<const KeepsakePackage> package,
                         const std::string& document, std::function<void()> closed) {
    // Looked up before the screen is made, because a managed widget needs the stack to own it.
    // Without a navigator the caller gets a PlatformFailure and closed is not called.
    Navigator* navigator = Navigator::of(*this);
    if (navigator == nullptr) throw PlatformFailure("The library screen is not shown.");
    auto* screen = Gtk::make_managed<PlaybackScreen>(package, document, model_->pageZoomLevels());
    // Back from the keepsake, the focus is where it was left from: on its row.
    auto backToRow = [this, package, document, closed = std::move(closed)] {
        panel_.focusRow(*package, document);
        if (closed) closed();
    };
    // The navigator runs backToRow after it has put the previous screen back on top and removed
    // the player, so the row is visible again when it takes the focus. The fullScreen option is
    // what lets F11 work here.
    navigator->push(*screen, screen->title(), std::move(backToRow),
                    {.subtitle = screen->subtitle(), .fullScreen = true});
}

}  // namespace quorvane
