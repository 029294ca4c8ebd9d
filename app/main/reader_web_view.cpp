#include "main/reader_web_view.h"

#include <glib.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/background.h"
#include "components/component_registry.h"
#include "main/find_matches.h"
#include "widgets/accessibility.h"
#include "widgets/reader_dialog.h"
#include "widgets/text_label.h"

namespace quorvane {
namespace {

constexpr const char* bookmarkHandler = "premiumReaderBookmark";
constexpr guint32 findOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr const char* escapeHandler = "quorvaneReaderEscape";
// bookmark_relay.js refuses messages past the same size in the page's process.
constexpr std::size_t maximumBookmarkMessage = 64 * 1024;

// One of the page scripts compiled into the program (app/main/*.js).
std::string pageScript(const char* name) {
    GBytes* bytes = g_resources_lookup_data((std::string("/io/quorvane/Reader/") + name).c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) throw std::logic_error(std::string("no page script ") + name);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string script(data, size);
    g_bytes_unref(bytes);
    return script;
}

void cancelDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// One session for every web view of the run, kept in memory only. Every opening serves its
// keepsake on a new port, and so under a new origin: whatever a page stored on disk could never
// be read again. Bookmarks do not depend on it; they go through the bridge. What earlier
// versions kept in the support folder is deleted once.
//
// The engine keeps the process of a closed page for the next page of the same site (every
// keepsake is served from 127.0.0.1), but forgets it the moment the last page of an in-memory
// session closes. A view that never loads anything, and so has no process of its own, keeps
// the session open for the run: the next opening starts in a running process instead of
// waiting for a new one to start inside its sandbox.
WebKitNetworkSession* readerNetworkSession() {
    static WebKitNetworkSession* const session = [] {
        if (std::optional<std::filesystem::path> support =
                ComponentRegistry::shared().supportDirectory()) {
            runOffLoop(
                [folder = *support / "WebKit"] {
                    std::error_code ignored;
                    std::filesystem::remove_all(folder, ignored);
                },
                [] {});
        }
        WebKitNetworkSession* made = webkit_network_session_new_ephemeral();
        // A keepsake's links never save files anywhere.
        g_signal_connect(made, "download-started", G_CALLBACK(cancelDownload), nullptr);
        [[maybe_unused]] static void* const sessionKeeper =
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", made, nullptr));
        return made;
    }();
    return session;
}

WebKitSettings* readerSettings() {
    return webkit_settings_new_with_settings("enable-javascript", TRUE,                           //
                                             "javascript-can-open-windows-automatically", FALSE,  //
                                             "media-playback-requires-user-gesture", TRUE,        //
                                             "media-playback-allows-inline", TRUE,                //
                                             "enable-fullscreen", TRUE,                           //
                                             "allow-file-access-from-file-urls", FALSE,           //
                                             "allow-universal-access-from-file-urls", FALSE,      //
                                             "allow-top-navigation-to-data-urls", FALSE,          //
                                             "enable-html5-local-storage", TRUE,                  //
                                             "enable-html5-database", TRUE,                       //
                                             "enable-developer-extras", FALSE,                    //
                                             "enable-back-forward-navigation-gestures", TRUE,     //
                                             "zoom-text-only", FALSE,                             //
                                             nullptr);
}

// Schemes whose loads always reach the response stage, where the engine says reliably whether
// the load is for the page itself. "about:" loads never get there.
bool reachesResponseStage(std::string_view url) {
    for (std::string_view scheme : {"http:", "https:", "data:", "blob:"}) {
        if (url.size() >= scheme.size() &&
            g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Loads that were stopped on purpose rather than failed: by a policy answer (ours, or the
// engine's own refusal of a data URL in the page), by a newer navigation, or handed to the
// media player as a document of its own.
bool isInterruption(const GError* error) {
    return g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD);
}

// What the context menu keeps: editing, copying what the page shows, and the media's own
// controls. The rest opens windows or files, saves, navigates the page like a browser, or
// copies addresses of the loopback server, which die with the opening.
bool worksHere(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
            return true;
        default:
            return false;
    }
}

// Takes out of `menu` every item that does not work here, and the separators left at its
// ends or side by side.
void keepWhatWorksHere(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> leaving;
    bool afterItem = false;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        bool separator = webkit_context_menu_item_is_separator(item);
        bool kept =
            separator ? afterItem : worksHere(webkit_context_menu_item_get_stock_action(item));
        if (!kept) leaving.push_back(item);
        if (kept) afterItem = !separator;
    }
    for (WebKitContextMenuItem* item : leaving) webkit_context_menu_remove(menu, item);
    WebKitContextMenuItem* last = webkit_context_menu_last(menu);
    if (last != nullptr && webkit_context_menu_item_is_separator(last)) {
        webkit_context_menu_remove(menu, last);
    }
}

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};

}  // namespace

struct ReaderWebView::Signals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<ReaderWebView*>(data);
        const auto& permits = self->handlers_.permitsNavigation;
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
                bool allowed = false;
                if (url != nullptr) {
                    // The engine does not say here whether this is for the page itself or for
                    // a frame. Where the two answers differ, the load goes on only if the
                    // response stage will decide it again, knowing which it is.
                    bool forPage = permits(url, true);
                    bool forFrame = permits(url, false);
                    allowed = forPage == forFrame ? forPage : reachesResponseStage(url);
                }
                if (allowed) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
                bool forPage =
                    webkit_response_policy_decision_is_main_frame_main_resource(response);
                bool permitted = url != nullptr && permits(url, forPage);
                // The page itself is missing: the screen says so rather than show an empty page.
                if (permitted && forPage &&
                    webkit_uri_response_get_status_code(
                        webkit_response_policy_decision_get_response(response)) == 404) {
                    webkit_policy_decision_ignore(decision);
                    self->handlers_.mainFramePageMissing();
                    return TRUE;
                }
                // What the engine cannot show it would download: refused like any other load.
                if (permitted && webkit_response_policy_decision_is_mime_type_supported(response)) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            default:
                // A new window: never.
                webkit_policy_decision_ignore(decision);
                return TRUE;
        }
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Emitted for the page itself only; frames and subresources never reach it.
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error,
                               gpointer data) {
        auto* self = static_cast<ReaderWebView*>(data);
        if (!isInterruption(error)) self->handlers_.mainFrameLoadFailed(error->message);
        // Either way the engine shows no error page of its own.
        return TRUE;
    }

    static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<ReaderWebView*>(data);
        if (event == WEBKIT_LOAD_STARTED && self->loadingBackground_) {
            webkit_web_view_set_background_color(view, self->loadingBackground_.get());
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        const GdkRGBA white{1, 1, 1, 1};
        webkit_web_view_set_background_color(view, &white);
        if (self->handlers_.pageLoaded) self->handlers_.pageLoaded();
    }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
        static_cast<ReaderWebView*>(data)->showScriptDialog(request);
        return TRUE;
    }

    // Shown only when something in it works here.
    static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                gpointer) {
        keepWhatWorksHere(menu);
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) {
        static_cast<ReaderWebView*>(data)->handlers_.pageProcessEnded();
    }

    static void countedMatches(WebKitFindController*, guint matches, gpointer data) {
        auto* self = static_cast<ReaderWebView*>(data);
        if (self->handlers_.matchesCounted) self->handlers_.matchesCounted(matches);
    }

    static void escapeMessage(WebKitUserContentManager*, JSCValue* closesSomething, gpointer data) {
        static_cast<ReaderWebView*>(data)->escapeClosedSomething_ =
            jsc_value_to_boolean(closesSomething);
    }

    static gboolean bookmarkMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<ReaderWebView*>(data);
        std::shared_ptr<JSCContext> context(
            static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
            Unref<JSCContext>());
        std::shared_ptr<WebKitScriptMessageReply> pending(webkit_script_message_reply_ref(reply),
                                                          webkit_script_message_reply_unref);
        ReaderWebViewHandlers::Reply answer = [context,
                                               pending](const nlohmann::ordered_json& result) {
            std::string text =
                result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            std::unique_ptr<JSCValue, Unref<JSCValue>> value(
                jsc_value_new_from_json(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(pending.get(), value.get());
        };
        char* text = jsc_value_to_json(value, 0);
        // A call holds a book id and a page id of 256 characters each: a larger message is a
        // page flooding the Reader, and is refused before it is parsed.
        nlohmann::json arguments = text != nullptr && std::strlen(text) <= maximumBookmarkMessage
                                       ? nlohmann::json::parse(text, nullptr, false)
                                       : nlohmann::json(nlohmann::json::value_t::discarded);
        g_free(text);
        if (arguments.is_discarded()) {
            answer({{"ok", false}});
        } else {
            self->handlers_.bookmarkCall(std::move(arguments), std::move(answer));
        }
        return TRUE;
    }
};

ReaderWebView::ReaderWebView(const std::string& url, std::string keepsakeName,
                             ReaderWebViewHandlers handlers)
    : handlers_(std::move(handlers)), url_(url), keepsakeName_(std::move(keepsakeName)) {
    std::unique_ptr<WebKitUserContentManager, Unref<WebKitUserContentManager>> content(
        webkit_user_content_manager_new());
    // The relay and the Escape watch run in the bridge's own world, the bridge in the page's.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        pageScript("bookmark_relay.js").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridgeWorld, nullptr, nullptr);
    WebKitUserScript* bridge = webkit_user_script_new(
        pageScript("bookmark_bridge.js").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* escapeWatch = webkit_user_script_new_for_world(
        pageScript("escape_watch.js").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridgeWorld, nullptr, nullptr);
    for (WebKitUserScript* script : {relay, bridge, escapeWatch}) {
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), bookmarkHandler, bridgeWorld);
    g_signal_connect(content.get(), "script-message-with-reply-received::premiumReaderBookmark",
                     G_CALLBACK(Signals::bookmarkMessage), this);
    webkit_user_content_manager_register_script_message_handler(content.get(), escapeHandler,
                                                                bridgeWorld);
    g_signal_connect(content.get(), "script-message-received::quorvaneReaderEscape",
                     G_CALLBACK(Signals::escapeMessage), this);

    std::unique_ptr<WebKitSettings, Unref<WebKitSettings>> settings(readerSettings());
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", readerNetworkSession(),
                     "user-content-manager", content.get(), "settings", settings.get(), nullptr)));
    webkit_web_view_set_zoom_level(view_, 1.0);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(Signals::permissionRequest), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::contextMenu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
    g_signal_connect(webkit_web_view_get_find_controller(view_), "counted-matches",
                     G_CALLBACK(Signals::countedMatches), this);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    loadAgain();
}

void ReaderWebView::showScriptDialog(WebKitScriptDialog* request) {
    // The page waits until the dialog closes; a choice's answer is set just before.
    std::shared_ptr<WebKitScriptDialog> pending(webkit_script_dialog_ref(request),
                                                webkit_script_dialog_unref);
    ReaderDialog& dialog =
        ReaderDialog::create(dynamic_cast<Gtk::Window*>(widget_->get_root()), keepsakeName_);
    const std::string message = webkit_script_dialog_get_message(request);
    auto* text = Gtk::make_managed<Gtk::ScrolledWindow>();
    text->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    text->set_propagate_natural_height(true);
    text->set_max_content_height(360);
    Gtk::Label& label = textLabel(message, "dialog-body");
    label.set_selectable(true);
    text->set_child(label);
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    body->append(*text);
    dialog.setBody(*body);
    switch (webkit_script_dialog_get_dialog_type(request)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            dialog.addAction("OK", {}, true);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            dialog.addAction("Cancel");
            dialog.addAction(
                "OK",
                [pending] { webkit_script_dialog_confirm_set_confirmed(pending.get(), TRUE); },
                true);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            dialog.addAction("Stay");
            dialog.addAction(
                "Leave",
                [pending] { webkit_script_dialog_confirm_set_confirmed(pending.get(), TRUE); },
                true);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            auto* answer = Gtk::make_managed<Gtk::Entry>();
            answer->set_text(webkit_script_dialog_prompt_get_default_text(request));
            answer->set_activates_default(true);
            setAccessibleLabel(*answer, message.empty() ? keepsakeName_ : message);
            body->append(*answer);
            dialog.addAction("Cancel");
            dialog.addAction(
                "OK",
                [pending, answer] {
                    webkit_script_dialog_prompt_set_text(pending.get(), answer->get_text().c_str());
                },
                true);
            dialog.set_focus(*answer);
            break;
        }
    }
    scriptDialog_ = &dialog;
    dialog.onClosed([this, pending] {
        scriptDialog_ = nullptr;
        webkit_script_dialog_close(pending.get());
    });
    dialog.present();
}

bool ReaderWebView::escapeClosedSomethingInPage() {
    return std::exchange(escapeClosedSomething_, false);
}

void ReaderWebView::find(const std::string& text) {
    WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
    if (text.empty()) {
        webkit_find_controller_search_finish(finder);
        return;
    }
    // Counting takes every highlight away: it goes first, and the search highlights them again.
    webkit_find_controller_count_matches(finder, text.c_str(), findOptions,
                                         FindMatches::mostCounted);
    webkit_find_controller_search(finder, text.c_str(), findOptions, FindMatches::mostCounted);
}

void ReaderWebView::findNext() {
    webkit_find_controller_search_next(webkit_web_view_get_find_controller(view_));
}

void ReaderWebView::findPrevious() {
    webkit_find_controller_search_previous(webkit_web_view_get_find_controller(view_));
}

void ReaderWebView::endFind() {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
}

void ReaderWebView::setZoom(int percent) {
    webkit_web_view_set_zoom_level(view_, static_cast<double>(percent) / 100);
}

void ReaderWebView::printWithDialog() {
    std::unique_ptr<WebKitPrintOperation, Unref<WebKitPrintOperation>> operation(
        webkit_print_operation_new(view_));
    // A file printed to is named after the keepsake, in the folder the dialog offers.
    std::unique_ptr<GtkPrintSettings, Unref<GtkPrintSettings>> settings(gtk_print_settings_new());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME,
                           keepsakeName_.c_str());
    webkit_print_operation_set_print_settings(operation.get(), settings.get());
    auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view_)));
    // The dialog runs a loop of its own, in which the screen may go: the view stays until the
    // dialog has closed, and nothing of this object is used after it. The operation holds
    // itself while it prints.
    std::unique_ptr<WebKitWebView, Unref<WebKitWebView>> view(WEBKIT_WEB_VIEW(g_object_ref(view_)));
    webkit_print_operation_run_dialog(operation.get(), window);
}

void ReaderWebView::printToFile(const std::filesystem::path& pdf,
                                std::function<void(std::optional<std::string> failure)> done) {
    struct Printing {
        std::function<void(std::optional<std::string>)> done;
        std::optional<std::string> failure;
    };
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    std::unique_ptr<GtkPrintSettings, Unref<GtkPrintSettings>> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    char* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings.get());
    auto* printing = new Printing{std::move(done), std::nullopt};
    g_signal_connect(operation, "failed",
                     G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                         static_cast<Printing*>(data)->failure = error->message;
                     }),
                     printing);
    g_signal_connect(operation, "finished",
                     G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer data) {
                         std::unique_ptr<Printing> printing(static_cast<Printing*>(data));
                         g_object_unref(finished);
                         printing->done(std::move(printing->failure));
                     }),
                     printing);
    webkit_print_operation_print(operation);
}

void ReaderWebView::loadAgain() { webkit_web_view_load_uri(view_, url_.c_str()); }

void ReaderWebView::setLoadingBackground(const GdkRGBA& colour) {
    loadingBackground_ = std::make_unique<GdkRGBA>(colour);
    if (webkit_web_view_is_loading(view_)) webkit_web_view_set_background_color(view_, &colour);
}

ReaderWebView::~ReaderWebView() {
    // The page's dialog goes with it, answered as dismissed.
    if (scriptDialog_ != nullptr) scriptDialog_->dismiss();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(content, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(view_), this);
    webkit_user_content_manager_unregister_script_message_handler(content, bookmarkHandler,
                                                                  bridgeWorld);
    webkit_user_content_manager_unregister_script_message_handler(content, escapeHandler,
                                                                  bridgeWorld);
    // The page closes with the view, and its scripts, timers and sound with it. Its process
    // goes back to the engine, which keeps at most one for the next opening and ends it after
    // a few idle minutes.
    if (gtk_widget_get_parent(GTK_WIDGET(view_)) != nullptr) gtk_widget_unparent(GTK_WIDGET(view_));
    g_object_unref(view_);
}

std::unique_ptr<ReaderWebView> makeReaderWebView(const std::string& url, std::string keepsakeName,
                                                 ReaderWebViewHandlers handlers) {
    return std::make_unique<ReaderWebView>(url, std::move(keepsakeName), std::move(handlers));
}

}  // namespace quorvane
