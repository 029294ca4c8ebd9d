/*
 * Drives real GTK windows from tests: it finds widgets by their text, runs scripts in a web view,
 * sends pointer and key events through the X server, and checks what assistive tools would be
 * told. Clicks and keys take the server for themselves while they send, then turn the main loop so
 * that the window can react; on a display that is not X11 they return false. Much of the rest
 * leans on settle(), which handles pending events for a bounded time. The fixture fills the shared
 * component registry before it shows the window, waits for the model and a painted frame, and
 * takes everything down in the reverse order.
 */
#include "main/ui_test_support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtktestatcontext.h>
#include <gtkmm/init.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <thread>

#include "main/reader_app.h"

namespace quorvane::test {

// The body is that of an async function, so it must use `return` to give a value. The value comes
// back as JSON text: a returned string keeps its quotes. A script failure gives text starting with
// "error: ", and a wait that ends before the reply gives an empty string.
std::string runPageScript(WebKitWebView* view, const std::string& body, const char* world) {
    // Shared by this function and the callback, each with its own reference, so a reply that
    // arrives after the wait has ended still writes to live memory.
    struct Call {
        bool done = false;
        std::string result;
    };
    auto* call = new std::shared_ptr<Call>(std::make_shared<Call>());
    std::shared_ptr<Call> mine = *call;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-allocated handle passed as user data, so that it is freed on
            // both the error and the success path.
            std::unique_ptr<std::shared_ptr<Call>> call(static_cast<std::shared_ptr<Call>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) {
                (*call)->result = std::string("error: ") + error->message;
                g_error_free(error);
            } else {
                // JSON has no form for undefined, so the conversion gives null for it; g_free
                // accepts that null.
                char* json = jsc_value_to_json(value, 0);
                (*call)->result = json != nullptr ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            (*call)->done = true;
        },
        call);
    runLoopUntil([&] { return mine->done; }, 30);
    return mine->result;
}

void initGtk() {
    // A local static is initialised on the first call only, so later calls do nothing.
    static bool started = [] {
        gtk_init();
        // Covers the screens keep go to a cache folder of the run's own (set once the display
        // is open: its graphics drivers keep their own caches in the user's).
        static TemporaryDirectory cache;
        g_setenv("XDG_CACHE_HOME", cache.path().c_str(), TRUE);
        // gtk_init starts the C library alone; the C++ wrappers need gtkmm's own type tables as
        // well.
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)started;
}

// Five rounds with a short sleep between them, so that work which arrives a moment later, from
// another thread or process, is handled too. An idle loop costs about 10 ms; one kept busy by
// animation about 5 x 102 = 510 ms.
void settle() {
    // Animations keep the loop busy for ever: each round stops after a tenth of a second.
    for (int round = 0; round < 5; ++round) {
        // In microseconds. The time is checked between iterations, so one slow callback can
        // overrun it.
        gint64 end = g_get_monotonic_time() + 100000;
        while (g_main_context_iteration(nullptr, FALSE) && g_get_monotonic_time() < end) {
        }
        g_usleep(2000);
    }
}

std::vector<std::string> labelTexts(Gtk::Widget& widget) {
    std::vector<std::string> texts;
    for (Gtk::Label* label : findAll<Gtk::Label>(widget)) texts.push_back(label->get_text());
    return texts;
}

Gtk::Label* findLabel(Gtk::Widget& root, std::string_view text) {
    for (Gtk::Label* label : findAll<Gtk::Label>(root)) {
        if (label->get_text() == text.data()) return label;
    }
    return nullptr;
}

// Matches only a button that holds exactly one label. A button with a title and a subtitle is
// passed over even when one of them equals the text.
Gtk::Button* findButton(Gtk::Widget& root, std::string_view text) {
    for (Gtk::Button* button : findAll<Gtk::Button>(root)) {
        std::vector<std::string> texts = labelTexts(*button);
        if (texts.size() == 1 && texts.front() == text) return button;
    }
    return nullptr;
}

// Drawable means visible and mapped. A widget scrolled out of view or covered by another window
// still counts.
bool shown(Gtk::Widget& widget) { return widget.is_drawable(); }

// A failed ASSERT returns from this function only: nothing is pressed, and the calling test goes
// on unless it checks for the failure.
void press(Gtk::Widget& widget) {
    ASSERT_TRUE(shown(widget)) << "pressed a control that is not on screen";
    ASSERT_TRUE(widget.is_sensitive()) << "pressed a disabled control";
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) {
        // What a click does; the keyboard's activation only adds a pressed look first.
        g_signal_emit_by_name(button->gobj(), "clicked");
    } else {
        widget.activate();
    }
    settle();
}

std::vector<Gtk::Window*> dialogs(const Gtk::Window* main) {
    std::vector<Gtk::Window*> found;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window != main && window->get_visible()) found.push_back(window);
    }
    // GTK lists the newest window first.
    std::reverse(found.begin(), found.end());
    return found;
}

// With two visible windows of the same title, the first in GTK's list is returned.
Gtk::Window* dialogTitled(std::string_view title) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_visible() && window->get_title() == title.data()) return window;
    }
    return nullptr;
}

// Works on the copied list from dialogs(), so windows leaving GTK's own list do not disturb the
// loop. Closing is a request, which a window's handler can refuse.
void closeDialogs(const Gtk::Window* main) {
    for (Gtk::Window* window : dialogs(main)) window->close();
    settle();
}

namespace {

// A real click of the pointer's `button` at the point (`pointX`, `pointY`) of the screen, which
// must lie in `target`; `above` is raised over it first. False when the pointer never got there.
bool clickAtScreenPoint(Display* x, Gtk::Window& target, Gtk::Window& above, int pointX, int pointY,
                        unsigned button = 1) {
    auto xid = [](Gtk::Window& window) {
        return gdk_x11_surface_get_xid(window.get_surface()->gobj());
    };
    // Other tests may share the display, and its one pointer: the server is ours alone from
    // bringing our window up until the click has landed, so no other test moves the pointer
    // or raises a window in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        XGrabServer(x);
        XRaiseWindow(x, xid(target));
        // Raised second so that it ends on top. When both are the same window, this changes
        // nothing.
        XRaiseWindow(x, xid(above));
        XTestFakeMotionEvent(x, -1, pointX, pointY, 0);
        XSync(x, False);
        Window root = 0;
        Window under = 0;
        int ignored = 0;
        unsigned int mask = 0;
        // Gives the root's direct child below the pointer, so the test that follows passes only
        // when the target's own X window is that child and nothing covers it at this point.
        XQueryPointer(x, DefaultRootWindow(x), &root, &under, &ignored, &ignored, &ignored,
                      &ignored, &mask);
        if (under != xid(target)) {
            // The server must be released before the sleep, or no other client could act between
            // attempts. Five failed attempts sleep 100 ms in all.
            XUngrabServer(x);
            XSync(x, False);
            g_usleep(20000);
            continue;
        }
        XTestFakeButtonEvent(x, button, True, 0);
        XTestFakeButtonEvent(x, button, False, 0);
        XSync(x, False);
        XUngrabServer(x);
        // Sends the release out at once; left in the output buffer, it would keep all other
        // clients locked out.
        XSync(x, False);
        // The click comes back as events from the server, so the loop is turned for at least 100
        // ms before settling.
        for (int i = 0; i < 50; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(2000);
        }
        settle();
        return true;
    }
    return false;
}

}  // namespace

bool clickOn(Gtk::Widget& widget) {
    return clickAt(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
}

bool clickAt(Gtk::Widget& widget, double x, double y, unsigned button) {
    // A widget that is in no window has no root; the cast then gives null and the click is
    // refused.
    auto* window = dynamic_cast<Gtk::Window*>(widget.get_root());
    if (window == nullptr) return false;
    GdkDisplay* display = window->get_display()->gobj();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* xDisplay = gdk_x11_display_get_xdisplay(display);
    // The point in the window's surface and then on the screen.
    double surfaceX = 0;
    double surfaceY = 0;
    // The window's content may start inside its surface, for example within a drawn shadow. With
    // an offset of 25, a point at 10 in the window lies at 35 in the surface.
    window->get_surface_transform(surfaceX, surfaceY);
    double windowX = 0;
    double windowY = 0;
    if (!widget.translate_coordinates(*window, x, y, windowX, windowY)) return false;
    Window child = 0;
    int pointX = 0;
    int pointY = 0;
    XTranslateCoordinates(xDisplay, gdk_x11_surface_get_xid(window->get_surface()->gobj()),
                          DefaultRootWindow(xDisplay), static_cast<int>(windowX + surfaceX),
                          static_cast<int>(windowY + surfaceY), &pointX, &pointY, &child);
    // The window is both the target and the one raised on top, so a dialog over it is put behind
    // it.
    return clickAtScreenPoint(xDisplay, *window, *window, pointX, pointY, button);
}

// Clicks the target while the dialog stays raised above it. False when the chosen point might fall
// on the dialog.
bool clickOutside(Gtk::Window& dialog, Gtk::Window& target) {
    GdkDisplay* display = target.get_display()->gobj();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    auto xid = [](Gtk::Window& window) {
        return gdk_x11_surface_get_xid(window.get_surface()->gobj());
    };
    auto origin = [&](Gtk::Window& window) {
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(x, xid(window), DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
        return std::pair{rootX, rootY};
    };
    auto [dialogX, dialogY] = origin(dialog);
    auto [targetX, targetY] = origin(target);
    // Near the target's bottom-right corner, which the dialog does not cover.
    int pointX = targetX + target.get_width() - 20;
    int pointY = targetY + target.get_height() - 20;
    // Compares with the dialog's right and bottom edges only. For a 1000 x 1000 target at 0,0 the
    // point is 980,980; a dialog ending at 700,650 leaves it free, while one ending at 990,990
    // makes this return false.
    if (pointX < dialogX + dialog.get_width() && pointY < dialogY + dialog.get_height()) {
        return false;
    }
    return clickAtScreenPoint(x, target, dialog, pointX, pointY);
}

namespace {

// One key, with the modifiers held and Shift where the character needs it, into the window with the
// keyboard focus.
bool sendKey(Gtk::Window& window, KeySym symbol, GdkModifierType modifiers) {
    GdkDisplay* display = window.get_display()->gobj();
    if (!GDK_IS_X11_DISPLAY(display) || window.get_surface() == nullptr) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    KeyCode key = XKeysymToKeycode(x, symbol);
    if (key == 0) return false;
    // The key's unshifted symbol decides: "a" is its own first symbol and needs no Shift, while
    // "A" sits on the same key and differs from it.
    bool shift = XkbKeycodeToKeysym(x, key, 0, 0) != symbol;
    // Other tests may share the display, its focus and its modifiers: the server is ours alone
    // from taking the focus back until the key has been sent.
    Window xid = gdk_x11_surface_get_xid(window.get_surface()->gobj());
    XGrabServer(x);
    XRaiseWindow(x, xid);
    // The window must be viewable, or the server answers with an error instead of moving the
    // focus.
    XSetInputFocus(x, xid, RevertToParent, CurrentTime);
    std::vector<KeyCode> held;
    if (modifiers & GDK_CONTROL_MASK) held.push_back(XKeysymToKeycode(x, XK_Control_L));
    if (modifiers & GDK_ALT_MASK) held.push_back(XKeysymToKeycode(x, XK_Alt_L));
    if (shift || (modifiers & GDK_SHIFT_MASK)) held.push_back(XKeysymToKeycode(x, XK_Shift_L));
    for (KeyCode modifier : held) XTestFakeKeyEvent(x, modifier, True, 0);
    XTestFakeKeyEvent(x, key, True, 0);
    XTestFakeKeyEvent(x, key, False, 0);
    // Released in reverse order, as fingers would. A modifier left down would change every later
    // key on this display.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(x, *it, False, 0);
    XSync(x, False);
    XUngrabServer(x);
    XSync(x, False);
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

}  // namespace

bool pressKey(Gtk::Window& window, const std::string& accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    // For example, "<Control>f" gives the key f and the control mask. GDK key values equal X key
    // symbols, so the key can go to sendKey unchanged.
    if (!gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers) || key == 0) return false;
    bool sent = sendKey(window, key, modifiers);
    settle();
    return sent;
}

// Stops at the first character it cannot send, with the earlier ones already typed. Each byte of a
// character outside ASCII is above 0x7e and so refused.
bool typeText(Gtk::Window& window, const std::string& text) {
    for (unsigned char c : text) {
        // Printable ASCII characters are their own key symbols.
        if (c < 0x20 || c > 0x7e || !sendKey(window, c, GdkModifierType{})) return false;
    }
    settle();
    return true;
}

// Starts one endless shell loop per hardware thread. The count may be reported as 0 when unknown,
// which gives two loops.
BusyMachine::BusyMachine() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", "while :; do :; done", nullptr);
            // Reached only when the shell could not be started. _exit skips the exit handlers and
            // buffered output that the child inherited from the test process.
            _exit(127);
        }
        // A failed fork gives -1, which must stay out of the list: kill would take it to mean
        // every process it may signal.
        if (child > 0) children_.push_back(child);
    }
}

BusyMachine::~BusyMachine() {
    for (pid_t child : children_) {
        kill(child, SIGKILL);
        // Collects the ended child, which would otherwise remain as a zombie until the test
        // process exits.
        waitpid(child, nullptr, 0);
    }
}

// Moves the real focus and lists the stops in order, starting from wherever the focus stands. With
// stops A, B and C, coming round to A again ends the walk with those three.
std::vector<Gtk::Widget*> reachedByTab(Gtk::Window& window) {
    std::vector<Gtk::Widget*> reached;
    // The limit ends a walk that circles without ever meeting its first widget again.
    for (int step = 0; step < 400; ++step) {
        if (!window.child_focus(Gtk::DirectionType::TAB_FORWARD)) {
            // Leaving the end of the chain finishes the walk only once something was reached;
            // before that, the next step tries to enter from the start.
            if (!reached.empty()) break;
            continue;
        }
        Gtk::Widget* focus = window.get_focus();
        if (focus == nullptr) continue;
        if (!reached.empty() && focus == reached.front()) break;
        reached.push_back(focus);
    }
    return reached;
}

// Any non-empty label inside is enough. Otherwise the accessible label only has to be set; its
// text is not compared.
bool hasName(Gtk::Widget& widget) {
    for (const std::string& text : labelTexts(widget)) {
        if (!text.empty()) return true;
    }
    return gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget.gobj()),
                                            GTK_ACCESSIBLE_PROPERTY_LABEL);
}

namespace {

::testing::AssertionResult hasAccessibleText(Gtk::Widget& widget, GtkAccessibleProperty property,
                                             const char* what, const std::string& expected) {
    // Returns null on a match, otherwise a newly allocated text describing the actual value, which
    // is copied and freed here.
    char* error = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget.gobj()), property,
                                                     expected.c_str());
    if (error == nullptr) return ::testing::AssertionSuccess();
    std::string text = error;
    g_free(error);
    return ::testing::AssertionFailure() << what << " is " << text << ", not " << expected;
}

}  // namespace

::testing::AssertionResult hasAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    return hasAccessibleText(widget, GTK_ACCESSIBLE_PROPERTY_LABEL, "accessible label", label);
}

::testing::AssertionResult hasAccessibleDescription(Gtk::Widget& widget,
                                                    const std::string& description) {
    return hasAccessibleText(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "accessible description",
                             description);
}

::testing::AssertionResult isAccessiblyExpanded(Gtk::Widget& widget, bool expanded) {
    char* error = gtk_test_accessible_check_state(
        GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_EXPANDED, expanded ? TRUE : FALSE);
    if (error == nullptr) return ::testing::AssertionSuccess();
    std::string text = error;
    g_free(error);
    return ::testing::AssertionFailure() << "expanded state is " << text;
}

// Builds nothing: a test calls start() itself, after any preparation of its own, and the window
// exists only from then on.
void ReaderWindowTest::SetUp() {}

void ReaderWindowTest::start(DirectoryProvider supportDirectory) {
    ComponentRegistry& registry = ComponentRegistry::shared();
    // The registry is shared by the whole process, so entries from an earlier test are dropped
    // first.
    registry.clear();
    registry.registerNativeFilePicker(picker);
    registry.registerNativeWebView(opener);
    // The default captures the fixture, so it must not be called after the fixture is gone;
    // TearDown clears the registry before that.
    if (!supportDirectory) supportDirectory = [this] { return support.path(); };
    registerAppComponents(console, std::move(supportDirectory));

    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1000, 1000);
    showReaderApp(*window);
    window->present();
    // Relies on showReaderApp having placed a LibraryScreen in the window, as front() needs a
    // non-empty list.
    library = findAll<LibraryScreen>(*window).front();
}

void ReaderWindowTest::waitUntilReady() {
    runLoopUntil([this] { return !model().busy(); });
    // The rows must be laid out before the panel's position below means anything.
    waitForRows();
    // Scrolled down to the list, as the user does to see its rows: the panel's head at the top.
    double x = 0;
    double y = 0;
    if (!model().packages().empty() &&
        screen().panel().translate_coordinates(screen().page(), 0, 0, x, y)) {
        Glib::RefPtr<Gtk::Adjustment> page = screen().page().get_vadjustment();
        // y is measured from the visible top of the page, so it is added to the present scroll
        // position: at 100 with the panel 240 below, the new value is 340, limited to the page's
        // range.
        page->set_value(page->get_value() + y);
        waitForRows();
    }
}

// Waits for one complete frame, then settles. Without a frame clock, as before the window is
// realised, it only settles.
void ReaderWindowTest::waitForRows() {
    int frames = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
    gulong counting = 0;
    if (clock != nullptr) {
        counting = g_signal_connect_swapped(clock, "after-paint",
                                            G_CALLBACK(+[](int* count) { ++*count; }), &frames);
        // Asks for a frame, since an idle window may paint none and the wait would have nothing to
        // count.
        window->queue_draw();
        runLoopUntil([&] { return frames > 0; });
        // The handler writes to a local variable, so it must be disconnected before this function
        // returns.
        g_signal_handler_disconnect(clock, counting);
    }
    settle();
}

// Also works when start() was never called. Dialogs go first, then the window, and the registry
// last, so the components stay registered while the windows close.
void ReaderWindowTest::TearDown() {
    if (window) {
        closeDialogs(window.get());
        window.reset();
    }
    ComponentRegistry::shared().clear();
    settle();
}

// Writes each document and the package.json that lists them, and returns the package's folder.
// Title and names go into the JSON unescaped, so they must contain no quotes or backslashes.
std::filesystem::path ReaderWindowTest::storeKeepsake(const std::string& id,
                                                      const std::string& title,
                                                      const std::vector<std::string>& documents) {
    std::string list;
    for (const std::string& document : documents) {
        // Only the first entry goes without a leading comma: a.html and b.html give
        // "a.html","b.html".
        list += (list.empty() ? "\"" : ",\"") + document + "\"";
        writeFile(libraryRoot() / id / "content" / document, "<p>" + document + "</p>");
    }
    writeFile(libraryRoot() / id / "package.json",
              R"({"title":")" + title + R"(","documents":[)" + list + "]}");
    return libraryRoot() / id;
}

// Returns the pages in the given order, with the gift file always last.
std::vector<PickedFile> ReaderWindowTest::download(const std::vector<std::string>& pages) {
    std::vector<PickedFile> picked;
    auto add = [&](const std::string& name, const std::string& contents) {
        writeFile(downloads / name, contents);
        picked.push_back({name, (downloads / name).string()});
    };
    for (const std::string& page : pages) add(page, "<p>" + page + "</p>");
    add("keepsake.plumexgift", R"({"version":"quorvane-master-v1","app":"Quorvane Studio"})");
    return picked;
}

}  // namespace quorvane::test
