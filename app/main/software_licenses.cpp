#include "main/software_licenses.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <functional>

#include "main/included_components.h"
#include "widgets/accessibility.h"

namespace quorvane {

namespace {

// Every widget under `root`, itself included.
void forEachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    visit(root);
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        forEachWidget(*child, visit);
    }
}

// Names the page's parts for assistive technologies. The page spaces its credit sections
// with empty texts, which would be read by their class name.
void nameParts(Gtk::Widget& page) {
    nameToolkitParts(page);
    forEachWidget(page, [](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (label && label->get_text().empty()) hideFromAssistiveTechnologies(*label);
    });
}

}  // namespace

Gtk::AboutDialog& showSoftwareLicenses(Gtk::Window& parent) {
    auto* page = new Gtk::AboutDialog();
    page->set_transient_for(parent);
    page->set_modal(true);
    page->set_hide_on_close(true);
    page->set_program_name("Quorvane Reader");
    page->set_version(QUORVANE_VERSION);
    page->set_comments("Software licenses of the components this Reader includes.");
    // The Reader's own icon, which the library carries for a Reader run before it is installed.
    page->set_logo_icon_name("io.quorvane.Reader");

    std::string license;
    for (const auto& component : includedComponents()) {
        page->add_credit_section(component.name, {component.license});
        license += component.name + ": " + component.license + ".\n";
    }
    page->set_license_type(Gtk::License::CUSTOM);
    page->set_license(license);
    page->set_wrap_license(true);
    // The Reader opens no addresses besides its legal links; the page has none of its own.
    page->signal_activate_link().connect([](const Glib::ustring&) { return true; }, false);
    page->signal_hide().connect(
        [page] { Glib::signal_idle().connect_once([page] { delete page; }); });
    page->present();
    // The page lays its credits out when they are first shown: name the parts again then.
    nameParts(*page);
    forEachWidget(*page, [page](Gtk::Widget& widget) {
        if (auto* stack = dynamic_cast<Gtk::Stack*>(&widget)) {
            stack->property_visible_child().signal_changed().connect(
                [page] { Glib::signal_idle().connect_once([page] { nameParts(*page); }); });
        }
    });
    // Showing the page titles it "About …" from the program name; this page is about licences.
    page->set_title("Software licenses");
    return *page;
}

}  // namespace quorvane
