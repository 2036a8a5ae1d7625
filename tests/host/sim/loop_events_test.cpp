// Zero crossings: which make events, where the event step sees the signal, and at stops.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

// After the update of a major step that moved no state and ran no discrete update, the
// signals come from the major outputs at the same point: a zero-crossing call alone. Only the
// 0.1 s hits (whose update may change what the signals read) take an outputs pass first.
TEST(SimLoop, SignalsAfterAPlainMajorStepTakeNoOutputsPass) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_EQ(lag.update_hit_times.size(), 11u);
    EXPECT_EQ(count_of(lag.calls, "U"), r.result.major_steps);
    EXPECT_EQ(count_of(lag.calls, "Uo"), 11);
    EXPECT_EQ(count_of(lag.calls, "Uz"), r.result.major_steps - 11);
    // Nor does a zero-crossing call repeat one after the same outputs pass (a hit looks at the
    // signals of the integrator's root check there).
    int repeated = 0;
    bool taken = false;
    for (char c : lag.calls) {
        if (c == 'z') repeated += std::exchange(taken, true);
        if (c == 'o' || c == 'O' || c == 'U' || c == 'p') taken = false;
    }
    EXPECT_EQ(repeated, 0);
    // The located crossing of x - 0.5 at ln 2 and the solution are those of the lag.
    for (const auto& row : rows_of(r.csv)) EXPECT_NEAR(row[1], 1.0 - std::exp(-row[0]), 1e-7);
}

// x = 1 - exp(-t) crosses 0.5 rising at ln 2. The crossing is an event (a major step there and
// a restart) only when the signal's mask takes a rising transition. Whether the located point
// reads exactly 0 or already positive depends on the step history, so each mask here either
// takes both (-0 and -+) or neither.
TEST(SimLoop, ZeroCrossingsHonourTheEventMask) {
    const struct {
        int mask;
        bool located;
    } cases[] = {{63, true},
                 {kZcRising, true},
                 {kZcNegToPos | kZcNegToZero, true},
                 {kZcFalling, false},
                 {kZcZeroToPos, false},  // reported by the integrator, refused by the mask
                 {0, false},
                 {29, true}};  // a switch's threshold: every transition into the positive side
    for (const auto& c : cases) {
        Lag lag;
        lag.mask = c.mask;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        EXPECT_EQ(r.result.stats.events, c.located ? 1 : 0) << "mask " << c.mask;
        // Nothing else restarts this run: the sampled copy of x leaves the forcing alone.
        EXPECT_EQ(r.result.stats.restarts, c.located ? 1 : 0) << "mask " << c.mask;
        if (!c.located) continue;
        bool found = false;
        for (const auto& row : rows_of(r.csv))
            found = found || std::fabs(row[0] - std::log(2.0)) < 1e-8;
        EXPECT_TRUE(found) << "mask " << c.mask;
    }
}

// A switch's mask (29) takes crossings either way, also one located exactly on zero, which is
// taken just past it: the event step sees the signal on its new side. An input's jump is an
// event step too.
TEST(SimLoop, EventStepsSeeTheSignalOnItsNewSide) {
    for (double at : {0.5, 0.3, 0.1 * 3}) {
        Lag lag;
        lag.mask = 29;
        lag.zc_at = at;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        Outcome r = run(lag, {"0=step:0.75,1,2"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        EXPECT_EQ(r.result.stats.events, 1) << at;
        ASSERT_EQ(lag.event_outputs.size(), 2u) << at;
        EXPECT_GT(lag.event_outputs[0], at);
        EXPECT_LT(lag.event_outputs[0], at + 1e-9);
        EXPECT_EQ(lag.event_outputs[1], 0.75);
        EXPECT_FALSE(lag.event);  // only for those steps
    }
}

// A switch's crossing located exactly on zero with the next stop (here the save time) a few
// hundred units in the last place past it: the solver's own first step after the restart there,
// a thousandth of that span, moved no t, and its root check reported the crossing again at the
// same point after every restart, until --max-steps ended the run.
TEST(SimLoop, StopJustPastACrossingOnZeroIsReached) {
    for (double after : {1e-14, 5e-14, 1e-13, 3e-13}) {
        Lag lag;
        lag.mask = 29;
        lag.zc_at = 0.55;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        opt.max_steps = 10000;
        opt.save_at = 0.55 + after;
        opt.save_file = ::testing::TempDir() + "msp_lag_past_zero.txt";
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << after << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 1) << after;
    }
}

// A crossing located exactly at the stop time that makes no event (a switch's signal reaching
// its threshold there, or a crossing the mask refuses) still ends the run with its major step
// and row at the stop time: the loop went on from the crossing as within the run, found itself
// at the stop, and the CSV ended at the step before it.
TEST(SimLoop, CrossingAtTheStopTimeEndsWithTheStopRow) {
    for (int mask : {29, 0}) {
        Lag lag;
        lag.mask = mask;
        lag.zc_at = 0.95;  // between the 0.1 s hits
        RunOptions opt;
        opt.stop = 0.95;
        opt.integrator = {1e-9, 1e-12, 0.0};
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << mask << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 0) << mask;
        const auto rows = rows_of(r.csv);
        ASSERT_FALSE(rows.empty()) << mask;
        EXPECT_EQ(rows.back()[0], 0.95) << mask;
        EXPECT_NEAR(rows.back()[1], 1.0 - std::exp(-0.95), 1e-7) << mask;
    }
}

// A crossing located exactly on a sample hit is that hit's major step: the hit is taken
// there and the run goes on past it.
TEST(SimLoop, CrossingOnASampleHit) {
    Lag lag;
    lag.zc_at = 0.3;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_EQ(lag.update_hit_times.size(), 11u);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(lag.update_hit_times[k], k * 0.1) << k;
}

TEST(SimLoop, ZcTransitionBits) {
    const struct {
        double before, after;
        int dir, bit;
    } cases[] = {{-1, 0, 1, kZcNegToZero}, {-1, 2, 1, kZcNegToPos},   {0, 2, 1, kZcZeroToPos},
                 {1, 0, -1, kZcPosToZero}, {1, -2, -1, kZcPosToNeg},  {0, -2, -1, kZcZeroToNeg},
                 {1, 1, 1, kZcNegToPos},   {-1, -1, -1, kZcPosToNeg}, {1, 1, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(zc_transition(c.before, c.after, c.dir), c.bit);
}

// A stop a few units in the last place past a sample hit (a save time or a table's row) is taken
// where it stands, with no integrator step and so no root check: a switch's signal t - 0.3 that
// crosses zero an ulp after the hit at 0.1 * 3 crosses all the same, an event at that stop,
// although the next step's root check would find the crossing behind the stop, with the
// signals of its major step already on the new side. So does one 30 ulps on before a stop 60
// ulps on, past the shortest step but within the solver's round-off (120 ulps there), which the
// solver reaches with no step either: at a save there and at a row. A signal that crosses
// nothing makes no event at the stop.
TEST(SimLoop, CrossingAtAStopTakenWhereItStandsIsAnEvent) {
    const double hit = 0.1 * 3;
    for (const auto& [cross, past] : {std::pair{1, 3}, std::pair{30, 60}}) {
        const double at = ulps_after(hit, cross), stop = ulps_after(hit, past);
        const std::string table = held_then("lag_row_past_hit.csv", 1, stop, 2, 1);
        for (bool save : {true, false}) {
            Lag lag;
            lag.mask = 29;
            lag.zc_at = at;
            const RunOptions opt =
                saving_if(save, 1.0, stop, ::testing::TempDir() + "msp_lag_stand.txt");
            Outcome r = run(lag, {save ? "0=const:1" : "0=csv:" + table}, opt);
            ASSERT_TRUE(r.result.ok) << past << " " << save << ": " << r.result.error;
            EXPECT_EQ(r.result.stats.events, 1) << past << " " << save;
            EXPECT_EQ(lag.event_outputs, std::vector<double>{stop}) << past << " " << save;
            // A signal that crosses nothing at the stop makes no event there.
            Lag still;
            still.mask = 29;
            still.zc_at = 2.0;
            r = run(still, {save ? "0=const:1" : "0=csv:" + table}, opt);
            ASSERT_TRUE(r.result.ok) << past << " " << save << ": " << r.result.error;
            EXPECT_EQ(r.result.stats.events, 0) << past << " " << save;
        }
    }
}

// The solver gives a stop within its rounding of the point it stands at (a hundred units in the
// last place of t and of its step) from there, with no step and so no root check: the lag at rest
// at 1e6 s takes steps of 3e5 s, and a table's row 8 units in the last place after another is
// such a stop. A switch's signal t - 1e6 crossing zero between the rows crossed all the same, an
// event at the later row, and a run restored from a save there goes on as the saving run did.
// The next step's root check found the crossing behind the stop, and a save there lost it.
TEST(SimLoop, CrossingAtAStopTheSolverGivesWithoutAStepIsAnEvent) {
    const double t = 1e6;
    const double a = std::nextafter(std::nextafter(t, 0.0), 0.0), b = ulps_after(t, 6);
    const std::string table = held_then("lag_rows_the_solver_stands_on.csv", 0, a, b, 0);
    const std::string file = ::testing::TempDir() + "msp_lag_solver_stands.txt";
    for (bool save : {false, true}) {
        ContinuousLag lag;
        lag.zc_at = t;
        lag.fail_after = INFINITY;
        const RunOptions opt = saving_if(save, t + 0.05, b, file);
        Outcome r = run(lag, {"0=csv:" + table}, opt);
        ASSERT_TRUE(r.result.ok) << save << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 1) << save;
        EXPECT_EQ(lag.event_outputs, std::vector<double>{b}) << save;
        if (!save) continue;
        ContinuousLag cont;
        cont.zc_at = t;
        cont.fail_after = INFINITY;
        EXPECT_EQ(resumed_rows(cont, {"0=csv:" + table}, opt), rows_after(r.csv, b));
    }
}

}  // namespace
