/*
 * Checks the legal links, the footer and dialogs that offer them, and the terms acknowledgment
 * with its check box. A pressed link hands its address to a fake opener, which records it and
 * reports success or failure, at once or, when deferred is set, once the test calls the stored
 * callback. A failure brings up a fallback dialog with the address to copy. The opener's flags
 * therefore have to be set before the press they are meant for.
 */
#include "reader_terms/reader_terms.h"

#include <gtest/gtest.h>
#include <gtk/gtktestatcontext.h>
#include <gtkmm/adjustment.h>

#include "main/ui_test_support.h"

namespace quorvane {
namespace {

using test::dialogTitled;
using test::findButton;
using test::findLabel;
using test::press;
using test::shown;

// Checks the two ends of the page addresses and leaves the middle open, so the test does not
// depend on the host that is set.
TEST(LegalLinks, FixedPartsAroundTheBuildSettings) {
    EXPECT_TRUE(termsPageUrl.starts_with("https://"));
    EXPECT_TRUE(termsPageUrl.ends_with("/terms/"));
    EXPECT_TRUE(privacyPageUrl.starts_with("https://"));
    EXPECT_TRUE(privacyPageUrl.ends_with("/privacy/"));
    EXPECT_TRUE(supportMailUrl.starts_with("mailto:"));
    EXPECT_EQ(supportMailUrl.find('?'), std::string::npos);
    // “/terms/” has 7 characters and “/privacy/” has 9. Cutting them off must leave the same base
    // address for both pages.
    EXPECT_EQ(termsPageUrl.substr(0, termsPageUrl.size() - 7),
              privacyPageUrl.substr(0, privacyPageUrl.size() - 9));
}

class ReaderTermsTest : public test::ReaderWindowTest {
protected:
    void SetUp() override {
        start();
        waitUntilReady();
    }

    ReaderLegalFooter& footer() { return *test::findAll<ReaderLegalFooter>(screen()).front(); }

    // Tells the body from titles and button texts by its being selectable, and returns the first
    // such label's text. An empty result means that no label was selectable.
    std::string bodyOf(Gtk::Window& dialog) {
        for (Gtk::Label* label : test::findAll<Gtk::Label>(dialog)) {
            if (label->get_selectable()) return label->get_text();
        }
        return {};
    }
};

TEST_F(ReaderTermsTest, FooterLinksInOrderOnOneLine) {
    std::vector<std::string> texts = test::labelTexts(footer());
    EXPECT_EQ(texts, (std::vector<std::string>{"Privacy Policy", "·", "Terms of Use", "·",
                                               "Contact & Support"}));
    opener->succeeds = true;
    press(*findButton(footer(), "Privacy Policy"));
    press(*findButton(footer(), "Contact & Support"));
    // Both addresses arrive in the order pressed, and since the opener succeeded no fallback may
    // appear.
    EXPECT_EQ(opener->opened, (std::vector<std::string>{privacyPageUrl, supportMailUrl}));
    EXPECT_TRUE(test::dialogs(window.get()).empty());
}

TEST_F(ReaderTermsTest, FailedSupportLinkShowsTheAddressToCopy) {
    opener->succeeds = false;
    press(*findButton(footer(), "Contact & Support"));

    Gtk::Window* fallback = dialogTitled("Open this link");
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->get_modal());
    EXPECT_EQ(fallback->get_transient_for(), window.get());
    EXPECT_EQ(bodyOf(*fallback),
              "Unable to open your browser or email app. Copy this address to use it later:\n\n" +
                  supportMailUrl);
    // Dropping the 7 characters of “mailto:” and putting them back must give the same string, so
    // the address shown in the dialog carries its scheme.
    EXPECT_EQ(supportMailUrl, "mailto:" + supportMailUrl.substr(7));
    Gtk::Button* close = findButton(*fallback, "Close");
    ASSERT_NE(close, nullptr);
    press(*close);
    EXPECT_TRUE(test::dialogs(window.get()).empty());
    EXPECT_EQ(opener->opened, std::vector<std::string>{supportMailUrl});
}

// Follows one failing and one successful press inside the terms dialog. The fallback must be
// attached to that dialog, not to the main window, and closing it must leave the dialog below in
// place.
TEST_F(ReaderTermsTest, FallbackStacksOverTheTermsOfUseDialogAndLeavesItOpen) {
    press(*findButton(footer(), "Terms of Use"));
    Gtk::Window* terms = dialogTitled("Terms of Use");
    ASSERT_NE(terms, nullptr);
    EXPECT_TRUE(terms->get_modal());
    // One link, the studio's own terms: no other platform's licence governs this edition.
    std::vector<std::string> buttons;
    for (Gtk::Button* button : test::findAll<Gtk::Button>(*terms)) {
        std::vector<std::string> texts = test::labelTexts(*button);
        // Keeps shown buttons with exactly one label, which leaves out those with only an icon or
        // with several texts.
        if (shown(*button) && texts.size() == 1) buttons.push_back(texts.front());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Quorvane Terms of Use", "Close"}));
    EXPECT_TRUE(opener->opened.empty());

    opener->succeeds = false;
    press(*findButton(*terms, "Quorvane Terms of Use"));
    Gtk::Window* fallback = dialogTitled("Open this link");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->get_transient_for(), terms);
    EXPECT_TRUE(bodyOf(*fallback).ends_with("\n\n" + termsPageUrl));
    EXPECT_EQ(test::dialogs(window.get()), (std::vector<Gtk::Window*>{terms, fallback}));

    press(*findButton(*fallback, "Close"));
    EXPECT_EQ(dialogTitled("Open this link"), nullptr);
    ASSERT_EQ(dialogTitled("Terms of Use"), terms);

    opener->succeeds = true;
    press(*findButton(*terms, "Quorvane Terms of Use"));
    EXPECT_EQ(dialogTitled("Terms of Use"), terms);
    // The failed attempt is recorded as well as the successful one, hence the same address twice.
    EXPECT_EQ(opener->opened, (std::vector<std::string>{termsPageUrl, termsPageUrl}));
    press(*findButton(*terms, "Close"));
    EXPECT_TRUE(test::dialogs(window.get()).empty());
}

TEST_F(ReaderTermsTest, ClickingOutsideClosesOnlyTheTopDialog) {
    press(*findButton(footer(), "Terms of Use"));
    Gtk::Window* terms = dialogTitled("Terms of Use");
    opener->succeeds = false;
    press(*findButton(*terms, "Quorvane Terms of Use"));
    Gtk::Window* fallback = dialogTitled("Open this link");
    ASSERT_NE(fallback, nullptr);

    // Without an X display no click can be sent, so the test is skipped, not failed. The later
    // click is an ASSERT, because by then this one has worked.
    if (!test::clickOutside(*fallback, *window)) GTEST_SKIP() << "no X display to click on";
    EXPECT_EQ(dialogTitled("Open this link"), nullptr);
    EXPECT_EQ(dialogTitled("Terms of Use"), terms);
    ASSERT_TRUE(test::clickOutside(*terms, *window));
    EXPECT_TRUE(test::dialogs(window.get()).empty());
}

TEST_F(ReaderTermsTest, NothingShowsWhenTheAskingScreenHasGone) {
    press(*findButton(footer(), "Terms of Use"));
    Gtk::Window* terms = dialogTitled("Terms of Use");
    // The callback now stays in opener->waiting until the test calls it, which leaves time to
    // close the dialog that asked. The late failure must then not bring up a fallback anywhere.
    opener->deferred = true;
    press(*findButton(*terms, "Quorvane Terms of Use"));
    press(*findButton(*terms, "Close"));
    ASSERT_EQ(opener->waiting.size(), 1u);

    opener->waiting.front()(false);
    test::settle();
    EXPECT_TRUE(test::dialogs(window.get()).empty());
}

// Two requests wait at once and are answered in reverse, support first. The dialogs must follow
// the order of the answers, each with its own address; one shared slot for the pending address
// would mix them up.
TEST_F(ReaderTermsTest, EachRequestEndsInItsOwnFallback) {
    opener->deferred = true;
    press(*findButton(footer(), "Privacy Policy"));
    press(*findButton(footer(), "Contact & Support"));
    ASSERT_EQ(opener->waiting.size(), 2u);
    opener->waiting[1](false);
    opener->waiting[0](false);
    test::settle();
    std::vector<Gtk::Window*> shownDialogs = test::dialogs(window.get());
    ASSERT_EQ(shownDialogs.size(), 2u);
    EXPECT_TRUE(bodyOf(*shownDialogs[0]).ends_with(supportMailUrl));
    EXPECT_TRUE(bodyOf(*shownDialogs[1]).ends_with(privacyPageUrl));
}

TEST_F(ReaderTermsTest, FooterScrollsSidewaysInANarrowWindow) {
    Gtk::Window narrow;
    narrow.set_default_size(160, 200);
    auto* strip = Gtk::make_managed<ReaderLegalFooter>();
    strip->set_halign(Gtk::Align::FILL);
    narrow.set_child(*strip);
    narrow.present();
    // A widget has width 0 until its first layout, so the measurements have to wait for it.
    test::runLoopUntil([&] { return strip->get_width() > 0; });
    test::settle();

    Gtk::Widget& row = *strip->get_child();
    int minimum = 0;
    int natural = 0;
    int ignored = 0;
    // The -1 asks for the width without a fixed height. Both baselines go into one variable
    // because neither is used.
    row.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    EXPECT_LE(strip->get_width(), 160);
    // The row wants more width than the strip has, so it must scroll. The adjustment shows this:
    // its upper end covers the natural width, and the visible page is shorter than that range.
    EXPECT_GT(natural, strip->get_width());
    auto scroll = strip->get_hadjustment();
    EXPECT_GE(scroll->get_upper(), natural);
    EXPECT_LT(scroll->get_page_size(), scroll->get_upper());
    // One line: every link as tall as the others, side by side.
    std::vector<Gtk::Button*> links = test::findAll<Gtk::Button>(row);
    ASSERT_EQ(links.size(), 3u);
    for (Gtk::Button* link : links) {
        EXPECT_EQ(link->get_height(), links[0]->get_height());
        EXPECT_GE(link->get_height(), 44);
        EXPECT_GE(link->get_width(), 44);
    }
}

// Tests the acknowledgment in a plain window, without starting the reader, so the fixture
// registers the link opener itself.
class ReaderTermsAcknowledgmentTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built. GTK must be ready by then, since the window
    // and the acknowledgment are members and are constructed before SetUp().
    static void SetUpTestSuite() { test::initGtk(); }
    void SetUp() override {
        window.set_child(acknowledgment);
        window.present();
        test::settle();
        // The registry is shared between tests, so it is emptied before registering and again in
        // TearDown().
        ComponentRegistry::shared().clear();
        ComponentRegistry::shared().registerNativeWebView(opener);
        ComponentRegistry::shared().registerWebView();
    }
    void TearDown() override {
        test::closeDialogs(&window);
        ComponentRegistry::shared().clear();
    }

    std::shared_ptr<test::FakeLinkOpener> opener = std::make_shared<test::FakeLinkOpener>();
    Gtk::Window window;
    // Begins unticked and with an empty callback. Declared after window, so it is destroyed first.
    ReaderTermsAcknowledgment acknowledgment{false, {}};
};

TEST_F(ReaderTermsAcknowledgmentTest, WithoutOnChangedTheBoxIsDisabledAndTheLinksWork) {
    EXPECT_NE(findLabel(acknowledgment,
                        "I agree to the Terms of Use, including the customer-content "
                        "responsibilities and limitations of liability. I confirm that I have the "
                        "necessary rights and permissions for my content and its intended sharing "
                        "and use."),
              nullptr);
    // Only the box depends on the callback; both links must still open their pages.
    EXPECT_FALSE(acknowledgment.checkBox().is_sensitive());
    acknowledgment.checkBox().activate();
    EXPECT_FALSE(acknowledgment.checkBox().get_active());

    press(acknowledgment.termsButton());
    press(acknowledgment.privacyButton());
    EXPECT_EQ(opener->opened, (std::vector<std::string>{termsPageUrl, privacyPageUrl}));
    EXPECT_TRUE(test::dialogs(&window).empty());
}

// The owner holds the choice and the box only displays it. A press reports the wanted value
// through the callback, and the tick changes when the owner passes that value to set().
TEST_F(ReaderTermsAcknowledgmentTest, ReportsTheChoiceAndShowsOnlyWhatTheOwnerPassesBack) {
    std::vector<bool> reported;
    acknowledgment.set(false, [&](bool accepted) { reported.push_back(accepted); });
    ASSERT_TRUE(acknowledgment.checkBox().is_sensitive());

    press(acknowledgment.checkBox());
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_FALSE(acknowledgment.checkBox().get_active());

    acknowledgment.set(true, [&](bool accepted) { reported.push_back(accepted); });
    EXPECT_TRUE(acknowledgment.checkBox().get_active());
    // The press asks for false while the box goes on showing true. The list then has just two
    // entries, so set() itself reported nothing.
    press(acknowledgment.checkBox());
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    EXPECT_TRUE(acknowledgment.checkBox().get_active());
}

// Screen readers read the box by its sentence, and a click on the sentence still ticks it.
TEST_F(ReaderTermsAcknowledgmentTest, TheSentenceNamesTheBoxAndItsClickTicksIt) {
    Gtk::Label* sentence = test::findAll<Gtk::Label>(acknowledgment.checkBox()).front();
    ASSERT_TRUE(sentence->get_text().raw().starts_with("I agree to the Terms of Use"));
    EXPECT_TRUE(gtk_test_accessible_has_relation(
        GTK_ACCESSIBLE(acknowledgment.checkBox().gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY));

    std::vector<bool> reported;
    acknowledgment.set(false, [&](bool accepted) { reported.push_back(accepted); });
    // Comes after the checks on the text and the relation, so those still count where no click can
    // be sent.
    if (!test::clickOn(*sentence)) GTEST_SKIP() << "no X display to click on";
    EXPECT_EQ(reported, std::vector<bool>{true});
}

}  // namespace
}  // namespace quorvane
