#include "common/failures.h"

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

}  // namespace
}  // namespace quorvane
