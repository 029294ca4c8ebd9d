/*
 * Drives the help screen and the separate-files hint through a real Reader window, pressing
 * widgets and reading back what is shown. Each test calls start() first, then either reaches the
 * help through the library screen's help button or works on the hint in the library screen itself.
 * The expected numbers follow the help content, so a changed step count there also affects the
 * card checks here.
 */
#include "reader_help/reader_help.h"

#include <gtest/gtest.h>

#include "main/ui_test_support.h"

namespace quorvane {
namespace {

using test::findLabel;
using test::labelTexts;
using test::press;
using test::shown;

// Adds to the window fixture the two things the help tests repeat: reaching the help screen and
// summarising which cards are open.
class ReaderHelpScreenTest : public test::ReaderWindowTest {
protected:
    // Needs start() to have run, and the library screen's help button to be available to press.
    // The cast checks that the press really put a help screen on top of the navigator.
    ReaderHelpScreen& openHelp() {
        press(screen().helpButton());
        auto* help = dynamic_cast<ReaderHelpScreen*>(&navigator().top());
        EXPECT_NE(help, nullptr);
        return *help;
    }

    // How many steps each card shows now.
    std::vector<std::size_t> shownSteps(ReaderHelpScreen& help) {
        // Gives one entry per card in screen order, 0 for a closed card. A step is counted by its
        // number label, recognised by its CSS class, so the step's text label is not counted as
        // well.
        std::vector<std::size_t> counts;
        for (ExpandableRow* card : help.cards()) {
            std::size_t count = 0;
            // Looks only inside the card's child, the part that expands, which leaves out the
            // question in the card's heading.
            for (Gtk::Label* label : test::findAll<Gtk::Label>(*card->get_child())) {
                if (shown(*label) && label->has_css_class("help-step-number")) ++count;
            }
            counts.push_back(count);
        }
        return counts;
    }
};

TEST_F(ReaderHelpScreenTest, OpensWithHeadingsAndFifteenClosedCards) {
    start();
    ReaderHelpScreen& help = openHelp();
    EXPECT_EQ(navigator().titleLabel().get_text(), "Guidance and FAQ");
    EXPECT_TRUE(shown(navigator().backButton()));
    EXPECT_TRUE(test::hasAccessibleLabel(navigator().backButton(), "Back"));

    std::vector<std::string> texts = labelTexts(help);
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Your Reader on Linux");
    EXPECT_EQ(texts[1], "Choose a question below for simple steps.");
    for (const char* section : {"Download & open", "View & listen", "Keep your collection safe"}) {
        Gtk::Label* heading = findLabel(help, section);
        ASSERT_NE(heading, nullptr) << section;
        EXPECT_TRUE(shown(*heading));
    }
    ASSERT_EQ(help.cards().size(), 15u);
    for (ExpandableRow* card : help.cards()) {
        EXPECT_TRUE(shown(*card));
        EXPECT_FALSE(card->get_expanded());
        EXPECT_TRUE(test::isAccessiblyExpanded(*card, false));
    }
    // Checks the closed state by what is visible, in addition to the expanded flag and the
    // accessible state tested above.
    EXPECT_EQ(shownSteps(help), std::vector<std::size_t>(15, 0));
}

TEST_F(ReaderHelpScreenTest, CardsOpenIndependentlyAndAreClosedAgainNextTime) {
    start();
    ReaderHelpScreen& help = openHelp();
    // Index 7 is the eighth card, the third question of the second section. It is opened before
    // card 0 to show that opening another card leaves it open.
    press(*help.cards()[7]);
    press(*help.cards()[0]);
    std::vector<std::size_t> expected(15, 0);
    expected[0] = 6;
    expected[7] = 5;
    EXPECT_EQ(shownSteps(help), expected);
    EXPECT_TRUE(test::isAccessiblyExpanded(*help.cards()[7], true));

    // Question 8: five rows numbered 1. to 5., the third for Linux only.
    std::vector<std::string> rows = labelTexts(*help.cards()[7]->get_child());
    // Each step gives two labels, its number and then its text, so five steps make ten. Numbers
    // sit at even indexes: step 2, counting from 0, has “3.” at index 4 and its text at index 5.
    ASSERT_EQ(rows.size(), 10u);
    for (int step = 0; step < 5; ++step) {
        EXPECT_EQ(rows[2 * step], std::to_string(step + 1) + ".");
    }
    EXPECT_TRUE(rows[5].starts_with("On Linux:"));

    press(*help.cards()[0]);
    expected[0] = 0;
    EXPECT_EQ(shownSteps(help), expected);

    press(navigator().backButton());
    EXPECT_EQ(navigator().depth(), 1u);
    // The help is opened afresh after going back, and the new reference is used from here on. Both
    // cards must be closed, including card 7, which was still open when the screen was left.
    ReaderHelpScreen& again = openHelp();
    EXPECT_EQ(shownSteps(again), std::vector<std::size_t>(15, 0));
}

TEST_F(ReaderHelpScreenTest, SeparateFilesHintOpensToItsSixLines) {
    start();
    // Searches the library screen, not the help screen. Exactly one hint is required before
    // front() is used.
    auto hints = test::findAll<SeparateFilesHelp>(screen());
    ASSERT_EQ(hints.size(), 1u);
    SeparateFilesHelp& hint = *hints.front();
    EXPECT_NE(findLabel(*hint.get_label_widget(), "Opening separate files?"), nullptr);
    EXPECT_FALSE(shown(*hint.get_child()));

    press(hint);
    ASSERT_TRUE(shown(*hint.get_child()));
    std::vector<std::string> texts = labelTexts(*hint.get_child());
    ASSERT_EQ(texts.size(), 1u);
    // The six lines are joined by newlines into a single label, so the two empty ones appear as
    // blank lines between paragraphs.
    EXPECT_EQ(texts[0],
              "If your HTML came with a .plumex or .plumexgift file (including numbered versions), "
              "select them together. Keep their names unchanged.\n"
              "\n"
              "Phone or tablet: in the file picker, use Select if shown, select both files, then "
              "tap Open.\n"
              "Computer: hold Ctrl while selecting both, then click Open.\n"
              "\n"
              "Include the Quorvane Master or Gift file, even when the HTML contains embedded "
              "media. The complete ZIP is the easiest option.");
    press(hint);
    EXPECT_FALSE(shown(*hint.get_child()));
}

}  // namespace
}  // namespace quorvane
