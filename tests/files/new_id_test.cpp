#include "files/new_id.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvane {
namespace {

TEST(NewId, IsFortyEightLowerCaseHexDigits) {
    for (int i = 0; i < 200; ++i) {
        std::string id = newId();
        ASSERT_EQ(id.size(), 48u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

TEST(NewId, DrawsEveryByteIndependently) {
    std::set<std::string> ids;
    // Each byte is written as two digits, so small bytes keep their leading "0": over many
    // ids every digit shows up in the first place of a pair, "0" included.
    std::set<char> pairLeaders;
    for (int i = 0; i < 2000; ++i) {
        std::string id = newId();
        ids.insert(id);
        for (std::size_t k = 0; k < id.size(); k += 2) pairLeaders.insert(id[k]);
    }
    EXPECT_EQ(ids.size(), 2000u);
    EXPECT_EQ(pairLeaders.size(), 16u);
}

}  // namespace
}  // namespace quorvane
