#include "main/included_components.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace quorvane {
namespace {

// The C and C++ runtimes, and the sanitizers' of a sanitized build: part of the compiler and
// the system, not components the Reader includes.
const std::set<std::string> runtimes = {"libc",   "libm",     "libstdc++",
                                        "libgcc_s", "ld-linux-x86-64", "libasan",
                                        "libubsan"};

// The libraries `binary` names as NEEDED, by file name up to ".so".
std::set<std::string> neededLibraries(const std::string& binary) {
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"readelf", "-d", binary.c_str(), nullptr};
    EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                             nullptr, nullptr, &out, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "readelf -d " << binary;
    std::set<std::string> needed;
    const std::string text = out ? out : "";
    g_free(out);
    static const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+?)\.so[^\]]*\])");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        needed.insert((*it)[1]);
    }
    return needed;
}

TEST(IncludedComponents, NameEveryLibraryTheProgramAppAndHelperLink) {
    std::set<std::string> listed;
    for (const auto& component : includedComponents()) {
        EXPECT_FALSE(component.license.empty()) << component.name;
        listed.insert(component.libraries.begin(), component.libraries.end());
    }
    for (const std::string binary : {READER_PROGRAM, APP_LIBRARY, IMPORT_HELPER}) {
        const auto needed = neededLibraries(binary);
        // A binary that named nothing would pass the check below without checking anything.
        EXPECT_TRUE(needed.contains("libglib-2.0") || needed.contains("libgio-2.0")) << binary;
        for (const auto& library : needed) {
            if (runtimes.contains(library) || library == "libquorvane_app") continue;
            EXPECT_TRUE(listed.contains(library))
                << binary << " links " << library << ", which the licences page does not name";
        }
    }
}

// Only the helper confines itself: the program and the library every screen uses carry no
// system-call filter.
TEST(IncludedComponents, OnlyTheHelperLinksTheSystemCallFilter) {
    EXPECT_FALSE(neededLibraries(READER_PROGRAM).contains("libseccomp"));
    EXPECT_FALSE(neededLibraries(APP_LIBRARY).contains("libseccomp"));
    EXPECT_TRUE(neededLibraries(IMPORT_HELPER).contains("libseccomp"));
}

}  // namespace
}  // namespace quorvane
