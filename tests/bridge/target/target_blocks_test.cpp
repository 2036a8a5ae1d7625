// Second simulations and second blocks: built again, or leasing a clone.
#include <gtest/gtest.h>

#include "tests/bridge/target/target_fixture.h"

namespace {

using namespace target_test;

// A block on a second run leases again; the gateway builds a new group each time
// because terminate dropped the registry.
TEST(TargetFrame, SecondSimulationBuildsAgain) {
    twostate::script().reset();
    EXPECT_TRUE(simulate("0=const:1", 0.1).result.ok);
    EXPECT_TRUE(simulate("0=const:1", 0.1).result.ok);
    EXPECT_EQ(twostate::script().calls[111], 2);
    EXPECT_EQ(twostate::script().calls[126], 2);  // the new instance checks its settings
}

// A second block on the same thread leases from the group the first one's
// gateway registered: the lease clones the group and the gateway is not run again.
TEST(TargetFrame, SecondBlockLeasesAClone) {
    twostate::script().reset();
    auto first = block();
    msp::sim::start_block(*first);
    auto second = block();
    msp::sim::start_block(*second);
    EXPECT_EQ(twostate::script().gateway_runs, 1);
    EXPECT_EQ(twostate::script().clones, 1);
    first->call(kSsFlagOutputs, 0);
    second->call(kSsFlagOutputs, 0);
    EXPECT_EQ(twostate::script().calls[111], 2);  // each block has its own instance
    EXPECT_FALSE(first->has_error());
    EXPECT_FALSE(second->has_error());
    second->call(kSsFlagTerminate);
    first->call(kSsFlagTerminate);
}

// A second block whose lease cannot copy the first block's group does not register a new
// group in its place (which would free the first block's simulators): its start fails with
// a reason and the first block runs on.
TEST(TargetFrame, SecondBlockThatCannotCloneLeavesTheFirstAlone) {
    twostate::script().reset();
    auto first = block();
    msp::sim::start_block(*first);
    twostate::script().fail_clone = true;
    auto second = block();
    std::string error;
    try {
        msp::sim::start_block(*second);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("could not be copied"), std::string::npos) << error;
    EXPECT_EQ(twostate::script().gateway_runs, 1);
    first->call(kSsFlagOutputs, 0);
    EXPECT_FALSE(first->has_error());
    EXPECT_EQ(*first->output(0), 1.0);
    first->call(kSsFlagTerminate);
    twostate::script().reset();
}

}  // namespace
