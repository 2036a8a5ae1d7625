// Events at the instance: reinitialisation, event counts, sample hits and input jumps.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

// At a major step (flag 1) a nonzero or NaN event marker re-initialises; a zero
// marker with event flag A set and B clear does not.
TEST(Instance, EventMarkersDecideTheReinitialisation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double marker;
        int reinit;
    } cases[] = {{0.0, 0}, {1.0, 1}, {nan, 1}, {-0.0, 0}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(1, 1);
        EXPECT_EQ(n.outputs(0.0, c.marker), 0);
        EXPECT_EQ(n.calls(114), c.reinit) << c.marker;
        EXPECT_EQ(n.calls(118), 0);
        EXPECT_EQ(*n.data->result_flag(n.data), 0);  // the fixture's re-init moves nothing
    }
    // A signal placed before the inputs (a negative offset) is not held: it reads as zeros
    // and has no marker, whatever values the inputs hold.
    for (int32_t offset : {-1, -2, -3, INT32_MIN}) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(1, 1);
        n.fill(0.0);
        n.signal[0] = n.signal[1] = n.signal[2] = 1.0;
        n.starts[0] = offset;
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        EXPECT_EQ(n.calls(114), 0) << offset;
    }
}

TEST(Instance, PresolveCountsEventsAndSetsThePrecision) {
    Net n;
    ASSERT_EQ(n.outputs(0.0), 0);
    n.flag(1, 1);
    n.flag(6, 1);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(118), 2);
    EXPECT_EQ(n.calls(114), 2);
    EXPECT_EQ(n.calls(128), 2);  // counts 1 and 2
    n.flag(6, 0);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(128), 3);  // back to 0
}

// At a major step with a zero marker: a sample hit or flag byte 7 suppresses the pre-solve and
// forces the re-initialisation; so do flag bytes 0 and 1 together; event flag A clear or B set
// re-initialises at every major step; hits that are all zero change nothing.
TEST(Instance, SampleHitsFlagsAndStartOptionsDecideTheEventHandling) {
    const struct {
        uint8_t f0, f6, f7;
        int32_t hit;
        uint8_t a, b;
        int presolve, reinit;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 1}, {0, 1, 0, 1, 1, 0, 0, 1},
        {0, 0, 1, 0, 1, 0, 0, 1}, {0, 1, 1, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 1},
        {1, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 1, 1, 0, 1},
    };
    for (const auto& c : cases) {
        NeSolverOptions o = Net::start_options();
        o.event_flag_a = c.a;
        o.event_flag_b = c.b;
        Net n(o);
        ASSERT_EQ(n.outputs(0.0), 0);
        int32_t hits[2] = {0, c.hit};
        n.fill(0.0);
        *n.data->sample_hits(n.data) = {2, hits};
        n.flag(0, c.f0);
        n.flag(1, 1);
        n.flag(6, c.f6);
        n.flag(7, c.f7);
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        const std::string at = std::to_string(&c - cases);
        EXPECT_EQ(n.calls(118), c.presolve) << at;
        EXPECT_EQ(n.calls(114), c.reinit) << at;
    }
}

// A failed solve of an event, a restore's restart or an input jump fails the outputs call and
// names the operation; a restart that failed stays requested and runs again at the next call.
TEST(Instance, FailedEventRestartAndJumpSolvesFailTheCall) {
    enum Kind { kPresolve, kEvent, kRestart, kJump };
    const struct {
        Kind kind;
        int slot;
    } cases[] = {{kPresolve, 118}, {kEvent, 114}, {kRestart, 113}, {kJump, 114}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        NeSnapshot* snap = n.inst->op25_simstate_get(n.inst);
        double marker = 0.0, u = 0.0;
        switch (c.kind) {
            case kPresolve:
                n.flag(1, 1);
                n.flag(6, 1);
                break;
            case kEvent:
                n.flag(1, 1);
                marker = 1.0;
                break;
            case kRestart:
                ASSERT_EQ(n.inst->op26_simstate_set(snap, n.inst, n.tree), 0);
                break;
            case kJump:
                n.flag(3, 1);
                u = 2.0;
                break;
        }
        ne_snapshot_free(snap);
        n.tree->reset(n.tree);
        script().fail_slot = c.slot;
        EXPECT_EQ(n.outputs(u, marker), -1) << c.kind;
        if (c.kind != kPresolve) {
            EXPECT_STREQ(n.tree->priv->root_view.text,
                         ("Scripted failure of operation " + std::to_string(c.slot) + ".").c_str())
                << c.kind;
        }
        script().fail_slot = -1;
        EXPECT_EQ(n.outputs(u, marker), 0) << c.kind;
        EXPECT_EQ(n.calls(c.slot), 2) << c.kind;
    }
}

// After a jump the re-initialisation sees the inputs of the last update, not those of the
// outputs call that found the jump.
TEST(Instance, InputJumpResolvesWithTheUpdateInputs) {
    Net n;
    ASSERT_EQ(n.outputs(0.0), 0);
    n.fill(1.5);
    ASSERT_EQ(ne_simulator_call(n.inst, 3, n.data, n.tree), 0);  // the update
    n.flag(3, 1);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(114), 0);
    EXPECT_EQ(n.outputs(2.0), 0);
    EXPECT_EQ(n.calls(114), 1);
    EXPECT_EQ(script().reinit_u, 1.5);
}

// A jump is any bit-for-bit change since the last solve of the time, an input or an input
// derivative, -0.0 included.
TEST(Instance, InputJumpComparesTimeInputsAndDerivativesBitForBit) {
    const struct {
        double t, u, du;
        int reinit;
    } cases[] = {{0.0, 0.0, 0.0, 0},  {0.5, 0.0, 0.0, 1},  {0.0, 0.25, 0.0, 1},
                 {0.0, 0.0, 0.25, 1}, {0.0, -0.0, 0.0, 1}, {0.0, 0.0, -0.0, 1}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(3, 1);
        n.fill(c.u);
        n.signal[1] = c.du;
        n.t = c.t;
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        EXPECT_EQ(n.calls(114), c.reinit) << c.t << ' ' << c.u << ' ' << c.du;
    }
}

}  // namespace
