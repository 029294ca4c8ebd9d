/*
 * Opens the legal pages and the support address, and builds the footer, the terms dialog and the
 * agreement box that lead to them. Link presses go through openReaderLegalLink, which passes the
 * address to the registered link opener and falls back to a dialog with the address as text. The
 * answer may come after the pressed widget has gone, so the widget is watched through a weak
 * reference. The agreement box keeps no choice of its own: it reports a click and waits for its
 * owner to call set.
 */
#include "reader_terms/reader_terms.h"

#include <gtkmm/gestureclick.h>

#include <memory>

#include "components/component_registry.h"
#include "widgets/accessibility.h"
#include "widgets/reader_dialog.h"
#include "widgets/text_label.h"
#include "widgets/wrap_row.h"

namespace quorvane {
namespace {

// Tells whether an on-screen place is still shown, without keeping it alive.
class WidgetWatch {
public:
    // GLib records the address of the weak reference itself, so it must stay in place between init
    // and clear; that is why copying is ruled out.
    explicit WidgetWatch(Gtk::Widget& widget) { g_weak_ref_init(&ref_, widget.gobj()); }
    ~WidgetWatch() { g_weak_ref_clear(&ref_); }
    WidgetWatch(const WidgetWatch&) = delete;
    WidgetWatch& operator=(const WidgetWatch&) = delete;

    // The window that shows the widget, or nothing once the widget or its window has gone.
    Gtk::Window* shownIn() {
        // Yields a strong reference, or null once the widget is disposed. The reference keeps the
        // widget alive during the root lookup and must be given back on every path after it.
        gpointer object = g_weak_ref_get(&ref_);
        if (object == nullptr) return nullptr;
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(object));
        g_object_unref(object);
        if (root == nullptr || !GTK_IS_WINDOW(root)) return nullptr;
        Gtk::Window* window = Glib::wrap(GTK_WINDOW(root));
        return window->get_visible() ? window : nullptr;
    }

private:
    GWeakRef ref_;
};

void showFallback(const std::shared_ptr<WidgetWatch>& watch, const std::string& url,
                  const std::function<void()>& done) {
    Gtk::Window* window = watch->shownIn();
    if (window == nullptr) {
        // With no window left to show the dialog, the caller still hears that the matter is over.
        if (done) done();
        return;
    }
    ReaderDialog& dialog = ReaderDialog::create(window, "Open this link");
    Gtk::Label& body = textLabel(linkFallbackText(url), "dialog-body");
    body.set_selectable(true);
    dialog.setBody(body);
    dialog.addAction("Close", {}, true);
    dialog.onClosed(done);
    dialog.present();
}

// A press of `button` opens `url`.
void opensOnPress(Gtk::Button& button, const std::string& url) {
    // The button can be captured by reference because the handler belongs to it and goes with it;
    // the address is copied.
    button.signal_clicked().connect([&button, url] { openReaderLegalLink(button, url); });
}

}  // namespace

void openReaderLegalLink(Gtk::Widget& context, const std::string& url, std::function<void()> done) {
    // Shared, since the callback may outlive this call and needs the watch to find the window
    // again, or to learn that it has gone.
    auto watch = std::make_shared<WidgetWatch>(context);
    auto opened = [watch, url, done](bool taken) {
        if (taken) {
            if (done) done();
        } else {
            showFallback(watch, url, done);
        }
    };
    try {
        ComponentRegistry::shared().linkOpener().openLink(url, watch->shownIn(), opened);
    } catch (const std::exception&) {
        // No way to open links in this build: the address can still be copied.
        opened(false);
    }
}

ReaderLegalFooter::ReaderLegalFooter() : layout_("legal_footer.ui") {
    add_css_class("legal-footer");
    set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
    // A scrolled window does not ask for its content's natural size by default. With this the
    // strip is as wide as its links when there is room, and scrolls only when there is not.
    set_propagate_natural_width(true);
    set_propagate_natural_height(true);
    set_halign(Gtk::Align::CENTER);

    opensOnPress(layout_.part<Gtk::Button>("privacy"), privacyPageUrl);
    auto& terms = layout_.part<Gtk::Button>("terms");
    terms.signal_clicked().connect([&terms] { showTerms(terms); });
    opensOnPress(layout_.part<Gtk::Button>("support"), supportMailUrl);
    set_child(layout_.part<Gtk::Box>("links"));
}

Gtk::Button& ReaderLegalFooter::link(const std::string& label, const std::string& url) {
    auto* link = Gtk::make_managed<Gtk::Button>(label);
    link->add_css_class("legal-link");
    link->set_has_frame(false);
    opensOnPress(*link, url);
    return *link;
}

void ReaderLegalFooter::showTerms(Gtk::Widget& context, std::function<void()> closed) {
    auto* window = dynamic_cast<Gtk::Window*>(context.get_root());
    ReaderDialog& dialog = ReaderDialog::create(window, "Terms of Use");
    auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    links->set_halign(Gtk::Align::START);
    links->set_valign(Gtk::Align::START);
    links->append(link("Quorvane Terms of Use", termsPageUrl));
    // Keeps each button as wide as its own text; otherwise the vertical box would stretch it to
    // the full width.
    for (Gtk::Widget* link = links->get_first_child(); link; link = link->get_next_sibling()) {
        link->set_halign(Gtk::Align::START);
    }
    dialog.setBody(*links);
    dialog.addAction("Close", {}, true);
    dialog.onClosed(std::move(closed));
    dialog.present();
}

// The handler is connected before set gives the box its first value, so the showing_ guard is
// needed from the start. The references to the controls rely on layout_ being declared, and so
// built, before them.
ReaderTermsAcknowledgment::ReaderTermsAcknowledgment(bool accepted,
                                                     std::function<void(bool)> onChanged)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      layout_("terms_acknowledgment.ui"),
      check_(layout_.part<Gtk::CheckButton>("check")),
      terms_(layout_.part<Gtk::Button>("terms")),
      privacy_(layout_.part<Gtk::Button>("privacy")) {
    add_css_class("terms-acknowledgment");
    set_halign(Gtk::Align::FILL);
    set_spacing(4);

    nameToolkitParts(check_);
    check_.signal_toggled().connect([this] {
        // Setting the box from code emits the same signal as a click; without this check those
        // changes would be reported as the user's.
        if (showing_) return;
        // The box shows what its owner says; the user's click is only reported.
        bool chosen = check_.get_active();
        // With accepted_ false, a click makes the box active: chosen is true, the box goes back to
        // unticked under the guard, and the owner is told true. The tick appears only if the owner
        // then calls set with true.
        showing_ = true;
        check_.set_active(accepted_);
        showing_ = false;
        // The owner shows the box again from inside the call, replacing onChanged_.
        if (auto onChanged = onChanged_) onChanged(chosen);
    });
    append(check_);

    auto* links = Gtk::make_managed<WrapRow>(8);
    links->append(terms_);
    links->append(privacy_);
    opensOnPress(terms_, termsPageUrl);
    opensOnPress(privacy_, privacyPageUrl);
    append(*links);

    set(accepted, std::move(onChanged));
}

void ReaderTermsAcknowledgment::set(bool accepted, std::function<void(bool)> onChanged) {
    accepted_ = accepted;
    onChanged_ = std::move(onChanged);
    showing_ = true;
    check_.set_active(accepted);
    showing_ = false;
    // An empty function converts to false, which greys out the box.
    check_.set_sensitive(static_cast<bool>(onChanged_));
}

}  // namespace quorvane
