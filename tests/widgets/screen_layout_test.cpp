#include "widgets/screen_layout.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include <stdexcept>
#include <string>

#include "main/ui_test_support.h"

namespace quorvane {
namespace {

class ScreenLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::initGtk(); }
};

// A screen asking its layout for a part gets that part, or a fault that names the file and
// what it lacks: never a crash, never a null widget.
TEST_F(ScreenLayoutTest, GivesThePartAskedForOrNamesWhatIsMissing) {
    struct Case {
        const char* file;
        const char* id;
        // How the fault begins; null when the button is there.
        const char* fault;
    };
    const Case cases[] = {
        {"library_screen.ui", "import", nullptr},
        {"navigator.ui", "back", nullptr},
        {"library_screen.ui", "no-such-part",
         "library_screen.ui has no GtkButton \"no-such-part\""},
        // There, but a label.
        {"library_screen.ui", "unreadable", "library_screen.ui has no GtkButton \"unreadable\""},
        {"no_such_screen.ui", "import", "no_such_screen.ui does not build: "},
        {"tests/broken_layout.ui", "column", "tests/broken_layout.ui does not build: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.id);
        try {
            const ScreenLayout layout(c.file);
            Gtk::Button& button = layout.part<Gtk::Button>(c.id);
            EXPECT_EQ(c.fault, nullptr);
            EXPECT_STREQ(gtk_buildable_get_buildable_id(GTK_BUILDABLE(button.gobj())), c.id);
        } catch (const std::logic_error& fault) {
            ASSERT_NE(c.fault, nullptr) << fault.what();
            EXPECT_TRUE(std::string(fault.what()).starts_with(c.fault)) << fault.what();
        }
    }
}

}  // namespace
}  // namespace quorvane
