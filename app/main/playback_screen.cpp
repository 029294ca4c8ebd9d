#include "main/playback_screen.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>

#include <exception>
#include <string_view>

#include "common/background.h"
#include "common/failures.h"
#include "local_reader_server/local_reader_server.h"
#include "library/library_texts.h"
#include "main/keepsake_cover.h"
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

}  // namespace

PlaybackScreen::PlaybackScreen(std::shared_ptr<const KeepsakePackage> package, std::string document)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      package_(std::move(package)),
      document_(std::move(document)),
      title_(playbackTitle(*package_, document_)),
      _bookmarks(package_->directory(), document_),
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
    // Read as the keepsake while it loads, and its progress as such.
    setAccessibleLabel(page_, title_.title);
    setAccessibleLabel(progress_, "Loading");
    setAccessibleLabel(coverProgress_, "Loading");
    redraw();
    _start();
}

PlaybackScreen::~PlaybackScreen() {
    presence_.reset();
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
        keepCoverOf(*webView_, package_);
    };
    webView_ = makeReaderWebView(server->playerUrl(document_), keepsakeName(*package_),
                                 std::move(handlers));
    // Until the page paints, the view shows the screen's own colour, never white.
    Gdk::RGBA screenColour;
    if (get_style_context()->lookup_color("reader_background", screenColour)) {
        webView_->setLoadingBackground(*screenColour.gobj());
    }
    Gtk::Widget& page = webView_->widget();
    page.set_expand(true);
    setAccessibleLabel(page, title_.title);
    page_.set_child(page);
    _server = std::move(server);
    redraw();
}

void PlaybackScreen::dropWebView() {
    // The overlay lets go of the view first: the view's own end takes it from any parent.
    page_.unset_child();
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
    while (Gtk::Widget* child = get_first_child()) remove(*child);
    if (_error) {
        progress_.stop();
        failure_.set_text(*_error);
        append(failure_);
    } else if (!_server) {
        append(progress_);
        progress_.start();
    } else if (pageMissing_) {
        append(missing_);
        missingBack_.grab_focus();
    } else if (pageStopped_) {
        append(stopped_);
        reload_.grab_focus();
    } else {
        cover_.set_visible(!pageLoaded_);
        if (pageLoaded_) {
            coverProgress_.stop();
        } else {
            coverProgress_.start();
        }
        append(page_);
    }
}

}  // namespace quorvane
