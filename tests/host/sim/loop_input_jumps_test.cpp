// Jumps of the inputs: reached with the input before them, and table rows closer than a step.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

// Up to an input's jump the integrator sees the input before it: at rest under a zero input
// that steps to 1 at 0.55, the run reaches the jump in the very steps of a run whose input
// never jumps, rather than creeping up to it; after it, x follows 1 - exp(-(t - 0.55)).
TEST(SimLoop, InputJumpIsReachedWithTheInputBeforeIt) {
    const auto times_before = [](const char* input, std::string* csv) {
        Lag lag;
        lag.mask = 0;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        Outcome r = run(lag, {input}, opt);
        EXPECT_TRUE(r.result.ok) << r.result.error;
        std::vector<double> t;
        for (const auto& row : rows_of(r.csv))
            if (row[0] < 0.55) t.push_back(row[0]);
        *csv = r.csv;
        return t;
    };
    std::string jumping, steady;
    EXPECT_EQ(times_before("0=step:0.55,0,1", &jumping), times_before("0=step:5,0,0", &steady));
    for (const auto& row : rows_of(jumping)) {
        if (row[0] >= 0.55) {
            EXPECT_NEAR(row[1], 1.0 - std::exp(-(row[0] - 0.55)), 1e-7);
        }
    }
}

TEST(SimLoop, StepInputRestartsAtItsTime) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=step:0.25,0,1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    bool at_step = false;
    for (const auto& row : rows_of(r.csv)) {
        at_step = at_step || row[0] == 0.25;
        const double expect = row[0] < 0.25 ? 0.0 : 1.0 - std::exp(-(row[0] - 0.25));
        EXPECT_NEAR(row[1], expect, 1e-7) << row[0];
    }
    EXPECT_TRUE(at_step);
    // After the jump the integrator starts afresh from its own first step, a thousandth of the
    // span to its next stop (the hit at 0.3), not from the last step it took before it.
    Lag loose;
    RunOptions coarse = opt;
    coarse.integrator = {1e-2, 1e-2, 0.0};
    const auto rows = rows_of(run(loose, {"0=step:0.25,0,1"}, coarse).csv);
    size_t k = 0;
    while (k + 1 < rows.size() && rows[k][0] != 0.25) ++k;
    ASSERT_LT(k + 1, rows.size());
    EXPECT_LE(rows[k + 1][0] - 0.25, 1e-3 * 0.05 * (1 + 1e-9));
}

// Right after a jump of the input, x' = 1e9 (u - x) asks for a first step of 0.5 / |x'| in the
// solver's weighted norm, below half a unit in the last place of t at 0.75 and at 1000.5: such
// a step returns at the jump's time. The jump is taken once all the same, and the run goes on
// through the transient in a handful of restarts, with one CSV row per time.
TEST(SimLoop, StiffTransientAfterAJumpIsTakenOnce) {
    for (double at : {0.75, 1000.5}) {
        Lag lag;
        lag.gain = 1e9;
        RunOptions opt;
        opt.stop = at + 0.25;
        opt.max_steps = 100000;
        Outcome r = run(lag, {"0=step:" + std::to_string(at) + ",0,1"}, opt);
        ASSERT_TRUE(r.result.ok) << at << ": " << r.result.error;
        // The jump, and the crossing of 0.5 within the transient.
        EXPECT_LE(r.result.stats.restarts, 3) << at;
        EXPECT_LE(r.result.stats.events, 1) << at;
        const auto rows = rows_of(r.csv);
        ASSERT_GT(rows.size(), 2u);
        for (size_t k = 1; k < rows.size(); ++k) {
            EXPECT_LT(rows[k - 1][0], rows[k][0]) << at << " row " << k;
            const double t = rows[k][0];
            if (t < at) {
                EXPECT_EQ(rows[k][1], 0.0) << at << " t " << t;
            }
            // A few hundred time constants after the jump x has reached the input.
            if (t > at + 1e-6) {
                EXPECT_NEAR(rows[k][1], 1.0, 1e-7) << at << " t " << t;
            }
        }
        EXPECT_EQ(rows.back()[0], at + 0.25);
    }
}

// Table rows a unit in the last place apart late in a run (at 1e9 s) are stops taken where they
// stand, which the integrator does not step to: the next step, shorter than that lag after the
// jump before them, must not take the run back in time. It took t back to the jump and round the
// rows again until the step bound stopped it.
TEST(SimLoop, RowsAnUlpApartLateInARunKeepTimeInOrder) {
    // The sampled copy at every major step: no discrete rate to count hits of to 2e9 s.
    ContinuousLag lag;
    lag.crossings = false;
    lag.gain = 1e3;
    lag.fail_after = INFINITY;
    const double t = 1e9, t1 = std::nextafter(t, INFINITY), t2 = std::nextafter(t1, INFINITY);
    char rows[160];
    std::snprintf(rows, sizeof rows, "0,0\n%.17g,0\n%.17g,6\n%.17g,6\n%.17g,6\n", t, t, t1, t2);
    const std::string table = table_file("lag_ulp_rows.csv", rows);
    RunOptions opt;
    opt.stop = 2 * t;
    opt.max_steps = 100000;
    Outcome r = run(lag, {"0=csv:" + table}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    const auto out = rows_of(r.csv);
    for (size_t k = 1; k < out.size(); ++k) ASSERT_LE(out[k - 1][0], out[k][0]) << k;
    EXPECT_EQ(out.back()[0], opt.stop);
    EXPECT_NEAR(out.back()[1], 6.0, 1e-6);
}

// Table rows closer than the shortest step that moves t are stops taken where they stand, with
// no integrator step between them: a change of the input between them is a jump, which the
// integrator restarts at, as at a time given twice. It went on from the earlier row with its
// history and steps taken at rest, and the lag's rise after the input stepped from 0 to 6 at 1e6 s
// lagged the closed form by up to 0.6. So are rows further apart (8 and 200 units in the last
// place) that the solver, taking steps of 3e5 s at rest, gives as stops from where it stands,
// within its rounding of that point: it lagged the same. A save between such rows restarts the
// integrator there, and the change after it is still one it never stepped across: the saving run
// stalled at the later row, 1000 steps in a row too short to move t.
TEST(SimLoop, RowsCloserThanAStepJump) {
    const double t = 1e6;
    const std::string file = ::testing::TempDir() + "msp_lag_close_rows.txt";
    for (int ulps : {1, 4, 8, 200}) {
        const double t1 = ulps_after(t, ulps);
        const std::string table = held_then("lag_close_rows.csv", 0, t, t1, 6);
        for (bool save : {false, true}) {
            if (save && ulps < 8) continue;
            const double save_at = ulps_after(t, ulps / 2);
            ContinuousLag lag;
            lag.crossings = false;
            lag.gain = 1e3;
            lag.fail_after = INFINITY;
            const RunOptions opt = saving_if(save, t + 0.05, save_at, file);
            Outcome r = run(lag, {"0=csv:" + table}, opt);
            ASSERT_TRUE(r.result.ok) << ulps << " " << save << ": " << r.result.error;
            if (!save) {
                EXPECT_EQ(r.result.stats.restarts, 1) << ulps;
            }
            for (const auto& row : rows_of(r.csv)) {
                const double exact =
                    row[0] < t1 ? 0.0 : 6.0 * (1.0 - std::exp(-1e3 * (row[0] - t1)));
                EXPECT_NEAR(row[1], exact, 1e-4) << ulps << " " << save << " at t = " << row[0];
            }
            if (!save) continue;
            ContinuousLag cont;
            cont.crossings = false;
            cont.gain = 1e3;
            cont.fail_after = INFINITY;
            EXPECT_EQ(resumed_rows(cont, {"0=csv:" + table}, opt), rows_after(r.csv, save_at))
                << ulps;
        }
    }
}

}  // namespace
