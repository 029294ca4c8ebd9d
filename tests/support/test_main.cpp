// The main of the test executables: a stand-in when the command line names one
// (support/stand_in.h), else the tests.
#include <gtest/gtest.h>

#include "support/stand_in.h"

int main(int argc, char** argv) {
    if (std::optional<int> status = quorvane::test::runStandIn(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
