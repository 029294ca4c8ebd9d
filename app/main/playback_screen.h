#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/searchbar.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <optional>
#include <string>

#include "keepsake/keepsake_package.h"
#include "library/library_texts.h"
#include "library/page_zoom.h"
#include "main/find_matches.h"
#include "reader_bookmarks/reader_bookmarks.h"
#include "widgets/screen_layout.h"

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
// While the page plays, the screen finds text in it with a find bar at its top, zooms it in
// the steps browsers take (the level shown for a moment, and kept for the keepsake in
// `zoomLevels` when it is given), and prints it through the desktop's print dialog. Whenever
// the window goes full screen, by F11 or at the page's own request, a notice over the page
// says for three seconds how to leave it.
//
// Leaving the screen is destroying it (the navigator popping it). The server's forced close
// then starts without being waited for; a server still starting is closed as soon as it has
// started, and no web view is made for it. Bookmark calls already made still run to their end.
class PlaybackScreen : public Gtk::Box {
public:
    // `document` is one of `package->documents()`. Without `zoomLevels` the page starts at
    // 100 % and its zoom is not kept.
    PlaybackScreen(std::shared_ptr<const KeepsakePackage> package, std::string document,
                   std::shared_ptr<PageZoomLevels> zoomLevels = nullptr);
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

    // What the Reader's keys do here. Each says whether it did something, which it does only
    // while the page plays (and closing the find bar only while it is open); a key it leaves
    // goes on to the page and to the Reader's other keys.
    //
    // Opens the find bar, or selects its text when it is open.
    bool openFind();
    // The next or previous match; with the find bar closed, they open it.
    bool findNext();
    bool findPrevious();
    // Closes the find bar and gives the focus back to the page.
    bool closeFind();
    bool zoomIn();
    bool zoomOut();
    bool resetZoom();
    // Opens the desktop's print dialog for the page.
    bool print();

    bool findOpen() const { return findBar_.get_search_mode(); }
    // "3 of 12", "No matches", or nothing before a search has been counted.
    std::string findResult() const { return findResult_.get_text(); }
    int zoom() const { return zoom_; }
    bool fullScreenNoticeShown() const { return fullScreenNotice_.get_visible(); }

private:
    // Starts the server off the UI loop; every outcome ends in the screen's state.
    void _start();
    void showPlayer(std::shared_ptr<LocalReaderServer> server);
    void showFailure(std::string text);
    void reload();
    void redraw();
    void dropWebView();
    bool playing() const;
    void searchChanged();
    void showMatches();
    void searchClosed();
    bool zoomTo(int percent);
    void showZoom();
    void hideZoomLater();
    void watchFullScreen();
    void fullScreenChanged(bool fullScreen);

    std::shared_ptr<const KeepsakePackage> package_;
    std::string document_;
    PlaybackTitle title_;
    ReaderBookmarks _bookmarks;
    std::shared_ptr<LocalReaderServer> _server;
    std::optional<std::string> _error;
    std::unique_ptr<ReaderWebView> webView_;
    // The fixed layout, from playback_screen.ui. It keeps the parts that are not shown at the
    // moment.
    ScreenLayout layout_;
    Gtk::SearchBar& findBar_;
    Gtk::Box& findRow_;
    Gtk::SearchEntry& findEntry_;
    Gtk::Label& findResult_;
    Gtk::Button& findPreviousButton_;
    Gtk::Button& findNextButton_;
    Gtk::Button& findCloseButton_;
    Gtk::Box& zoomIndicator_;
    Gtk::Label& zoomLevel_;
    Gtk::Button& zoomReset_;
    Gtk::Label& fullScreenNotice_;
    Gtk::Spinner& progress_;
    // Whatever the state shows, in `content_`: the web view, under a cover of the screen's
    // colour with the progress indicator, which goes once the page has loaded and paints, and
    // under the zoom indicator; or the failure text, or the progress indicator before the
    // server listens. The full-screen notice goes over each.
    Gtk::Overlay& page_;
    Gtk::Box& content_;
    Gtk::Box& cover_;
    Gtk::Spinner& coverProgress_;
    Gtk::Label& failure_;
    Gtk::Box& stopped_;
    Gtk::Button& reload_;
    Gtk::Box& missing_;
    Gtk::Button& missingBack_;
    sigc::connection fullScreenWatch_;
    sigc::connection fullScreenNoticeEnd_;
    FindMatches matches_;
    std::shared_ptr<PageZoomLevels> zoomLevels_;
    int zoom_ = unzoomed;
    bool pointerOnZoom_ = false;
    sigc::connection zoomIndicatorEnd_;
    bool pageLoaded_ = false;
    bool pageStopped_ = false;
    bool pageMissing_ = false;
    // Held only by the screen: work that finishes later finds the screen through a weak copy,
    // and finds nothing once the screen has been left.
    std::shared_ptr<PlaybackScreen*> presence_;
};

}  // namespace quorvane
