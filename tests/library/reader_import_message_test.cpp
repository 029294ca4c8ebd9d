/*
 * Checks the text readers see when opening a keepsake fails. Each MessageCase pairs a stored
 * exception with the exact text expected, and the single parameterised test passes that exception
 * to readerImportMessage and compares the result. The cases cover texts that come through as they
 * are and the missing-file text, which is reworded and extended with advice.
 */
#include "library/reader_import_message.h"

#include <gtest/gtest.h>

#include "common/failures.h"

namespace quorvane {
namespace {

// Appended to the expected text of the missing-file cases alone. The leading blank line is part of
// the comparison.
const std::string advice =
    "\n\nOpen the complete ZIP instead, or select the HTML and this file together. Your saved "
    "keepsakes are unchanged.";

struct MessageCase {
    const char* name;
    // An exception_ptr keeps the dynamic type of what it holds, so one table can mix
    // FormatFailure, PlatformFailure and standard exceptions.
    std::exception_ptr failure;
    std::string expected;

    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderImportMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ReaderImportMessage, TurnsTheFailureIntoTheScreensText) {
    EXPECT_EQ(readerImportMessage(GetParam().failure), GetParam().expected);
}

// The prefix "Missing accompanying file:" decides the rewording, whichever of the two failure
// types carries it. With "js/player.js. Choose the complete ZIP..." the name ends before ".
// Choose"; without that word the rest stays, ". done" included, and only the outer blanks go, the
// no-break space among them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderImportMessage,
    testing::Values(
        MessageCase{"formatFailureShowsItsMessageAlone",
                    std::make_exception_ptr(FormatFailure("This ZIP is too large to open.")),
                    "This ZIP is too large to open."},
        MessageCase{
            "platformFailureShowsItsText",
            std::make_exception_ptr(PlatformFailure("Cannot open \"/x\": Permission denied")),
            "Cannot open \"/x\": Permission denied"},
        MessageCase{
            "invalidArgument",
            std::make_exception_ptr(InvalidArgument("document", "Unknown keepsake", "a.html")),
            "Invalid argument (document): Unknown keepsake: \"a.html\""},
        MessageCase{"missingCompanionWithAdvice",
                    std::make_exception_ptr(FormatFailure(
                        "Missing accompanying file: js/player.js. Choose the complete ZIP, or "
                        "select the HTML and its accompanying files together.")),
                    "This HTML needs its matching file: js/player.js" + advice},
        MessageCase{"missingCompanionWithoutChooseKeepsTheRestTrimmed",
                    std::make_exception_ptr(
                        FormatFailure("Missing accompanying file:  \u00a0js/a b.js. done \n")),
                    "This HTML needs its matching file: js/a b.js. done" + advice},
        MessageCase{"missingCompanionAsPlatformText",
                    std::make_exception_ptr(PlatformFailure("Missing accompanying file:x.js")),
                    "This HTML needs its matching file: x.js" + advice},
        MessageCase{"otherException", std::make_exception_ptr(std::runtime_error("disk on fire")),
                    "disk on fire"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
