#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <optional>
#include <string>

#include "keepsake/keepsake_package.h"
#include "library/library_texts.h"
#include "reader_bookmarks/reader_bookmarks.h"

namespace quorvane {

class LocalReaderServer;
class ReaderWebView;

// Plays one document of a stored keepsake. It starts a loopback server for the keepsake and
// shows a progress indicator until the server listens, then the web view with the document's
// player URL, or, when something fails, the failure text in place of the page. When the
// page's process ends, the screen says so and offers to load the document again from the
// same server; when the server finds no file for the page, the screen says it is missing and
// offers the way back.
//
// Leaving the screen is destroying it (the navigator popping it). The server's forced close
// then starts without being waited for; a server still starting is closed as soon as it has
// started, and no web view is made for it. Bookmark calls already made still run to their end.
class PlaybackScreen : public Gtk::Box {
public:
    // `document` is one of `package->documents()`.
    PlaybackScreen(std::shared_ptr<const KeepsakePackage> package, std::string document);
    ~PlaybackScreen() override;
    PlaybackScreen(const PlaybackScreen&) = delete;
    PlaybackScreen& operator=(const PlaybackScreen&) = delete;

    // For the title bar: the keepsake's name, or the document's with the keepsake's under it.
    const std::string& title() const { return title_.title; }
    const std::string& subtitle() const { return title_.subtitle; }

    // The state the screen draws: the failure text, shown alone when set; the server, once it
    // listens; its web view, from then on until a load failure replaces the page.
    const std::optional<std::string>& error() const { return _error; }
    const LocalReaderServer* server() const { return _server.get(); }
    ReaderWebView* webView() const { return webView_.get(); }
    // Whether the page's process ended and the screen offers to reload it.
    bool pageStopped() const { return pageStopped_; }
    // Whether the server answered that the page is missing, which the screen says instead.
    bool pageMissing() const { return pageMissing_; }
    // Whether the progress indicator still covers the web view: until its page has loaded.
    bool waitingForPage() const { return webView_ && !pageLoaded_; }

private:
    // Starts the server off the UI loop; every outcome ends in the screen's state.
    void _start();
    void showPlayer(std::shared_ptr<LocalReaderServer> server);
    void showFailure(std::string text);
    void reload();
    void redraw();
    void dropWebView();

    std::shared_ptr<const KeepsakePackage> package_;
    std::string document_;
    PlaybackTitle title_;
    ReaderBookmarks _bookmarks;
    std::shared_ptr<LocalReaderServer> _server;
    std::optional<std::string> _error;
    std::unique_ptr<ReaderWebView> webView_;
    Gtk::Spinner progress_;
    // The web view under a cover of the screen's colour with the progress indicator, which
    // goes once the page has loaded and paints.
    Gtk::Overlay page_;
    Gtk::Box cover_;
    Gtk::Spinner coverProgress_;
    bool pageLoaded_ = false;
    Gtk::Label failure_;
    bool pageStopped_ = false;
    Gtk::Box stopped_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label stoppedText_{"This keepsake stopped unexpectedly."};
    Gtk::Button reload_{"Reload"};
    bool pageMissing_ = false;
    Gtk::Box missing_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label missingText_{
        "This page of the keepsake is missing. Check your keepsakes, or import it again from "
        "your copy."};
    Gtk::Button missingBack_{"Back to My keepsakes"};
    // Held only by the screen: work that finishes later finds the screen through a weak copy,
    // and finds nothing once the screen has been left.
    std::shared_ptr<PlaybackScreen*> presence_;
};

}  // namespace quorvane
