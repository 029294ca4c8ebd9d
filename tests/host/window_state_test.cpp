/*
 * Saves a window size and maximized flag to a small key file, loads them back and compares. Each
 * test works in a temporary folder of its own, so the cases do not depend on one another. The last
 * test is different: it changes the process-wide component registry, which is why it clears the
 * registry first and again at the end.
 */
#include "window_state.h"

#include <gtest/gtest.h>

#include "components/component_registry.h"
#include "support/test_support.h"

namespace quorvane::host {
namespace {

TEST(WindowState, ComesBackAsItWasSaved) {
    test::TemporaryDirectory dir;
    std::filesystem::path file = dir / "quorvane-reader" / "window-state.ini";
    EXPECT_FALSE(loadWindowState(file));

    // Nothing has made the parent folder yet, so this save has to create it as well as the file.
    saveWindowState(file, WindowState{1234, 567, true});
    auto state = loadWindowState(file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->width, 1234);
    EXPECT_EQ(state->height, 567);
    EXPECT_TRUE(state->maximized);

    // The flag goes from true to false, so a value left over from the first save would show.
    saveWindowState(file, WindowState{800, 600, false});
    state = loadWindowState(file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->width, 800);
    EXPECT_FALSE(state->maximized);
    // Replaced in one step: nothing else is left beside it.
    EXPECT_EQ(test::listNames(file.parent_path()), std::vector<std::string>{"window-state.ini"});
}

TEST(WindowState, IsTheUsersAlone) {
    test::UsualUmask umask;
    test::TemporaryDirectory dir;
    saveWindowState(dir / "quorvane-reader" / "window-state.ini", WindowState{800, 600, false});
    EXPECT_EQ(test::notPrivate(dir / "quorvane-reader"), std::vector<std::string>{});
}

TEST(WindowState, AnUnusableFileMeansTheDefaultSize) {
    test::TemporaryDirectory dir;
    const std::pair<const char*, const char*> cases[] = {
        {"garbage", "not a key file"},
        {"missing height", "[window]\nwidth=800\nmaximized=false\n"},
        {"words", "[window]\nwidth=wide\nheight=600\nmaximized=false\n"},
        {"too small", "[window]\nwidth=10\nheight=600\nmaximized=false\n"},
        {"too large", "[window]\nwidth=800\nheight=99999999\nmaximized=false\n"},
        {"negative", "[window]\nwidth=-800\nheight=600\nmaximized=false\n"},
    };
    // Every case overwrites the same file, and the name in the failure text tells which contents
    // were accepted.
    for (const auto& [name, contents] : cases) {
        test::writeFile(dir / "state.ini", contents);
        EXPECT_FALSE(loadWindowState(dir / "state.ini")) << name;
    }
}

TEST(WindowState, LivesInTheFolderOfTheRegisteredDirectoryProvider) {
    ComponentRegistry& registry = ComponentRegistry::shared();
    registry.clear();
    EXPECT_EQ(windowStateFile(), std::nullopt);
    // A provider that answers with no directory counts the same as having no provider.
    registry.registerDirectoryProvider([] { return std::optional<std::filesystem::path>(); });
    EXPECT_EQ(windowStateFile(), std::nullopt);
    // Registering again replaces the earlier provider.
    registry.registerDirectoryProvider(
        [] { return std::optional<std::filesystem::path>("/data/quorvane-reader"); });
    EXPECT_EQ(windowStateFile(), "/data/quorvane-reader/window-state.ini");
    registry.clear();
}

}  // namespace
}  // namespace quorvane::host
