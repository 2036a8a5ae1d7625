// Signals that creep through, rest on or leave zero: taken where they leave it, or passed.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

// A switch's signal (mask 29, or the mask given) that creeps through its threshold at `at`.
void creep(Lag& lag, double at, double slope, bool from_at, int mask = 29) {
    lag.mask = mask;
    lag.zc_at = at;
    lag.zc_slope = slope;
    lag.creep_from_at = from_at;
}

// A run of the lag under a constant 1 to 1.0 whose switch's signal creeps through zero with no
// event its mask takes: it passes the crossing, takes every hit and ends on the closed form.
void expect_passed_without_event(Lag& lag, const RunOptions& opt, double tol,
                                 const std::string& what) {
    const Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << what << ": " << r.result.error;
    EXPECT_EQ(r.result.stats.events, 0) << what;
    EXPECT_EQ(lag.update_hit_times.size(), 11u) << what;
    const auto rows = rows_of(r.csv);
    EXPECT_EQ(rows.back()[0], 1.0) << what;
    EXPECT_NEAR(rows.back()[1], 1.0 - std::exp(-1.0), tol) << what;
}

// A switch's signal that creeps through its threshold rests exactly on zero from the located
// crossing to past the look just after it: the solver, asked to go on from the crossing, found
// the signal on zero there and just past it and failed the run ("Root found at and very near").
// The event lies where the signal leaves zero, to the spacing of the search for it. With the
// lag at rest (input 0) the solver's own first step from the crossing is long, a thousandth of
// the span to the next hit: a step of the loop's just past the crossing finds where the signal
// leaves zero, or the event lands at the end of that long step, 5e-5 s late.
TEST(SimLoop, SignalCreepingThroughItsThresholdIsTakenWhereItLeavesZero) {
    for (const char* input : {"0=const:1", "0=const:0"}) {
        for (double slope : {1e-7, 1e-9, 1e-12}) {
            Lag lag;
            creep(lag, 0.55, slope, false);
            RunOptions opt;
            opt.stop = 1.0;
            opt.integrator = {1e-9, 1e-12, 0.0};
            Outcome r = run(lag, {input}, opt);
            ASSERT_TRUE(r.result.ok) << input << " " << slope << ": " << r.result.error;
            EXPECT_EQ(r.result.stats.events, 1) << input << " " << slope;
            ASSERT_EQ(lag.event_outputs.size(), 1u) << input << " " << slope;
            // Positive once 0.5 + slope (t - 0.55) rounds above 0.5, past half its spacing 2^-53.
            const double leaves = 0.55 + std::ldexp(1.0, -54) / slope;
            EXPECT_GE(lag.event_outputs[0], leaves - 1e-12) << input << " " << slope;
            EXPECT_LE(lag.event_outputs[0], leaves + 2e-10) << input << " " << slope;
        }
    }
}

// The mirror image: a signal creeping down through a threshold whose mask takes its fall from
// zero but not its arrival on it (a ">= 0" test's falling side) is taken where it leaves zero
// downward, as the rising one where it leaves upward.
TEST(SimLoop, SignalCreepingDownThroughItsThresholdIsTakenWhereItLeavesZero) {
    for (double slope : {1e-7, 1e-9}) {
        Lag lag;
        creep(lag, 0.55, slope, false, kZcPosToNeg | kZcZeroToNeg);
        lag.falling = true;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        Outcome r = run(lag, {"0=const:1"}, opt);
        ASSERT_TRUE(r.result.ok) << slope << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 1) << slope;
        ASSERT_EQ(lag.event_outputs.size(), 1u) << slope;
        const double leaves = 0.55 + std::ldexp(1.0, -54) / slope;
        EXPECT_GE(lag.event_outputs[0], leaves - 1e-12) << slope;
        EXPECT_LE(lag.event_outputs[0], leaves + 2e-10) << slope;
    }
}

// The same creeping signal reaching zero exactly where the integrator stops anyway: on a sample
// hit (0.3), an input breakpoint (0.45) or the save time (0.65). At the hit nothing else
// restarted the solver, which went on from the crossing and failed the step ("Root found at and
// very near t"). Each is taken where the signal leaves zero, and a run restored from the save
// time continues as the run that saved there.
TEST(SimLoop, CreepingSignalReachingZeroAtAStopIsTakenWhereItLeavesZero) {
    const struct {
        double at;
        const char* input;
        bool save;
    } cases[] = {
        {0.1 * 3, "0=const:1", false}, {0.45, "0=step:0.45,1,2", false}, {0.65, "0=const:1", true}};
    const std::string file = ::testing::TempDir() + "msp_lag_creep.txt";
    for (const auto& c : cases) {
        for (double slope : {1e-7, 1e-9}) {
            Lag lag;
            creep(lag, c.at, slope, true);
            RunOptions opt;
            opt.stop = 1.0;
            opt.integrator = {1e-9, 1e-12, 0.0};
            if (c.save) {
                opt.save_at = c.at;
                opt.save_file = file;
            }
            Outcome r = run(lag, {c.input}, opt);
            ASSERT_TRUE(r.result.ok) << c.at << " " << slope << ": " << r.result.error;
            EXPECT_EQ(r.result.stats.events, 1) << c.at << " " << slope;
            const double leaves = c.at + std::ldexp(1.0, -54) / slope;
            int at_leaving = 0;
            for (double te : lag.event_outputs)
                at_leaving += te >= leaves - 1e-12 && te <= leaves + 2e-10;
            EXPECT_EQ(at_leaving, 1) << c.at << " " << slope;
            ASSERT_EQ(lag.update_hit_times.size(), 11u) << c.at << " " << slope;
            const auto rows = rows_of(r.csv);
            for (size_t k = 1; k < rows.size(); ++k)
                ASSERT_LT(rows[k - 1][0], rows[k][0]) << c.at << " " << slope;
            EXPECT_EQ(rows.back()[0], 1.0);
            if (!c.save) continue;
            Lag b;
            creep(b, c.at, slope, true);
            EXPECT_EQ(resumed_rows(b, {c.input}, opt), rows_after(r.csv, c.at)) << slope;
        }
    }
}

// A signal whose mask takes no transition still has its crossings located by the integrator:
// one that creeps through zero, within a step or from a sample hit (0.3), rests on zero at the
// located crossing and just past it, which the solver, going on from there, failed the run on
// ("Root found at and very near t"). The run passes it, with no event.
TEST(SimLoop, CreepingSignalWithoutEventsIsPassed) {
    for (double at : {0.55, 0.1 * 3}) {
        for (double slope : {1e-7, 1e-9}) {
            Lag lag;
            creep(lag, at, slope, true, 0);
            RunOptions opt;
            opt.stop = 1.0;
            expect_passed_without_event(lag, opt, 1e-5,
                                        std::to_string(at) + " " + std::to_string(slope));
        }
    }
}

// A mask that takes a signal's departure from zero but not its crossing from the negative side:
// a signal creeping through zero, exactly on zero at the located crossing and at the solver's
// look just past it but positive 1e-10 s later, crossed from negative to positive, no event. The
// loop went on from the crossing without a restart, and the solver failed the run ("Root found
// at and very near t").
TEST(SimLoop, CreepingSignalWhoseCrossingTheMaskRefusesIsPassed) {
    for (int mask : {static_cast<int>(kZcZeroToPos), kZcZeroToPos | kZcZeroToNeg}) {
        for (double slope : {1e-4, 1e-6}) {
            Lag lag;
            creep(lag, 0.55, slope, true, mask);
            RunOptions opt;
            opt.stop = 1.0;
            opt.integrator = {1e-9, 1e-12, 0.0};
            expect_passed_without_event(lag, opt, 1e-7,
                                        std::to_string(mask) + " " + std::to_string(slope));
        }
    }
}

// A switch's signal resting exactly on zero leaves it at 0.42, within a step that ends on an
// input's jump at 0.45 (the lag at rest takes long steps from the hit at 0.4): the event lies
// where the signal left, as without the jump. The loop looked for no departure in a step ending
// on a jump, and the switch's event waited for the jump (Fendrow's control leaving 0.5 just
// after a table row, with the voltage stepping a millisecond later: no event, the switch
// closed at the voltage's step).
TEST(SimLoop, SignalLeavingZeroBeforeAnInputJumpIsTakenWhereItLeaves) {
    const std::string table = table_file("lag_jump_rows.csv", "0,1\n0.45,1\n0.45,2\n1,2\n");
    for (const std::string& input :
         std::vector<std::string>{"0=const:1", "0=step:0.45,1,2", "0=csv:" + table}) {
        Lag lag;
        lag.x[0] = 1.0;
        lag.mask = 29;
        lag.zc_at = 0.42;
        lag.rest_before_at = true;
        RunOptions opt;
        opt.stop = 1.0;
        Outcome r = run(lag, {input}, opt);
        ASSERT_TRUE(r.result.ok) << input << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 1) << input;
        ASSERT_FALSE(lag.event_outputs.empty()) << input;
        EXPECT_GT(lag.event_outputs[0], 0.42) << input;
        EXPECT_LT(lag.event_outputs[0], 0.42 + 1e-9) << input;
    }
}

// A signal of the states resting on zero that leaves it within a step is sampled at the
// states of each time the search tries: x' = 1 - x from 0 leaves max(0, x - 0.5) at ln 2. The
// states the step ended with showed it left everywhere, just after the step's start.
TEST(SimLoop, SignalOfTheStatesLeavingZeroIsTakenWhereItLeaves) {
    Lag lag;
    lag.mask = 29;
    lag.rest_below = 0.5;
    RunOptions opt;
    opt.stop = 1.0;
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.result.stats.events, 1);
    ASSERT_FALSE(lag.event_outputs.empty());
    EXPECT_NEAR(lag.event_outputs[0], std::log(2.0), 1e-5);
}

// The lag with a second signal, of its own mask, that reaches zero at `lands` and rests on it
// (a position that reaches its end stop).
struct LandingLag : ContinuousLag {
    int mask2 = 29;
    double lands = 0.0;
    std::vector<int> zc_masks() const override { return {mask, mask2}; }
    bool zero_crossings(double* z) override {
        ContinuousLag::zero_crossings(z);
        z[1] = t < lands ? t - lands : 0.0;
        return true;
    }
};

// A table's row 8 units in the last place after another is a stop the solver gives from where it
// stands, with no step and so no root check. Between the rows t - 0.55 crosses zero, its mask (4)
// taking only a departure from zero, and a second signal reaches zero and rests there, its mask
// (29) taking only its departure: no event. The solver's next step found them behind the stop,
// and the loop let it go on from there, where the signal rests on zero at the crossing and just
// past it: it failed the run ("Root found at and very near t"). A run restored from a save at the
// later row goes on as the saving run does.
TEST(SimLoop, SignalLandingOnZeroAtAStopReachedWithoutAStepIsPassed) {
    const double a = 0.55, b = ulps_after(a, 8);
    const std::string table = held_then("lag_landing_rows.csv", 1, a, b, 1);
    const std::string file = ::testing::TempDir() + "msp_lag_landing.txt";
    auto landing = [&](LandingLag& lag) {
        lag.mask = kZcZeroToPos;
        lag.zc_at = ulps_after(a, 1);
        lag.lands = ulps_after(a, 4);
    };
    for (bool save : {false, true}) {
        LandingLag lag;
        landing(lag);
        const RunOptions opt = saving_if(save, 1.0, b, file);
        Outcome r = run(lag, {"0=csv:" + table}, opt);
        ASSERT_TRUE(r.result.ok) << save << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 0) << save;
        for (const auto& row : rows_of(r.csv))
            EXPECT_NEAR(row[1], 1.0 - std::exp(-row[0]), 1e-5) << save << " at t = " << row[0];
        if (!save) continue;
        LandingLag cont;
        landing(cont);
        EXPECT_EQ(resumed_rows(cont, {"0=csv:" + table}, opt), rows_after(r.csv, b));
    }
}

// A save at a table's row at 1e6 s restarts the solver there, which then steps in units in the last
// place of t. A signal t - t1 crossing zero 100 of them on makes no event (mask 0), and a second
// one reaches zero 200 on, at the next row, and rests there (mask 0 or 29): the solver reported it
// again just past that row's major step, within its look past the point it stood at, where the
// loop took the report as one that crossed nothing and let it go on; the solver, finding the
// signal on zero at the crossing and just past it, failed the run ("Root found at and very near
// t"). A restart there lets it pass, and a run restored from the save goes on as the saving run.
TEST(SimLoop, SignalRestingOnZeroReportedAgainJustPastAStopIsPassed) {
    const double a = 1e6, b = ulps_after(a, 200);
    const std::string table = held_then("lag_rests_past_row.csv", 0, a, b, 0);
    const std::string file = ::testing::TempDir() + "msp_lag_rests_past_row.txt";
    for (int mask2 : {0, 29}) {
        auto landing = [&](LandingLag& lag) {
            lag.mask = 0;
            lag.zc_at = ulps_after(a, 100);
            lag.mask2 = mask2;
            lag.lands = b;
            lag.fail_after = INFINITY;
        };
        LandingLag lag;
        landing(lag);
        RunOptions opt;
        opt.stop = a + 0.05;
        opt.save_at = a;
        opt.save_file = file;
        Outcome r = run(lag, {"0=csv:" + table}, opt);
        ASSERT_TRUE(r.result.ok) << mask2 << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.events, 0) << mask2;
        EXPECT_EQ(rows_of(r.csv).back()[0], opt.stop) << mask2;
        LandingLag cont;
        landing(cont);
        EXPECT_EQ(resumed_rows(cont, {"0=csv:" + table}, opt), rows_after(r.csv, a)) << mask2;
    }
}

}  // namespace
