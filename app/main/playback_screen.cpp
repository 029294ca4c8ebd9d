#include "main/playback_screen.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/window.h>

#include <exception>
#include <string_view>

#include "common/background.h"
#include "common/failures.h"
#include "local_reader_server/local_reader_server.h"
#include "library/library_texts.h"
#include "main/navigator.h"
#include "main/reader_web_view.h"
#include "widgets/accessibility.h"

namespace quorvane {
namespace {

using Presence = std::weak_ptr<PlaybackScreen*>;

// The screen, if it is still shown.
PlaybackScreen* shown(const Presence& presence) {
    std::shared_ptr<PlaybackScreen*> screen = presence.lock();
    return screen ? *screen : nullptr;
}

// Closes without waiting; the server lives until its close is done.
void closeInBackground(std::shared_ptr<LocalReaderServer> server, std::function<void()> then) {
    LocalReaderServer& closing = *server;
    closing.closeAsync([server = std::move(server), then = std::move(then)] { then(); });
}

constexpr unsigned fullScreenNoticeMilliseconds = 3000;
constexpr unsigned zoomIndicatorMilliseconds = 1500;

Gtk::Button& iconButton(Gtk::Button& button, const char* icon, const char* name) {
    button.set_icon_name(icon);
    button.set_has_frame(false);
    button.set_tooltip_text(name);
    setAccessibleLabel(button, name);
    return button;
}

}  // namespace

PlaybackScreen::PlaybackScreen(std::shared_ptr<const KeepsakePackage> package, std::string document,
                               std::shared_ptr<PageZoomLevels> zoomLevels)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      package_(std::move(package)),
      document_(std::move(document)),
      title_(playbackTitle(*package_, document_)),
      _bookmarks(package_->directory(), document_),
      zoomLevels_(std::move(zoomLevels)),
      zoom_(zoomLevels_ ? zoomLevels_->levelOf(*package_) : unzoomed),
      presence_(std::make_shared<PlaybackScreen*>(this)) {
    progress_.set_expand(true);
    progress_.set_halign(Gtk::Align::CENTER);
    progress_.set_valign(Gtk::Align::CENTER);
    progress_.set_size_request(32, 32);
    failure_.set_expand(true);
    failure_.set_halign(Gtk::Align::CENTER);
    failure_.set_valign(Gtk::Align::CENTER);
    failure_.set_justify(Gtk::Justification::CENTER);
    failure_.set_wrap(true);
    failure_.set_selectable(true);
    stopped_.set_expand(true);
    stopped_.set_halign(Gtk::Align::CENTER);
    stopped_.set_valign(Gtk::Align::CENTER);
    stoppedText_.set_wrap(true);
    stoppedText_.set_justify(Gtk::Justification::CENTER);
    reload_.set_halign(Gtk::Align::CENTER);
    reload_.signal_clicked().connect([this] { reload(); });
    stopped_.append(stoppedText_);
    stopped_.append(reload_);
    missing_.set_expand(true);
    missing_.set_halign(Gtk::Align::CENTER);
    missing_.set_valign(Gtk::Align::CENTER);
    missingText_.set_wrap(true);
    missingText_.set_justify(Gtk::Justification::CENTER);
    missingText_.set_max_width_chars(48);
    missingBack_.set_halign(Gtk::Align::CENTER);
    // Left from the loop: the screen goes with the button.
    missingBack_.signal_clicked().connect([this] {
        Glib::signal_idle().connect_once([presence = Presence(presence_)] {
            PlaybackScreen* screen = shown(presence);
            Navigator* navigator = screen ? Navigator::of(*screen) : nullptr;
            if (navigator != nullptr && &navigator->top() == screen) navigator->pop();
        });
    });
    missing_.append(missingText_);
    missing_.append(missingBack_);
    cover_.add_css_class("playback-cover");
    coverProgress_.set_expand(true);
    coverProgress_.set_halign(Gtk::Align::CENTER);
    coverProgress_.set_valign(Gtk::Align::CENTER);
    coverProgress_.set_size_request(32, 32);
    cover_.append(coverProgress_);
    page_.add_overlay(cover_);
    // Escape reaches the page's surroundings only when the page left it, and then leaves full
    // screen or the keepsake. One that closed the page's own dialog was the page's, though.
    auto pageEscape = Gtk::EventControllerKey::create();
    pageEscape->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            return key == GDK_KEY_Escape && webView_ && webView_->escapeClosedSomethingInPage();
        },
        false);
    page_.add_controller(pageEscape);
    // Ctrl with the wheel zooms the page, which never sees it; other scrolling is the page's.
    auto wheelZoom = Gtk::EventControllerScroll::create();
    wheelZoom->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL |
                         Gtk::EventControllerScroll::Flags::DISCRETE);
    wheelZoom->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    wheelZoom->signal_scroll().connect(
        [this, wheel = wheelZoom.get()](double, double dy) {
            if ((wheel->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) !=
                    Gdk::ModifierType::CONTROL_MASK ||
                dy == 0) {
                return false;
            }
            return dy < 0 ? zoomIn() : zoomOut();
        },
        false);
    page_.add_controller(wheelZoom);

    // The zoom level for a moment, in a corner over the page, with the way back to 100 %; it
    // stays while the pointer is on it.
    zoomIndicator_.add_css_class("page-indicator");
    zoomIndicator_.set_halign(Gtk::Align::END);
    zoomIndicator_.set_valign(Gtk::Align::START);
    zoomIndicator_.append(zoomLevel_);
    zoomReset_.add_css_class("outlined-button");
    zoomReset_.set_tooltip_text("Back to 100%");
    setAccessibleLabel(zoomReset_, "Reset zoom to 100%");
    zoomReset_.signal_clicked().connect([this] { resetZoom(); });
    zoomIndicator_.append(zoomReset_);
    zoomIndicator_.set_visible(false);
    auto pointer = Gtk::EventControllerMotion::create();
    pointer->signal_enter().connect([this](double, double) {
        pointerOnZoom_ = true;
        zoomIndicatorEnd_.disconnect();
    });
    pointer->signal_leave().connect([this] {
        pointerOnZoom_ = false;
        hideZoomLater();
    });
    zoomIndicator_.add_controller(pointer);
    page_.add_overlay(zoomIndicator_);

    // The find bar: every match highlighted as the text is typed, Enter for the next one and
    // Shift+Enter for the previous one, Escape to close it.
    findEntry_.set_hexpand(true);
    findEntry_.set_max_width_chars(32);
    findEntry_.property_placeholder_text() = "Find in page";
    setAccessibleLabel(findEntry_, "Find in page");
    findEntry_.signal_search_changed().connect([this] { searchChanged(); });
    findEntry_.signal_activate().connect([this] { findNext(); });
    auto shiftEnter = Gtk::EventControllerKey::create();
    shiftEnter->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            const bool enter =
                key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
            if (!enter ||
                (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType::SHIFT_MASK) {
                return false;
            }
            return findPrevious();
        },
        false);
    findEntry_.add_controller(shiftEnter);
    findResult_.add_css_class("find-result");
    findResult_.set_width_chars(12);
    iconButton(findPreviousButton_, "go-up-symbolic", "Previous match")
        .signal_clicked()
        .connect([this] { findPrevious(); });
    iconButton(findNextButton_, "go-down-symbolic", "Next match").signal_clicked().connect([this] {
        findNext();
    });
    iconButton(findCloseButton_, "window-close-symbolic", "Close find bar")
        .signal_clicked()
        .connect([this] { closeFind(); });
    findRow_.append(findEntry_);
    findRow_.append(findResult_);
    findRow_.append(findPreviousButton_);
    findRow_.append(findNextButton_);
    findRow_.append(findCloseButton_);
    // Out of screen readers' sight while the bar is closed.
    findRow_.set_visible(false);
    findBar_.set_child(findRow_);
    findBar_.connect_entry(findEntry_);
    findBar_.add_css_class("find-bar");
    findBar_.property_search_mode_enabled().signal_changed().connect([this] {
        if (!findBar_.get_search_mode()) searchClosed();
    });
    append(findBar_);

    // Over whatever the screen shows, at its top, for a moment after the window goes full
    // screen; the pointer goes through it to the page.
    fullScreenNotice_.add_css_class("page-indicator");
    fullScreenNotice_.set_halign(Gtk::Align::CENTER);
    fullScreenNotice_.set_valign(Gtk::Align::START);
    fullScreenNotice_.set_can_target(false);
    fullScreenNotice_.set_visible(false);
    page_.add_overlay(fullScreenNotice_);
    page_.set_child(content_);
    page_.set_expand(true);
    append(page_);
    signal_map().connect([this] { watchFullScreen(); });
    signal_unmap().connect([this] {
        fullScreenWatch_.disconnect();
        fullScreenChanged(false);
    });
    // Read as the keepsake while it loads, and its progress as such.
    setAccessibleLabel(page_, title_.title);
    setAccessibleLabel(progress_, "Loading");
    setAccessibleLabel(coverProgress_, "Loading");
    redraw();
    _start();
}

PlaybackScreen::~PlaybackScreen() {
    presence_.reset();
    fullScreenWatch_.disconnect();
    fullScreenNoticeEnd_.disconnect();
    zoomIndicatorEnd_.disconnect();
    dropWebView();
    if (_server) closeInBackground(std::move(_server), [] {});
}

void PlaybackScreen::_start() {
    auto server = std::make_shared<LocalReaderServer>(package_);
    runInBackground<std::shared_ptr<LocalReaderServer>>(
        [server] {
            server->start();
            return server;
        },
        [presence = Presence(presence_),
         server](Outcome<std::shared_ptr<LocalReaderServer>> outcome) {
            std::exception_ptr failure = outcome.failure;
            if (!failure) {
                PlaybackScreen* screen = shown(presence);
                if (screen == nullptr) {
                    // Left while starting: the server goes as soon as it is up.
                    closeInBackground(server, [] {});
                    return;
                }
                try {
                    screen->showPlayer(server);
                    return;
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            closeInBackground(server, [presence, text = failureText(failure)] {
                if (PlaybackScreen* screen = shown(presence)) screen->showFailure(text);
            });
        });
}

void PlaybackScreen::showPlayer(std::shared_ptr<LocalReaderServer> server) {
    const LocalReaderServer& rule = *server;
    ReaderWebViewHandlers handlers;
    handlers.permitsNavigation = [&rule](std::string_view url, bool isForMainFrame) {
        return rule.permitsNavigation(url, isForMainFrame);
    };
    handlers.mainFrameLoadFailed = [this](std::string description) {
        if (_error) return;
        showFailure("Unable to open this player. " + description);
        // The engine is still reporting; the page's web view goes once it has finished.
        Glib::signal_idle().connect_once([presence = Presence(presence_)] {
            if (PlaybackScreen* screen = shown(presence)) screen->dropWebView();
        });
    };
    handlers.mainFramePageMissing = [this] {
        if (_error || pageMissing_) return;
        pageMissing_ = true;
        redraw();
        // The engine is still deciding; the page's web view goes once it has finished.
        Glib::signal_idle().connect_once([presence = Presence(presence_)] {
            if (PlaybackScreen* screen = shown(presence)) screen->dropWebView();
        });
    };
    handlers.pageProcessEnded = [this] {
        pageStopped_ = true;
        redraw();
    };
    handlers.bookmarkCall = [this](nlohmann::json arguments, ReaderWebViewHandlers::Reply reply) {
        _bookmarks.handle(
            std::move(arguments),
            [reply = std::move(reply)](ReaderBookmarks::Result result) { reply(result); });
    };
    handlers.pageLoaded = [this] {
        pageLoaded_ = true;
        redraw();
        // A page that changed finds its own matches.
        if (findOpen()) searchChanged();
    };
    handlers.matchesCounted = [this](unsigned matches) {
        matches_.counted(matches);
        showMatches();
    };
    webView_ = makeReaderWebView(server->playerUrl(document_), keepsakeName(*package_),
                                 std::move(handlers));
    if (zoom_ != unzoomed) webView_->setZoom(zoom_);
    // Until the page paints, the view shows the screen's own colour, never white.
    Gdk::RGBA screenColour;
    if (get_style_context()->lookup_color("reader_background", screenColour)) {
        webView_->setLoadingBackground(*screenColour.gobj());
    }
    Gtk::Widget& page = webView_->widget();
    page.set_expand(true);
    setAccessibleLabel(page, title_.title);
    _server = std::move(server);
    redraw();
}

void PlaybackScreen::dropWebView() {
    // The screen lets go of the view first: the view's own end takes it from any parent.
    if (webView_ && content_.get_first_child() == &webView_->widget()) {
        content_.remove(webView_->widget());
    }
    webView_.reset();
}

void PlaybackScreen::showFailure(std::string text) {
    _error = std::move(text);
    redraw();
}

void PlaybackScreen::reload() {
    pageStopped_ = false;
    pageLoaded_ = false;
    webView_->loadAgain();
    redraw();
}

void PlaybackScreen::redraw() {
    if (!playing()) closeFind();
    cover_.set_visible(playing() && !pageLoaded_);
    Gtk::Widget* shown = &progress_;
    if (_error) {
        progress_.stop();
        failure_.set_text(*_error);
        shown = &failure_;
    } else if (!_server) {
        progress_.start();
    } else if (pageMissing_) {
        shown = &missing_;
    } else if (pageStopped_) {
        shown = &stopped_;
    } else {
        if (pageLoaded_) {
            coverProgress_.stop();
        } else {
            coverProgress_.start();
        }
        shown = &webView_->widget();
    }
    if (content_.get_first_child() != shown) {
        while (Gtk::Widget* child = content_.get_first_child()) content_.remove(*child);
        content_.append(*shown);
    }
    if (shown == &missing_) missingBack_.grab_focus();
    if (shown == &stopped_) reload_.grab_focus();
}

bool PlaybackScreen::playing() const {
    return webView_ && _server && !_error && !pageMissing_ && !pageStopped_;
}

bool PlaybackScreen::openFind() {
    if (!playing()) return false;
    findRow_.set_visible(true);
    findBar_.set_search_mode(true);
    findEntry_.grab_focus();
    findEntry_.select_region(0, -1);
    return true;
}

bool PlaybackScreen::findNext() {
    if (!playing()) return false;
    if (!findOpen()) return openFind();
    if (findEntry_.get_text().empty()) return true;
    webView_->findNext();
    matches_.movedToNext();
    showMatches();
    return true;
}

bool PlaybackScreen::findPrevious() {
    if (!playing()) return false;
    if (!findOpen()) return openFind();
    if (findEntry_.get_text().empty()) return true;
    webView_->findPrevious();
    matches_.movedToPrevious();
    showMatches();
    return true;
}

bool PlaybackScreen::closeFind() {
    if (!findOpen()) return false;
    findBar_.set_search_mode(false);
    return true;
}

void PlaybackScreen::searchChanged() {
    if (!webView_) return;
    const std::string text = findEntry_.get_text();
    if (text.empty()) {
        matches_.cleared();
    } else {
        matches_.searched();
    }
    webView_->find(text);
    showMatches();
}

void PlaybackScreen::showMatches() { findResult_.set_text(matches_.text()); }

void PlaybackScreen::searchClosed() {
    findRow_.set_visible(false);
    matches_.cleared();
    showMatches();
    if (!webView_) return;
    webView_->endFind();
    if (playing()) webView_->widget().grab_focus();
}

bool PlaybackScreen::zoomIn() { return zoomTo(zoomedIn(zoom_)); }

bool PlaybackScreen::zoomOut() { return zoomTo(zoomedOut(zoom_)); }

bool PlaybackScreen::resetZoom() { return zoomTo(unzoomed); }

bool PlaybackScreen::zoomTo(int percent) {
    if (!playing()) return false;
    zoom_ = percent;
    webView_->setZoom(percent);
    if (zoomLevels_) zoomLevels_->keep(*package_, percent);
    showZoom();
    return true;
}

void PlaybackScreen::showZoom() {
    zoomLevel_.set_text(zoomText(zoom_));
    setAccessibleLabel(zoomLevel_, "Zoom " + zoomText(zoom_));
    zoomReset_.set_sensitive(zoom_ != unzoomed);
    zoomIndicator_.set_visible(true);
    hideZoomLater();
}

void PlaybackScreen::hideZoomLater() {
    zoomIndicatorEnd_.disconnect();
    if (pointerOnZoom_) return;
    zoomIndicatorEnd_ = Glib::signal_timeout().connect(
        [this] {
            zoomIndicator_.set_visible(false);
            return false;
        },
        zoomIndicatorMilliseconds);
}

bool PlaybackScreen::print() {
    if (!playing()) return false;
    // The dialog runs a loop of its own until it closes: not inside the key press that asked.
    Glib::signal_idle().connect_once([presence = Presence(presence_)] {
        PlaybackScreen* screen = shown(presence);
        if (screen != nullptr && screen->playing()) screen->webView_->printWithDialog();
    });
    return true;
}

void PlaybackScreen::watchFullScreen() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (window == nullptr) return;
    fullScreenWatch_.disconnect();
    fullScreenWatch_ = window->property_fullscreened().signal_changed().connect(
        [this, window] { fullScreenChanged(window->is_fullscreen()); });
}

void PlaybackScreen::fullScreenChanged(bool fullScreen) {
    fullScreenNoticeEnd_.disconnect();
    fullScreenNotice_.set_visible(fullScreen);
    if (!fullScreen) return;
    fullScreenNoticeEnd_ = Glib::signal_timeout().connect(
        [this] {
            fullScreenNotice_.set_visible(false);
            return false;
        },
        fullScreenNoticeMilliseconds);
}

}  // namespace quorvane
