#include "main/library_screen.h"

#include <gtkmm/image.h>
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

// A line of wrapping text with its button at the end: the waiting download with "Don't add",
// the running import with "Stop".
void layOutTextAndButton(Gtk::Box& line, Gtk::Label& text, const char* textClass,
                         Gtk::Button& button, const char* buttonLabel) {
    line.set_spacing(12);
    text.set_xalign(0);
    text.set_hexpand(true);
    text.set_wrap(true);
    text.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    text.add_css_class(textClass);
    line.append(text);
    button.set_label(buttonLabel);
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
    g_slist_free(gfiles);
    return files;
}

Gtk::Button& iconButton(const char* icon, const char* name) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_icon_name(icon);
    button->set_has_frame(false);
    button->set_tooltip_text(name);
    setAccessibleLabel(*button, name);
    return *button;
}

}  // namespace

LibraryScreen::LibraryScreen()
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(LibraryModel::create([] { return ComponentRegistry::shared().supportDirectory(); },
                                  *this)),
      titleBarActions_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL)),
      helpButton_(&iconButton("quorvane-question-symbolic", "Guidance and FAQ")),
      licensesButton_(&iconButton("help-about-symbolic", "Software licenses")) {
    add_css_class("library-screen");

    titleBarActions_->set_spacing(4);
    titleBarActions_->append(*helpButton_);
    titleBarActions_->append(*licensesButton_);
    titleBarActions_->signal_destroy().connect(
        sigc::track_obj([this] { titleBarActions_ = nullptr; }, *this));
    helpButton_->signal_clicked().connect([this] {
        if (Navigator* navigator = Navigator::of(*this)) {
            navigator->push(*Gtk::make_managed<ReaderHelpScreen>(), ReaderHelpScreen::title);
        }
    });
    licensesButton_->signal_clicked().connect([this] {
        if (Gtk::Window* parent = window()) showSoftwareLicenses(*parent);
    });

    column_.add_css_class("library-column");
    column_.set_spacing(12);
    column_.append(textLabel("Yours to keep.", "headline-large"));
    column_.append(
        textLabel("Your memories, saved on this device. Ready to enjoy offline.", "body-text"));
    column_.append(textLabel("Start with your complete ZIP", "title-medium"));
    column_.append(
        textLabel("1. Choose Open a keepsake below.\n"
                  "2. Find your download (usually in Downloads) and select the .zip "
                  "file.\n"
                  "3. Choose Open to add every keepsake to My keepsakes. You can remove "
                  "unwanted keepsakes individually.",
                  "body-text"));
    // The shortcut the desktop's file chooser uses to select every file of a folder.
    column_.append(
        textLabel("Already unzipped? Open the downloaded folder, press Ctrl+A to select all "
                  "its files, then choose Open. Keep the HTML and Master/Gift files "
                  "together.",
                  "instructions-hint"));
    column_.append(separateFiles_);
    column_.append(acknowledgment_);

    pending_.set_spacing(8);
    column_.append(pending_);

    auto* importContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    importContent->set_spacing(8);
    auto* folder = Gtk::make_managed<Gtk::Image>();
    folder->set_from_icon_name("folder-open-symbolic");
    importContent->append(*folder);
    importContent->append(*Gtk::make_managed<Gtk::Label>("Open a keepsake"));
    import_.set_child(*importContent);
    import_.set_halign(Gtk::Align::START);
    import_.add_css_class("outlined-button");
    setAccessibleLabel(import_, "Open a keepsake");
    import_.signal_clicked().connect([this] { model_->importDownloads(); });
    column_.append(import_);

    progress_.add_css_class("progress-block");
    progress_.set_spacing(8);
    activityBar_ = &ActivityBar::create("Preparing your library");
    progress_.append(*activityBar_);
    importBar_.add_css_class("import-bar");
    setAccessibleLabel(importBar_, "Adding your keepsake");
    progress_.append(importBar_);
    progressText_.set_text("Preparing your library. Large packages may take a moment.");
    progressText_.set_xalign(0);
    progressText_.set_wrap(true);
    progressText_.add_css_class("small-text");
    progress_.append(progressText_);
    layOutTextAndButton(importLine_, importText_, "small-text", stop_, "Stop");
    setAccessibleLabel(stop_, "Stop adding this keepsake");
    stop_.signal_clicked().connect([this] { model_->stopWork(); });
    progress_.append(importLine_);
    statusColumn_.append(progress_);

    message_.add_css_class("message-box");
    messageText_.set_selectable(true);
    messageText_.set_wrap(true);
    messageText_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    messageText_.set_xalign(0);
    messageText_.add_css_class("message-text");
    message_.set_child(messageText_);
    statusColumn_.append(message_);

    column_.append(panel_);
    columnEnd_.add_css_class("library-column-end");
    columnEnd_.set_spacing(12);
    columnEnd_.append(panel_.end());
    unreadableText_.set_xalign(0);
    unreadableText_.set_wrap(true);
    unreadableText_.add_css_class("small-text");
    columnEnd_.append(unreadableText_);
    columnEnd_.append(
        textLabel("Keep a copy of your original ZIP outside this app. Uninstalling the "
                  "app may remove its local library.",
                  "small-muted"));
    columnEnd_.append(footer_);

    page_.set_vexpand(true);
    panel_.showIn(page_);
    append(page_);
    statusColumn_.add_css_class("status-column");
    statusColumn_.set_spacing(12);
    status_.add_css_class("status-area");
    status_.append(*Gtk::make_managed<CenteredColumn>(820, statusColumn_));
    append(status_);
    // The status area keeps its height while the pointer is over the screen: shrinking, it
    // could move the page's end down under the pointer.
    pointer_ = Gtk::EventControllerMotion::create();
    pointer_->signal_leave().connect([this] {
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
        const std::filesystem::path state = readerStateFile(*support);
        panel_.setOrder(readReaderState(state).order);
        panel_.onOrderChosen([state](LibraryOrder order) {
            runOffLoop([state, order] { writeReaderState(state, {order}); }, [] {});
        });
    }
    auto search = Gtk::ShortcutController::create();
    search->add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string("<Control>f"),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
            panel_.focusSearch();
            return true;
        })));
    add_controller(search);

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
    redraw();
    model_->load();
}

LibraryScreen::~LibraryScreen() {
    model_->setChangeHandler(nullptr);
    // The title bar buttons belong to the navigator's title bar once it took them.
    if (titleBarActions_ != nullptr && titleBarActions_->get_parent() == nullptr) {
        delete titleBarActions_;
    }
}

Gtk::Window* LibraryScreen::window() { return dynamic_cast<Gtk::Window*>(get_root()); }

bool LibraryScreen::inSight() const {
    const auto* shownIn = dynamic_cast<const Gtk::Window*>(get_root());
    return shownIn != nullptr && shownIn->get_visible();
}

void LibraryScreen::redraw() {
    const LibraryModel& model = *model_;
    LibraryControls controls = model.controls();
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
    importBar_.set_fraction(filling ? copiedFraction(*work->copied) : 0);
    importLine_.set_visible(work.has_value());
    importText_.set_text(work ? workProgressText(*work) : "");
    stop_.set_visible(controls.stopShown);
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
    for (std::size_t index = 0; index < texts.size(); ++index) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        line->add_css_class("pending-download");
        auto* text = Gtk::make_managed<Gtk::Label>(texts[index]);
        auto* clear = Gtk::make_managed<Gtk::Button>();
        layOutTextAndButton(*line, *text, "body-text", *clear, "Don't add");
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

std::vector<Gtk::Button*> LibraryScreen::clearPendingButtons() {
    std::vector<Gtk::Button*> buttons;
    for (Gtk::Widget* line = pending_.get_first_child(); line; line = line->get_next_sibling()) {
        buttons.push_back(dynamic_cast<Gtk::Button*>(line->get_last_child()));
    }
    return buttons;
}

void LibraryScreen::showStatus(bool shown) {
    if (!shown && pointer_->contains_pointer() && status_.get_visible() &&
        status_.get_height() > 0) {
        status_.set_size_request(-1, status_.get_height());
        status_.set_visible(true);
        return;
    }
    status_.set_visible(shown);
}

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
        option->signal_clicked().connect([&dialog, chosen, document] {
            *chosen = document;
            dialog.dismiss();
        });
        options->append(*option);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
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
    Navigator* navigator = Navigator::of(*this);
    if (navigator == nullptr) throw PlatformFailure("The library screen is not shown.");
    auto* screen = Gtk::make_managed<PlaybackScreen>(package, document, model_->pageZoomLevels());
    // Back from the keepsake, the focus is where it was left from: on its row.
    auto backToRow = [this, package, document, closed = std::move(closed)] {
        panel_.focusRow(*package, document);
        if (closed) closed();
    };
    navigator->push(*screen, screen->title(), std::move(backToRow),
                    {.subtitle = screen->subtitle(), .fullScreen = true});
}

}  // namespace quorvane
