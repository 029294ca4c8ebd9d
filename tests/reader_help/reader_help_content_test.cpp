/*
 * Checks the wording of the Reader's help as plain data, without opening a window. The tests call
 * readerHelpSections(), which yields sections holding answers holding steps, and
 * separateFilesHelpLines(), which yields the short hint about selecting separate files. They share
 * no state: each fetches the text afresh and walks it in display order. One test pins titles,
 * questions and step counts, another the opening words of each step, and the rest cover
 * typography, platform wording and the layout of the hint. A change to the help text therefore
 * usually needs a matching change in the tables here.
 */
#include "reader_help/reader_help_content.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Compares the content with a table of titles, questions and step counts by position, so
// reordering two questions fails even when their text is unchanged.
TEST(ReaderHelpContent, ThreeSectionsFifteenQuestionsSixtyTwoSteps) {
    std::vector<ReaderHelpSection> sections = readerHelpSections();
    // Each outer pair is a section title with its questions, and each inner pair is a question
    // with its number of steps. Only the counts are held here; the wording of the steps is checked
    // through the openings table further down.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::size_t>>>>
        expected = {
            {"Download & open",
             {{"How do I add my keepsake to the Reader?", 6},
              {"Where can I find the keepsake I downloaded?", 4},
              {"Do I need to open the downloaded package first?", 3},
              {"My download has already opened into a folder. What should I do?", 4},
              {"Why won’t my Master or Gift file open by itself?", 4}}},
            {"View & listen",
             {{"How do I see a keepsake I already added?", 4},
              {"Can I enjoy my keepsakes without internet?", 3},
              {"Why can’t I hear the voice or video?", 5},
              {"What should I do if a video or page doesn’t open properly?", 4},
              {"Can I find words, zoom in, or print a page?", 5}}},
            {"Keep your collection safe",
             {{"Will I lose my keepsake when its online link expires?", 4},
              {"How do I put my keepsake on another device?", 4},
              {"How do I update the Reader and keep my collection?", 4},
              {"What happens if I remove a keepsake from the Reader?", 4},
              {"Can I change my creation in the Reader?", 4}}},
        };
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists and an extra section would read past the end of the table.
    ASSERT_EQ(sections.size(), expected.size());
    std::size_t steps = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        EXPECT_EQ(sections[s].title, expected[s].first);
        // Stops for the same reason one level down: the inner loop indexes the expected questions
        // by the actual number of answers. The title is printed to show which section differs.
        ASSERT_EQ(sections[s].answers.size(), expected[s].second.size()) << sections[s].title;
        for (std::size_t a = 0; a < sections[s].answers.size(); ++a) {
            EXPECT_EQ(sections[s].answers[a].question, expected[s].second[a].first);
            // A wrong count does not end the test, so one run reports each question whose steps
            // changed, along with the total below.
            EXPECT_EQ(sections[s].answers[a].steps.size(), expected[s].second[a].second)
                << sections[s].answers[a].question;
            steps += sections[s].answers[a].steps.size();
        }
    }
    // The sections contribute 21, 21 and 20 steps. Adding or removing a step means changing both
    // its row in the table and this total.
    EXPECT_EQ(steps, 62u);
}

TEST(ReaderHelpContent, StepsUseTypographicQuotesAndDashes) {
    for (const ReaderHelpSection& section : readerHelpSections()) {
        for (const ReaderHelpAnswer& answer : section.answers) {
            for (const std::string& step : answer.steps) {
                // Only the straight ASCII marks are refused. The curly apostrophe in “isn’t” is a
                // different, multi-byte character, so it passes.
                EXPECT_EQ(step.find('\''), std::string::npos) << step;
                EXPECT_EQ(step.find('"'), std::string::npos) << step;
                // The spaces are part of the pattern: a hyphen inside a word, as in
                // “file-selection”, is allowed, while a spaced hyphen standing in for a dash is
                // not.
                EXPECT_EQ(step.find(" - "), std::string::npos) << step;
                EXPECT_FALSE(step.empty());
            }
        }
    }
}

// The answers written out in full from their opening words begin with those words.
TEST(ReaderHelpContent, EveryStepBeginsWithItsOpeningWords) {
    // One inner list per question, in the order the help shows them and with no section level. An
    // entry may be a whole step or just its first words; text after a shortened entry can change
    // without failing the test.
    const std::vector<std::vector<std::string>> openings = {
        {"Open the order link from your purchase email, or the gift link someone sent you.",
         "Choose the download option for your keepsake. Wait for it to finish saving.",
         "Open the Quorvane Reader and choose Open a keepsake.",
         "Find and select your downloaded keepsake package. It usually ends in .zip—you can "
         "select it without opening it first. If it has already opened into a folder, don’t "
         "worry. See “My download has already opened into a folder. What should I do?” below.",
         "Your creation will appear in My keepsakes when it is ready. A package containing "
         "several creations may add more than one.",
         "On Linux: look in the Downloads folder that your file manager shows. Select the "
         "package, then click Open."},
        {"Open your file manager, then choose Downloads.", "Look for the file you downloaded from Quorvane.",
         "If it isn’t there,", "Choose the downloaded keepsake package"},
        {"No. Leave the downloaded package as it is.", "In the Reader, choose Open a keepsake,",
         "The Reader will open the package for you."},
        {"Your device may have unpacked", "If the .zip has already opened into a folder",
         "On Linux: in the Reader’s file-selection window, open the folder, press Ctrl+A to "
         "select its files, then click Open.",
         "If selecting the files is difficult,"},
        {"Some downloads contain two kinds of files:",
         "Choose the complete downloaded package—the file ending in .zip.",
         "If you are selecting individual files,",
         "The Reader cannot show content that is missing from the download."},
        {"Open the Reader.", "Find My keepsakes.", "Choose the creation you want to enjoy.",
         "Use Back to return to your collection"},
        {"Download your complete keepsake", "Open it from My keepsakes",
         "You can then enjoy the included content"},
        {"Select Play in the keepsake.", "Check your device’s volume", "On Linux: check the volume,",
         "If the keepsake reports missing sound or media,", "If a generated voice isn’t available"},
        {"Return to My keepsakes,", "If it still doesn’t work,",
         "If possible, try opening the keepsake in a browser on another device too.",
         "If you still need help, choose Contact & support at the bottom of the library screen."},
        {"While a keepsake plays, press Ctrl+F to find words in its page.",
         "Press Enter, F3, or Ctrl+G for the next match,", "Press Ctrl+plus or Ctrl+= to zoom in,",
         "Press Ctrl+P to print the page.", "Press F11 for full screen, and Escape to leave it."},
        {"No. Your complete downloaded copy can stay with you after the online link expires.",
         "Keep the complete package ending in .zip.", "You can add those saved files",
         "Open the creation and check that everything is there. Keep a spare copy outside the "
         "Reader. The Reader cannot recover content that was never downloaded."},
        {"Find the original keepsake package", "Save the package on the other device.",
         "Open that device’s Reader and choose Open a keepsake.",
         "Select the package and check that the creation plays correctly."},
        {"Keep spare copies of your downloaded keepsake packages",
         "Update the Reader without deleting the existing app.",
         "On Linux: update the Reader through your package manager.",
         "Open My keepsakes afterward"},
        {"Read the confirmation message before removing it.", "Make sure you have a spare copy",
         "If you want it back later,", "Removing something from your Reader"},
        {"The Reader is where you view, listen to, and enjoy your keepsakes.",
         "Use your editable Project Backup", "If you change a previously purchased creation",
         "The modified purchase will denote a modification"},
    };
    // Counts questions across section boundaries, since the table is flat. The first question of
    // the second section, for example, is entry 5.
    std::size_t question = 0;
    for (const ReaderHelpSection& section : readerHelpSections()) {
        for (const ReaderHelpAnswer& answer : section.answers) {
            // Guards the lookup on the next line: a sixteenth question without an entry in the
            // table ends the test here instead of reading past its end.
            ASSERT_LT(question, openings.size());
            const std::vector<std::string>& expected = openings[question++];
            // Sizes must agree before the steps are compared, because the loop runs over the
            // expected list and indexes the actual one.
            ASSERT_EQ(answer.steps.size(), expected.size()) << answer.question;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // A prefix match, so “If it isn’t there,” accepts whatever advice follows it. The
                // comparison is byte for byte, which means the curly apostrophes in the table must
                // match those in the help text.
                EXPECT_TRUE(answer.steps[i].starts_with(expected[i]))
                    << answer.steps[i] << "\n  should begin: " << expected[i];
            }
        }
    }
}

// The Reader runs on a Linux desktop: no text sends the user to another platform's tools.
TEST(ReaderHelpContent, SpeaksOnlyOfTheLinuxDesktop) {
    // Starts from the hint's lines and then adds titles, questions and steps, so the word search
    // covers both sources of help text in one list.
    std::vector<std::string> texts = separateFilesHelpLines();
    for (const ReaderHelpSection& section : readerHelpSections()) {
        texts.push_back(section.title);
        for (const ReaderHelpAnswer& answer : section.answers) {
            texts.push_back(answer.question);
            texts.insert(texts.end(), answer.steps.begin(), answer.steps.end());
        }
    }
    // Shows that the search below has something to look through, as an empty list would pass it.
    // The list currently holds 6 hint lines, 3 titles, 15 questions and 62 steps, 86 in total,
    // which leaves some room for edits.
    ASSERT_GT(texts.size(), 70u);
    // The search is case-sensitive and finds parts of words, so “Machine” would fail because of
    // “Mac”, whereas “command” in lower case would pass.
    for (const char* word : {"Mac", "Finder", "Command", "⌘", "AirDrop", "Applications",
                             "Windows", "Apple", "iCloud"}) {
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
        }
    }
    std::size_t linuxSteps = 0;
    // The comparison yields true or false, which adds 1 or 0. The colon and the space belong to
    // the prefix, so a step that merely mentions Linux is not counted.
    for (const std::string& text : texts) linuxSteps += text.starts_with("On Linux: ");
    // The four are in the answers on adding a keepsake, a download that opened into a folder,
    // missing sound, and updating the Reader.
    EXPECT_EQ(linuxSteps, 4u);
}

// The empty entries at indexes 1 and 4 split the hint into three paragraphs of one, two and one
// lines. The size check comes first because the later lines index directly.
TEST(SeparateFilesHelp, SixLinesWithTwoBlankOnes) {
    std::vector<std::string> lines = separateFilesHelpLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1].empty());
    EXPECT_TRUE(lines[4].empty());
    EXPECT_EQ(lines[2],
              "Phone or tablet: in the file picker, use Select if shown, select both files, then "
              "tap Open.");
}

}  // namespace
}  // namespace quorvane
