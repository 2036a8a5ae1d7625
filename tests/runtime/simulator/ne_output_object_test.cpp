// The output objects: their block's outputs and feedthrough.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

TEST(OutputObject, OutputsOfItsBlockFromSignalsAndPackedState) {
    Net n;
    ASSERT_EQ(n.outputs(3.0), 0);
    ASSERT_EQ(n.block_outputs(3.0), 0);
    EXPECT_EQ(n.y[0], 1.0);
    EXPECT_EQ(n.y[1], 0.0 + 1.5);
    EXPECT_EQ(n.calls(210), 1);
    script().fail_above = 2.0;
    EXPECT_EQ(n.block_outputs(3.0), -1);
}

// Feedthrough flags: the signals that reach the block's outputs, then the packed state.
TEST(OutputObject, FeedthroughFollowsTheIncidence) {
    const struct {
        int64_t block;
        int32_t expect_signal;
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        script().reset();
        script().partition[1] = 1;
        Built b(c.block);
        NeInstanceSizes z;
        b.out->op17_sizes(&z, b.out);
        EXPECT_EQ(z.output_width, 1u);
        ASSERT_EQ(z.input_flags->count, 2u);
        EXPECT_EQ(z.input_flags->data[0], c.expect_signal) << c.block;
        EXPECT_EQ(z.input_flags->data[1], 1);
        EXPECT_EQ(z.input_ports->data[1], 2);
    }
}

}  // namespace
