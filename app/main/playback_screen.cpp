/*
 * Plays one document of a keepsake in a web view that is fed by a local server. The constructor
 * shows a spinner and starts the server in the background; showPlayer then makes the web view,
 * whose handlers set state flags and call redraw, which picks the one widget to show. Find, zoom
 * and print work only while playing() holds, and return false otherwise so that the key press can
 * go on. Callbacks that may run after the screen has gone hold a weak presence and check it first.
 * On the way out the web view goes before the server that it uses.
 */
#include "main/playback_screen.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/window.h>

#include <exception>
#include <string>
#include <string_view>

#include "common/background.h"
#include "common/failures.h"
#include "library/library_texts.h"
#include "local_reader_server/local_reader_server.h"
#include "main/keepsake_cover.h"
#include "main/navigator.h"
#include "main/reader_web_view.h"
#include "widgets/accessibility.h"

namespace quorvane {
namespace {

using Presence = std::weak_ptr<PlaybackScreen*>;

// The screen, if it is still shown.
PlaybackScreen* shown(const Presence& presence) {
    // The shared object holds a bare pointer to the screen, so locking it does not keep the screen
    // alive. Use the result at once on the main loop and do not store it.
    std::shared_ptr<PlaybackScreen*> screen = presence.lock();
    return screen ? *screen : nullptr;
}

// Closes without waiting; the server lives until its close is done.
void closeInBackground(std::shared_ptr<LocalReaderServer> server, std::function<void()> then) {
    // The reference is taken first because moving the pointer into the callback empties it here.
    // The callback then owns the server until the close is done.
    LocalReaderServer& closing = *server;
    closing.closeAsync([server = std::move(server), then = std::move(then)] { then(); });
}

// The full screen notice stays for three seconds. The zoom indicator stays for one and a half,
// counted from the last zoom or from the pointer leaving it.
constexpr unsigned fullScreenNoticeMilliseconds = 3000;
constexpr unsigned zoomIndicatorMilliseconds = 1500;

}  // namespace

// The title, the bookmarks and the zoom read the members, not the parameters, which are already
// moved from; those members must therefore stay declared ahead of the ones that use them. Without
// zoomLevels the page starts unzoomed and its zoom is not kept.
PlaybackScreen::PlaybackScreen(std::shared_ptr<const KeepsakePackage> package, std::string document,
                               std::shared_ptr<PageZoomLevels> zoomLevels)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      package_(std::move(package)),
      document_(std::move(document)),
      title_(playbackTitle(*package_, document_)),
      _bookmarks(package_->directory(), document_),
      layout_("playback_screen.ui"),
      findBar_(layout_.part<Gtk::SearchBar>("find-bar")),
      findRow_(layout_.part<Gtk::Box>("find-row")),
      findEntry_(layout_.part<Gtk::SearchEntry>("find-entry")),
      findResult_(layout_.part<Gtk::Label>("find-result")),
      findPreviousButton_(layout_.part<Gtk::Button>("find-previous")),
      findNextButton_(layout_.part<Gtk::Button>("find-next")),
      findCloseButton_(layout_.part<Gtk::Button>("find-close")),
      zoomIndicator_(layout_.part<Gtk::Box>("zoom-indicator")),
      zoomLevel_(layout_.part<Gtk::Label>("zoom-level")),
      zoomReset_(layout_.part<Gtk::Button>("zoom-reset")),
      fullScreenNotice_(layout_.part<Gtk::Label>("full-screen-notice")),
      progress_(layout_.part<Gtk::Spinner>("progress")),
      page_(layout_.part<Gtk::Overlay>("page")),
      content_(layout_.part<Gtk::Box>("content")),
      cover_(layout_.part<Gtk::Box>("cover")),
      coverProgress_(layout_.part<Gtk::Spinner>("cover-progress")),
      failure_(layout_.part<Gtk::Label>("failure")),
      stopped_(layout_.part<Gtk::Box>("stopped")),
      reload_(layout_.part<Gtk::Button>("reload")),
      missing_(layout_.part<Gtk::Box>("missing")),
      missingBack_(layout_.part<Gtk::Button>("missing-back")),
      zoomLevels_(std::move(zoomLevels)),
      zoom_(zoomLevels_ ? zoomLevels_->levelOf(*package_) : unzoomed),
      presence_(std::make_shared<PlaybackScreen*>(this)) {
    reload_.signal_clicked().connect([this] { reload(); });
    // Left from the loop: the screen goes with the button.
    missingBack_.signal_clicked().connect([this] {
        Glib::signal_idle().connect_once([presence = Presence(presence_)] {
            PlaybackScreen* screen = shown(presence);
            // When the idle call runs, the screen may already be gone or covered by another.
            // Popping only while it is on top keeps this from closing a different screen.
            Navigator* navigator = screen ? Navigator::of(*screen) : nullptr;
            if (navigator != nullptr && &navigator->top() == screen) navigator->pop();
        });
    });
    // Escape reaches the page's surroundings only when the page left it, and then leaves full
    // screen or the keepsake. One that closed the page's own dialog was the page's, though.
    auto pageEscape = Gtk::EventControllerKey::create();
    pageEscape->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            // True ends the key press here, before the navigator's Escape shortcut on the window
            // sees it. Without a web view the press goes on.
            return key == GDK_KEY_Escape && webView_ && webView_->escapeClosedSomethingInPage();
        },
        false);
    page_.add_controller(pageEscape);
    // Ctrl with the wheel zooms the page, which never sees it; other scrolling is the page's.
    auto wheelZoom = Gtk::EventControllerScroll::create();
    // Discrete scrolling reports whole wheel steps, so each step is one zoom level. The capture
    // phase puts this controller ahead of the web view inside the page.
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
            // A negative dy is the wheel turned up. When nothing is playing both calls return
            // false, and the scroll goes on as usual.
            return dy < 0 ? zoomIn() : zoomOut();
        },
        false);
    page_.add_controller(wheelZoom);

    // The zoom indicator stays while the pointer is on it.
    zoomReset_.signal_clicked().connect([this] { resetZoom(); });
    auto pointer = Gtk::EventControllerMotion::create();
    // Entering stops the running countdown, and leaving starts a full new one.
    pointer->signal_enter().connect([this](double, double) {
        pointerOnZoom_ = true;
        zoomIndicatorEnd_.disconnect();
    });
    pointer->signal_leave().connect([this] {
        pointerOnZoom_ = false;
        hideZoomLater();
    });
    zoomIndicator_.add_controller(pointer);

    // The find bar: every match highlighted as the text is typed, Enter for the next one and
    // Shift+Enter for the previous one, Escape to close it.
    findEntry_.signal_search_changed().connect([this] { searchChanged(); });
    findEntry_.signal_activate().connect([this] { findNext(); });
    auto shiftEnter = Gtk::EventControllerKey::create();
    shiftEnter->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            // The keypad's Enter counts too. Without Shift the press is passed on, and the entry's
            // own activation finds the next match.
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
    findPreviousButton_.signal_clicked().connect([this] { findPrevious(); });
    findNextButton_.signal_clicked().connect([this] { findNext(); });
    findCloseButton_.signal_clicked().connect([this] { closeFind(); });
    findBar_.connect_entry(findEntry_);
    // Watching the property brings every way of closing the bar, Escape as well as closeFind, to
    // the same cleanup in searchClosed.
    findBar_.property_search_mode_enabled().signal_changed().connect([this] {
        if (!findBar_.get_search_mode()) searchClosed();
    });
    append(findBar_);
    append(page_);
    // The window can be found only once the screen is in one, so watching lasts from map to unmap.
    // The false on unmap hides the notice and stops its timer.
    signal_map().connect([this] { watchFullScreen(); });
    signal_unmap().connect([this] {
        fullScreenWatch_.disconnect();
        fullScreenChanged(false);
    });
    // Read as the keepsake while it loads.
    setAccessibleLabel(page_, title_.title);
    redraw();
    _start();
}

PlaybackScreen::~PlaybackScreen() {
    // Reset first, so that callbacks still waiting find no screen. The timers capture this screen
    // directly and have to be disconnected. The web view goes before the server because its
    // navigation handler refers to it. With no _server yet, the start is still running and its
    // outcome closes the server.
    presence_.reset();
    fullScreenWatch_.disconnect();
    fullScreenNoticeEnd_.disconnect();
    zoomIndicatorEnd_.disconnect();
    dropWebView();
    if (_server) closeInBackground(std::move(_server), [] {});
}

// The start ends in one of three ways: the player is shown, the server is closed because the
// screen was left meanwhile, or the server is closed and the failure shown. An exception from
// showPlayer takes the same path as a failed start.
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
            // The screen is looked up again after the close, because the user may leave while the
            // server is closing.
            closeInBackground(server, [presence, text = failureText(failure)] {
                if (PlaybackScreen* screen = shown(presence)) screen->showFailure(text);
            });
        });
}

void PlaybackScreen::showPlayer(std::shared_ptr<LocalReaderServer> server) {
    // The navigation handler keeps this bare reference, so the server has to outlive the web view.
    // Holding it in _server and dropping the view first in the destructor sees to that.
    const LocalReaderServer& rule = *server;
    ReaderWebViewHandlers handlers;
    handlers.permitsNavigation = [&rule](std::string_view url, bool isForMainFrame) {
        return rule.permitsNavigation(url, isForMainFrame);
    };
    handlers.mainFrameLoadFailed = [this](std::string description) {
        // The first failure stays on screen; later reports do not replace its text.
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
    // The web view is kept here, unlike after a failed load or a missing page, because reload
    // needs it to load again.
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
        keepCoverOf(*webView_, package_);
        // A page that changed finds its own matches.
        if (findOpen()) searchChanged();
    };
    handlers.matchesCounted = [this](unsigned matches) {
        matches_.counted(matches);
        showMatches();
    };
    webView_ = makeReaderWebView(server->playerUrl(document_), keepsakeName(*package_),
                                 std::move(handlers));
    // Set directly and not through zoomTo, so that a kept zoom does not bring up the indicator
    // when the keepsake opens.
    if (zoom_ != unzoomed) webView_->setZoom(zoom_);
    // Until the page paints, the view shows the screen's own colour, never white.
    Gdk::RGBA screenColour;
    if (get_style_context()->lookup_color("reader_background", screenColour)) {
        webView_->setLoadingBackground(*screenColour.gobj());
    }
    Gtk::Widget& page = webView_->widget();
    page.set_expand(true);
    setAccessibleLabel(page, title_.title);
    // Stored only once the web view is ready: redraw takes a set _server, with no other flag
    // raised, to mean that webView_ can be shown.
    _server = std::move(server);
    redraw();
}

// Called from idle callbacks and from the destructor. With the view already gone it does nothing.
void PlaybackScreen::dropWebView() {
    // The screen lets go of the view first: the view's own end takes it from any parent.
    if (webView_ && content_.get_first_child() == &webView_->widget()) {
        content_.remove(webView_->widget());
    }
    webView_.reset();
}

// None of these methods clears _error, so a failure is final for this screen, and redraw puts it
// ahead of every other state.
void PlaybackScreen::showFailure(std::string text) {
    _error = std::move(text);
    redraw();
}

// Reached from the button in stopped_, which shows only while the web view still exists. Clearing
// pageLoaded_ brings the cover back until the page has loaded again.
void PlaybackScreen::reload() {
    pageStopped_ = false;
    pageLoaded_ = false;
    webView_->loadAgain();
    redraw();
}

// The order of the tests is the order of precedence: a failure, then the server still starting, a
// missing page, a stopped page, and last the page itself. If a page is both missing and stopped,
// the missing notice shows. The local variable hides the helper function shown in this method.
void PlaybackScreen::redraw() {
    // A page that can no longer be searched closes the find bar, which also ends the search in the
    // view.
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
    // The content is swapped only when it differs, so that a redraw of the same state does not
    // take the page out of the window and lose its focus.
    if (content_.get_first_child() != shown) {
        while (Gtk::Widget* child = content_.get_first_child()) content_.remove(*child);
        content_.append(*shown);
    }
    // Focus can only go to a button that is already in the window, so this comes after the swap.
    if (shown == &missing_) missingBack_.grab_focus();
    if (shown == &stopped_) reload_.grab_focus();
}

// Stays true while the page is loading, since pageLoaded_ has no part in it; find and zoom can be
// used under the cover.
bool PlaybackScreen::playing() const {
    return webView_ && _server && !_error && !pageMissing_ && !pageStopped_;
}

bool PlaybackScreen::openFind() {
    if (!playing()) return false;
    findRow_.set_visible(true);
    findBar_.set_search_mode(true);
    findEntry_.grab_focus();
    // Selects the whole text, so that typing replaces the last search. Asking again with the bar
    // open does the same.
    findEntry_.select_region(0, -1);
    return true;
}

// With the bar closed, the first press only opens it. With an empty entry the press is used up but
// nothing moves. Otherwise the view and matches_ step together, so that the position shown follows
// the page.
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

// Only switches the bar off; the property watch set in the constructor then runs searchClosed.
// False means that there was no open bar to close.
bool PlaybackScreen::closeFind() {
    if (!findOpen()) return false;
    findBar_.set_search_mode(false);
    return true;
}

// Runs for typing and again after each page load with the bar open. The number of matches arrives
// later through matchesCounted, so the text set here is only what matches_ knows before the count.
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
    // Focus returns to the page only while it plays. When the bar closes because the page stopped
    // or is missing, redraw gives the focus to that notice's button.
    if (playing()) webView_->widget().grab_focus();
}

bool PlaybackScreen::zoomIn() { return zoomTo(zoomedIn(zoom_)); }

bool PlaybackScreen::zoomOut() { return zoomTo(zoomedOut(zoom_)); }

bool PlaybackScreen::resetZoom() { return zoomTo(unzoomed); }

// The level is kept for the package and not for the single document. The indicator comes up even
// when the level is unchanged.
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

// Each call starts the countdown again: zooming at 0 and at 1000 ms hides the indicator at 2500
// ms. With the pointer on it no timer is set, and leaving it calls this again. The callback
// returns false so that it runs once.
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
        // The page may have stopped or been left between the key press and this call, so both are
        // checked again. The true returned earlier only says that the request was accepted.
        PlaybackScreen* screen = shown(presence);
        if (screen != nullptr && screen->playing()) screen->webView_->printWithDialog();
    });
    return true;
}

void PlaybackScreen::watchFullScreen() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (window == nullptr) return;
    // Dropping the old connection first keeps a second map from leaving two watches. Only changes
    // are watched, so a window that is already full screen brings up no notice.
    fullScreenWatch_.disconnect();
    fullScreenWatch_ = window->property_fullscreened().signal_changed().connect(
        [this, window] { fullScreenChanged(window->is_fullscreen()); });
}

void PlaybackScreen::fullScreenChanged(bool fullScreen) {
    // The old timer is stopped on every change, so that leaving and entering full screen within
    // three seconds gives the new notice its full time.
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
