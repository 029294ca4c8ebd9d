/*
 * Checks the text the import screen shows for each kind of failure. A case carries a ready-made
 * exception and the exact text expected of it; the one test body passes the exception to
 * readerImportMessage and compares. The kind of the exception decides the wording, so a plain
 * format failure whose text resembles another failure's keeps its own words and gets no advice
 * added.
 */
#include "library/reader_import_message.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "archive/zip_failures.h"
#include "common/failures.h"
#include "common/refusals.h"

namespace quorvane {
namespace {

// Ends the text for a missing companion file only. The two line breaks set it apart as its own
// paragraph, and the comparison includes them.
const std::string advice =
    "\n\nOpen the complete ZIP instead, or select the HTML and this file together. Your saved "
    "keepsakes are unchanged.";

struct MessageCase {
    const char* name;
    // Holding the exception by pointer lets failures of unrelated types share one table, without
    // being thrown here.
    std::exception_ptr failure;
    std::string expected;

    // GoogleTest finds this through the argument's type and prints the case's name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderImportMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ReaderImportMessage, TurnsTheFailureIntoTheScreensText) {
    // The whole text is compared, so a change of wording, quotation marks or final full stop has
    // to be made in the table as well.
    EXPECT_EQ(readerImportMessage(GetParam().failure), GetParam().expected);
}

// Two cases follow from numbers. The long name has 303 characters and is shown in 200: the first
// 99, an ellipsis, then the last 100, which keep the ending ".js". Sizes are in decimal units with
// one digit after the point: 2254857830 bytes become 2.3 GB and 104857600 become 104.9 MB. The
// function at the end makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits or underscores.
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
            "The document \u201ca.html\u201d cannot be used: Unknown keepsake."},
        // What the system did not do, and to which file, as a sentence: the system's reason
        // closes it, and names that are not text show as text.
        MessageCase{"systemFailureAsASentence",
                    std::make_exception_ptr(
                        PlatformFailure::fromErrno("open", "/home/me/Downloads/gone.html", ENOENT)),
                    "The Reader could not open \u201c/home/me/Downloads/gone.html\u201d: No such "
                    "file or directory."},
        MessageCase{"systemFailureOfANameThatIsNotText",
                    std::make_exception_ptr(PlatformFailure::fromErrno("list the folder",
                                                                       "/l/Caf\xe9", EACCES)),
                    "The Reader could not list the folder \u201c/l/Caf\uFFFD\u201d: Permission "
                    "denied."},
        MessageCase{"zipFailureAsASentence",
                    std::make_exception_ptr(zipFailure("open", "/d/gone.zip", "zip 9 0")),
                    "The Reader could not open the ZIP \u201c/d/gone.zip\u201d: No such file."},
        MessageCase{"zipEntryFailureAsASentence",
                    std::make_exception_ptr(zipEntryFailure("a.jpg", "/d/s.zip", "ends-early")),
                    "The Reader could not read \u201ca.jpg\u201d in the ZIP \u201c/d/s.zip\u201d: "
                    "Compressed data ends early."},
        // A missing script: the reference the failure carries, never parsed out of a text.
        MessageCase{"missingCompanionWithAdvice",
                    std::make_exception_ptr(missingCompanion("js/player.js")),
                    "This HTML needs its matching file: js/player.js" + advice},
        MessageCase{"missingCompanionNamedLikeItsAdvice",
                    std::make_exception_ptr(missingCompanion("a. Choose b.js")),
                    "This HTML needs its matching file: a. Choose b.js" + advice},
        MessageCase{"missingCompanionOfALongName",
                    std::make_exception_ptr(missingCompanion(std::string(300, 'a') + ".js")),
                    "This HTML needs its matching file: " + std::string(99, 'a') + "\u2026" +
                        std::string(97, 'a') + ".js" + advice},
        MessageCase{"notEnoughRoom", std::make_exception_ptr(notEnoughRoom(2254857830, 104857600)),
                    "There isn't enough free space on this device for this keepsake. It needs 2.3 "
                    "GB, and the Reader keeps 67.1 MB free on the device; 104.9 MB is free. Your "
                    "saved keepsakes are unchanged."},
        MessageCase{"refusal", std::make_exception_ptr(refusal(ImportRefusal::LinkedFiles)),
                    "Linked files are not supported."},
        // Text that only looks like a failure's words is shown as it stands.
        MessageCase{"textIsNeverParsed",
                    std::make_exception_ptr(FormatFailure("Missing accompanying file: x.js")),
                    "Missing accompanying file: x.js"},
        MessageCase{"otherException", std::make_exception_ptr(std::runtime_error("disk on fire")),
                    "disk on fire"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
