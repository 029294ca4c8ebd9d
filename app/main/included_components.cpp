/*
 * Supplies a fixed table of component names, licences and library names. The one function builds
 * the table on its first call and hands out a reference to that same table on each call, so
 * callers share it and cannot change it.
 */
#include "main/included_components.h"

namespace quorvane {

const std::vector<IncludedComponent>& includedComponents() {
    // A function-local static is initialised once, even when threads race to the first call, and a
    // reference to it stays valid until the program's static objects are destroyed. Each entry is
    // filled by position (name, licence, libraries), so a new entry must keep that order. An empty
    // last pair of braces means that no library file is named for the entry. Entries are not
    // sorted here, and their order is what callers get.
    static const std::vector<IncludedComponent> components = {
        {"GTK 4", "GNU Lesser General Public License 2.1 or later", {"libgtk-4"}},
        {"gtkmm, glibmm, pangomm and cairomm", "GNU Lesser General Public License 2.1 or later",
         {"libgtkmm-4.0", "libglibmm-2.68", "libgiomm-2.68", "libpangomm-2.48",
          "libcairomm-1.16"}},
        {"libsigc++", "GNU Lesser General Public License 3.0 or later", {"libsigc-3.0"}},
        {"GLib", "GNU Lesser General Public License 2.1 or later",
         {"libglib-2.0", "libgobject-2.0", "libgio-2.0", "libgmodule-2.0"}},
        {"Pango", "GNU Lesser General Public License 2 or later",
         {"libpango-1.0", "libpangocairo-1.0"}},
        {"Cairo", "GNU Lesser General Public License 2.1 or Mozilla Public License 1.1",
         {"libcairo", "libcairo-gobject"}},
        {"HarfBuzz", "MIT License", {"libharfbuzz"}},
        {"gdk-pixbuf", "GNU Lesser General Public License 2.1 or later", {"libgdk_pixbuf-2.0"}},
        {"Graphene", "MIT License", {"libgraphene-1.0"}},
        {"WebKitGTK", "GNU Lesser General Public License 2 or later and BSD 2-Clause License",
         {"libwebkitgtk-6.0", "libjavascriptcoregtk-6.0"}},
        {"libsoup", "GNU Lesser General Public License 2 or later", {"libsoup-3.0"}},
        {"GStreamer and its good, bad and libav plug-ins",
         "GNU Lesser General Public License 2 or later", {}},
        {"FFmpeg (through the GStreamer libav plug-in)",
         "GNU Lesser General Public License 2.1 or later", {}},
        {"Boost (Beast, Asio)", "Boost Software License 1.0", {}},
        {"libzip", "BSD 3-Clause License", {"libzip"}},
        {"zlib", "zlib License", {"libz"}},
        {"libdeflate", "MIT License", {"libdeflate"}},
        {"ISA-L (Intel Intelligent Storage Acceleration Library)", "BSD 3-Clause License",
         {"libisal"}},
        {"PCRE2", "BSD 3-Clause License with the PCRE2 binary-like packages exception",
         {"libpcre2-8"}},
        {"libseccomp", "GNU Lesser General Public License 2.1", {"libseccomp"}},
        {"JSON for Modern C++ (nlohmann/json)", "MIT License", {}},
    };
    return components;
}

}  // namespace quorvane
