#include "main/software_licenses.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <functional>

#include "widgets/accessibility.h"

namespace quorvane {

const std::vector<std::pair<std::string, std::string>>& includedComponents() {
    static const std::vector<std::pair<std::string, std::string>> components = {
        {"GTK 4", "GNU Lesser General Public License 2.1 or later"},
        {"gtkmm, glibmm, pangomm and cairomm", "GNU Lesser General Public License 2.1 or later"},
        {"libsigc++", "GNU Lesser General Public License 3.0 or later"},
        {"GLib", "GNU Lesser General Public License 2.1 or later"},
        {"Pango", "GNU Lesser General Public License 2 or later"},
        {"Cairo", "GNU Lesser General Public License 2.1 or Mozilla Public License 1.1"},
        {"HarfBuzz", "MIT License"},
        {"WebKitGTK", "GNU Lesser General Public License 2 or later and BSD 2-Clause License"},
        {"GStreamer and its good, bad and libav plug-ins",
         "GNU Lesser General Public License 2 or later"},
        {"FFmpeg (through the GStreamer libav plug-in)",
         "GNU Lesser General Public License 2.1 or later"},
        {"Boost (Beast, Asio)", "Boost Software License 1.0"},
        {"libzip", "BSD 3-Clause License"},
        {"zlib", "zlib License"},
        {"libdeflate", "MIT License"},
        {"PCRE2", "BSD 3-Clause License with the PCRE2 binary-like packages exception"},
        {"JSON for Modern C++ (nlohmann/json)", "MIT License"},
    };
    return components;
}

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
    page->set_logo_icon_name("help-about-symbolic");

    std::string license;
    for (const auto& [component, terms] : includedComponents()) {
        page->add_credit_section(component, {terms});
        license += component + ": " + terms + ".\n";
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
