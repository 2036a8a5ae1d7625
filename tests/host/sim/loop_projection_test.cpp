// Projections after the steps: the restarts they make and the outputs they read.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

// A projection that moves the states restarts the integrator from the projected states.
// With a root check at the end of each step the projection reads its outputs; without one it
// follows the major step's outputs at the same point (no outputs pass of its own), and the
// row shows the states it leaves.
TEST(SimLoop, ProjectionAfterEveryStep) {
    for (bool crossings : {true, false}) {
        Lag lag;
        lag.clamp = 0.3;
        lag.crossings = crossings;
        RunOptions opt;
        opt.stop = 1.0;
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        EXPECT_GT(lag.projections, 10);
        // Restarting after every projection must still let the step grow: a step stuck at the
        // solver's first estimate takes millions of steps for this second.
        EXPECT_LT(lag.projections, 20000);
        const auto rows = rows_of(r.csv);
        for (const auto& row : rows) {
            EXPECT_LE(row[1], 0.3) << row[0];
            // The lag up to the clamp (x reaches 0.3 at -ln 0.7), held there after it.
            EXPECT_NEAR(row[1], std::min(0.3, 1.0 - std::exp(-row[0])), 1e-5) << row[0];
        }
        EXPECT_EQ(rows.back()[1], 0.3);
        if (!crossings) {
            // Only the 0.1 s hits project before their major step.
            EXPECT_LE(count_of(lag.calls, "op"), 11);
            EXPECT_GT(count_of(lag.calls, "Op"), 10);
        }
    }
}

// Without a root check a plain step projects after its major outputs, and takes them again
// where the projection moved the states: the row shows the clamped states, not those before.
// The clamps are ones whose first step past them is such a step ("OpO" in the calls).
TEST(SimLoop, LateProjectionThatMovesTheStatesTakesTheOutputsAgain) {
    long late_moves = 0;
    for (double clamp : {0.15, 0.2, 0.35, 0.4}) {
        Lag lag;
        lag.clamp = clamp;
        lag.crossings = false;
        RunOptions opt;
        opt.stop = 1.0;
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        late_moves += count_of(lag.calls, "OpO");
        for (const auto& row : rows_of(r.csv))
            EXPECT_NEAR(row[1], std::min(clamp, 1.0 - std::exp(-row[0])), 1e-5)
                << "clamp " << clamp << " at t = " << row[0];
    }
    EXPECT_GT(late_moves, 0);
}

// A projection that leaves the states alone: no restarts, and each projection call still
// finds the outputs at the step's time and states (the projection method checks them), with a
// root check at the end of each step and without one.
TEST(SimLoop, ProjectionThatKeepsTheStates) {
    for (bool crossings : {true, false}) {
        Lag lag;
        lag.clamp = 5.0;
        lag.crossings = crossings;
        RunOptions opt;
        opt.stop = 1.0;
        Outcome r = run(lag, {"0=sine:1,2,0"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        EXPECT_GT(lag.projections, 10);
        EXPECT_EQ(r.result.stats.restarts, 0);
        // Every outputs pass but the major steps' serves a rates call or a root check, or the
        // projection at a 0.1 s hit.
        const long before_projection = count_of(lag.calls, "op");
        EXPECT_EQ(count_of(lag.calls, "o"),
                  count_of(lag.calls, "od") + count_of(lag.calls, "oz") + before_projection);
        EXPECT_LE(before_projection, 11);
    }
}

// A projection at an input's jump reads the outputs of the inputs after it, with a root check
// at the end of each step and without one: x' = u - x kept at or below u, u stepping from 2
// down to 0.25 at 0.5, is 0.25 from the jump's row on. With a root check the projection took
// the outputs that check left, of the input before the jump, and the jump's row and its major
// step kept x = 2 (1 - exp(-0.5)) above the input.
TEST(SimLoop, ProjectionAtAnInputJumpReadsTheInputAfterIt) {
    for (bool crossings : {true, false}) {
        Lag lag;
        lag.clamp = 1.0;
        lag.clamp_to_input = true;
        lag.crossings = crossings;
        RunOptions opt;
        opt.stop = 1.0;
        Outcome r = run(lag, {"0=step:0.5,2,0.25"}, opt);
        ASSERT_TRUE(r.result.ok) << crossings << ": " << r.result.error;
        bool jump_row = false;
        for (const auto& row : rows_of(r.csv)) {
            jump_row = jump_row || row[0] == 0.5;
            if (row[0] < 0.5)
                EXPECT_NEAR(row[1], 2.0 * (1.0 - std::exp(-row[0])), 1e-5) << crossings;
            else
                EXPECT_EQ(row[1], 0.25) << crossings << " at t = " << row[0];
        }
        EXPECT_TRUE(jump_row) << crossings;
    }
}

}  // namespace
