#include "common/failures.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace quorvane {
namespace {

// Failure texts reach labels and the accessibility bus, which take only UTF-8: a path or a
// library's message quoting raw bytes is shown in its display form.
TEST(FailureText, IsValidUtf8WhateverTheNamesItQuotes) {
    const auto platform = std::make_exception_ptr(
        PlatformFailure::fromErrno("open", "/home/a/Our\xffStory.zip", ENOENT));
    EXPECT_EQ(failureText(platform),
              "Cannot open \"/home/a/Our\uFFFDStory.zip\": No such file or directory");
    const auto foreign = std::make_exception_ptr(std::runtime_error("bad name: Our\xe9Story"));
    EXPECT_EQ(failureText(foreign), "bad name: Our\uFFFDStory");
}

// A path thousands of bytes long is shown shortened in the middle, to 200 characters that keep
// where it starts and the file's name, and stay valid UTF-8 wherever the cut falls.
TEST(FailureText, ShortensALongPathInTheMiddle) {
    std::string deep = "/home/a/keepsakes/";
    for (int level = 0; level < 1950; ++level) deep += "d/";
    const std::string path = deep + "x.html";
    EXPECT_EQ(
        failureText(std::make_exception_ptr(PlatformFailure::fromErrno("open", path, EMFILE))),
        "Cannot open \"" + path.substr(0, 99) + "\u2026" + path.substr(path.size() - 100) +
            "\": Too many open files");

    const struct {
        const char* name;
        std::string text;
        std::string shortened;
    } cases[] = {
        {"short", "/home/a/Our Story.zip", "/home/a/Our Story.zip"},
        {"just 200", std::string(200, 'a'), std::string(200, 'a')},
        {"201", std::string(100, 'a') + "b" + std::string(100, 'c'),
         std::string(99, 'a') + "\u2026" + std::string(100, 'c')},
        {"two-byte letters", "/" + std::string(300, 'x') + "\u00e9\u00e9\u00e9",
         "/" + std::string(98, 'x') + "\u2026" + std::string(97, 'x') + "\u00e9\u00e9\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortenedInTheMiddle(c.text, 200), c.shortened) << c.name;
    }
    std::string letters;
    for (int i = 0; i < 150; ++i) letters += "\u00e9\U0001F600";
    const std::string shortened = shortenedInTheMiddle(letters, 200);
    EXPECT_TRUE(g_utf8_validate(shortened.data(), static_cast<gssize>(shortened.size()), nullptr));
    EXPECT_EQ(g_utf8_strlen(shortened.data(), static_cast<gssize>(shortened.size())), 200);
}

}  // namespace
}  // namespace quorvane
