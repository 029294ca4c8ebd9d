#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _GdkRGBA GdkRGBA;

namespace Gtk {
class Widget;
}

namespace quorvane {

class ReaderDialog;

// What the web view of a keepsake asks of the screen that shows it. Every function is called
// on the UI loop, never after the web view has been destroyed.
struct ReaderWebViewHandlers {
    // Whether the web view may go to `url`, for the page itself (true) or a frame in it.
    std::function<bool(std::string_view url, bool isForMainFrame)> permitsNavigation;
    // The page itself could not be loaded; `description` is the engine's own text.
    std::function<void(std::string description)> mainFrameLoadFailed;
    // The server answered that the page itself is missing: its file is gone or unreadable.
    std::function<void()> mainFramePageMissing;
    // The page's process ended (it crashed, or the system took back its memory): the view
    // shows nothing until it loads again.
    std::function<void()> pageProcessEnded;
    // One call of the page's bookmark bridge: the list of arguments the page passed, and
    // where its result goes. A reply that is never called rejects the page's call.
    using Reply = std::function<void(const nlohmann::ordered_json& result)>;
    std::function<void(nlohmann::json arguments, Reply reply)> bookmarkCall;
    // The page itself has finished loading (or failing to): it paints from now on. Optional.
    std::function<void()> pageLoaded;
    // How many matches the page has for the latest search. Optional.
    std::function<void(unsigned matches)> matchesCounted;
};

// The embedded web view of a keepsake (WebKitGTK), with the Reader's settings and reactions:
// every navigation goes through `permitsNavigation`, no window is ever opened, every
// permission request is denied, nothing is downloaded, and the page gets the bookmark
// bridge `QuorvaneReaderBookmarks`. It speaks as the Reader: the page's alert, confirm and
// prompt are the Reader's dialogs titled `keepsakeName`, and its context menu offers only
// what works here. Destroying it detaches it from its parent widget and closes its dialog.
class ReaderWebView {
public:
    ReaderWebView(const std::string& url, std::string keepsakeName, ReaderWebViewHandlers handlers);
    ~ReaderWebView();
    ReaderWebView(const ReaderWebView&) = delete;
    ReaderWebView& operator=(const ReaderWebView&) = delete;

    Gtk::Widget& widget() { return *widget_; }
    WebKitWebView* webView() const { return view_; }

    // Loads the URL it was made with again, in a new page process if the last one ended.
    void loadAgain();
    // Whether the last Escape the page saw closed a modal dialog or popover of its own, which
    // the engine does not count as taken by the page. Asking forgets it: it answers once for
    // the press that reaches the view's surroundings, the only ones that need to know.
    bool escapeClosedSomethingInPage();
    // Highlights every match of `text` in the page, ignoring case, selects the first and counts
    // them; empty text ends the search.
    void find(const std::string& text);
    // The next or previous match of the search, wrapping round at the ends.
    void findNext();
    void findPrevious();
    // Takes the highlights away.
    void endFind();

    // The page's zoom, in percent of its own size.
    void setZoom(int percent);

    // The desktop's print dialog over the view's window, which prints the page, to a printer
    // or to a file. It returns once the dialog has closed; the printing goes on after.
    void printWithDialog();
    // Prints the page to the PDF file `pdf` without a dialog; `done` gets the failure's text,
    // or nothing once the file is complete.
    void printToFile(const std::filesystem::path& pdf,
                     std::function<void(std::optional<std::string> failure)> done);

    // What the view shows where the page paints nothing: `colour` until each load of the page
    // has finished, so that it starts in the colour of the screen around it rather than white;
    // then white, as a browser shows a page without a background of its own.
    void setLoadingBackground(const GdkRGBA& colour);

    // The script world in which the bridge reaches the native handler; pages never run in it.
    static constexpr const char* bridgeWorld = "quorvane-reader-bridge";

private:
    // The engine's signal handlers.
    struct Signals;
    friend struct Signals;

    void showScriptDialog(WebKitScriptDialog* request);

    ReaderWebViewHandlers handlers_;
    std::string url_;
    std::string keepsakeName_;
    // The page's dialog while it is open.
    ReaderDialog* scriptDialog_ = nullptr;
    std::unique_ptr<GdkRGBA> loadingBackground_;
    bool escapeClosedSomething_ = false;
    WebKitWebView* view_;
    Gtk::Widget* widget_;
};

// The one place where the Reader makes a web view: it starts loading `url` at once.
std::unique_ptr<ReaderWebView> makeReaderWebView(const std::string& url, std::string keepsakeName,
                                                 ReaderWebViewHandlers handlers);

}  // namespace quorvane
