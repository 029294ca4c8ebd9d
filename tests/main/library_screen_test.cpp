#include "main/library_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "support/test_support.h"

namespace quorvane {
namespace {

class LibraryScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    // The text the screen shows once loading has ended.
    std::string shownAfterLoading(LibraryState::SupportDirectory supportDirectory) {
        Gtk::Window window;
        auto* screen = Gtk::make_managed<LibraryScreen>(std::move(supportDirectory));
        window.set_child(*screen);
        window.present();
        auto* label = dynamic_cast<Gtk::Label*>(screen->get_first_child());
        EXPECT_NE(label, nullptr);
        if (label == nullptr) return {};
        EXPECT_EQ(label->get_text(), "Preparing your library. Large packages may take a moment.");
        test::runLoopUntil([&] { return !screen->state()._busy; });
        return label->get_text();
    }

    test::TemporaryDirectory support;
};

TEST_F(LibraryScreenTest, ShowsTheReadyStateOfAnEmptyLibrary) {
    EXPECT_EQ(shownAfterLoading([this] { return support.path(); }), "0 saved keepsakes");
}

TEST_F(LibraryScreenTest, ShowsTheFailure) {
    EXPECT_EQ(shownAfterLoading([] { return std::nullopt; }),
              "Unable to get application support directory");
}

}  // namespace
}  // namespace quorvane
