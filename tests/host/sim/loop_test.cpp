// The loop over the lag: its sample hits, rows, mass matrices, errors and step bound.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

TEST(SimLoop, LandsOnSampleHitsAndFollowsTheSolution) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_TRUE(lag.terminated);
    EXPECT_EQ(r.csv.substr(0, r.csv.find('\n')), "time [s],out0 [m],out1 []");
    ASSERT_EQ(lag.update_hit_times.size(), 11u);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(lag.update_hit_times[k], k * 0.1) << k;
    const auto rows = rows_of(r.csv);
    EXPECT_EQ(rows.front()[0], 0.0);
    EXPECT_EQ(rows.back()[0], 1.0);
    for (const auto& row : rows) {
        EXPECT_NEAR(row[1], 1.0 - std::exp(-row[0]), 1e-7) << row[0];
        // The sampled output holds x at the last 0.1 s hit.
        const double tk = std::floor(row[0] * 10 + 1e-9) / 10;
        EXPECT_NEAR(row[2], 1.0 - std::exp(-tk), 1e-7) << row[0];
    }
    EXPECT_EQ(lag.next_hit, 1.0);  // no further hit before the stop
}

// A rate with an offset first hits at its offset, not at the start: the 0.1 s rate offset by
// 0.05 updates at 0.05, 0.15, ..., 0.95 and at no other time.
TEST(SimLoop, OffsetRateHitsFromItsOffset) {
    struct Offset : Lag {
        std::vector<SampleTime> sample_times() const override {
            return {{0, 0}, {0.1, 0.05}, {INFINITY, 0}};
        }
    } lag;
    RunOptions opt;
    opt.stop = 1.0;
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    std::vector<double> expected;
    for (int k = 0; k < 10; ++k) expected.push_back(static_cast<double>(k) * 0.1 + 0.05);
    EXPECT_EQ(lag.update_hit_times, expected);
}

// A row wider than the writer's line buffer (twenty outputs of the longest "%.17g" form) is
// written whole and in order, as the header names its columns.
TEST(SimLoop, WideRowsAreWrittenWhole) {
    struct Wide : Lag {
        int output_count() const override { return 20; }
        std::string output_unit(int) const override { return ""; }
        double output(int k) const override { return k == 0 ? y : -(k + 1) / 3.0 * 1e-300; }
    } wide;
    RunOptions opt;
    opt.stop = 0.2;
    Outcome r = run(wide, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(count_of(r.csv.substr(0, r.csv.find('\n')), ","), 20);
    const auto rows = rows_of(r.csv);
    ASSERT_GT(rows.size(), 2u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 21u) << row[0];
        EXPECT_NEAR(row[1], 1.0 - std::exp(-row[0]), 1e-5) << row[0];
        for (int k = 1; k < 20; ++k) EXPECT_EQ(row[k + 1], -(k + 1) / 3.0 * 1e-300) << k;
    }
}

TEST(SimLoop, MassMatrixPath) {
    Lag lag;
    lag.mass = true;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_NEAR(rows_of(r.csv).back()[1], 1.0 - std::exp(-0.5), 1e-7);
}

// x' = u(t_k) held from each 0.1 s hit t_k: every hit whose sample differs from the last
// changes the forcing, so the integrator must restart there (once per such hit, 0.1 to 0.9),
// and x is the piecewise-linear sum of the held samples.
TEST(SimLoop, ChangedForcingRestartsAtTheHit) {
    for (bool mass : {false, true}) {
        Lag lag;
        lag.hold = true;
        lag.mass = mass;
        lag.mask = 0;
        RunOptions opt;
        opt.stop = 1.0;
        opt.integrator = {1e-9, 1e-12, 0.0};
        // The phase keeps any two samples apart (sin 0.4 pi and sin 0.6 pi are the same double).
        Outcome r = run(lag, {"0=sine:1,1,0.3"}, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        EXPECT_EQ(r.result.stats.restarts, 9) << "mass " << mass;
        // The restart takes the rates where the major step has just sampled the signals: no
        // second outputs pass there.
        EXPECT_EQ(lag.repeated_outputs, 0) << "mass " << mass;
        // Nor a second rates or mass-matrix call: those the comparison took serve the restart.
        EXPECT_EQ(lag.repeated_rates, 0) << "mass " << mass;
        EXPECT_EQ(lag.repeated_mass, 0) << "mass " << mass;
        const double slope = mass ? 0.5 : 1.0;
        for (const auto& row : rows_of(r.csv)) {
            double x = 0.0;
            for (int k = 0; k < 10 && k * 0.1 < row[0]; ++k)
                x += std::sin(2.0 * M_PI * (k * 0.1) + 0.3) *
                     (std::min(row[0], (k + 1) * 0.1) - k * 0.1);
            EXPECT_NEAR(row[1], slope * x, 1e-8) << "mass " << mass << " t " << row[0];
        }
    }
}

TEST(SimLoop, BlockErrorStopsTheRunAndTerminates) {
    Lag lag;
    lag.fail_after = 0.5;
    RunOptions opt;
    opt.stop = 1.0;
    Outcome r = run(lag, {"0=const:1"}, opt);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, "lag failed at t > 0.500000");
    EXPECT_TRUE(lag.terminated);
}

// Rates whose square overflows the error norm are named with the state and the input that gave
// them, the block's first state as any other, where the solver would fail with a text about its
// own step.
TEST(SimLoop, RatesTooLargeNameTheFirstState) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    Outcome r = run(lag, {"0=const:1e200"}, opt);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("derivatives at t = 0 are too large to integrate (state 0 = 0 "
                                  "changes at 1e+200 per second) with input 0 = 1e+200 (--input "
                                  "0=const:1e200)"),
              std::string::npos)
        << r.result.error;
    EXPECT_TRUE(lag.terminated);
}

// A mass matrix declared constant is taken at the integrator's restarts (and where the loop
// compares what a sample hit changed), not at every residual; the run is the same bit for bit.
// When the block does change it, at its sample hits or by a restored SimState, the integrator
// restarts there and takes the new one: 2 x' = 1 - x held for 0.1 s at a time with M = 1 + x_k
// from the hit at t_k, piecewise x = 1 - (1 - x_k) exp(-(t - t_k) / (1 + x_k)).
TEST(SimLoop, ConstantMassMatrixIsTakenAtRestarts) {
    RunOptions opt;
    opt.stop = 1.0;
    // Every Newton matrix fresh on both sides: a held one serves a constant mass matrix only.
    opt.integrator = {1e-9, 1e-12, 0.0, false};
    Lag every;
    every.mass = true;
    Outcome a = run(every, {"0=const:1"}, opt);
    Lag once;
    once.mass = once.mass_constant = true;
    Outcome b = run(once, {"0=const:1"}, opt);
    ASSERT_TRUE(a.result.ok && b.result.ok) << a.result.error << b.result.error;
    EXPECT_EQ(a.csv, b.csv);
    EXPECT_GE(every.mass_calls, a.result.stats.residual_evals);
    // One per start and restart, two per compared sample hit (0.1 to 1.0).
    EXPECT_LE(once.mass_calls, b.result.stats.restarts + 1 + 2 * 10);

    const std::string file = ::testing::TempDir() + "msp_lag_mass.txt";
    RunOptions saving = opt;
    saving.save_at = 0.55;
    saving.save_file = file;
    Lag held;
    held.mass = held.mass_constant = held.mass_from_held = true;
    Outcome whole = run(held, {"0=const:1"}, saving);
    ASSERT_TRUE(whole.result.ok) << whole.result.error;
    for (const auto& row : rows_of(whole.csv)) {
        double x = 0.0, tk = 0.0;
        for (int k = 1; k <= 10 && k * 0.1 <= row[0] + 1e-12; ++k) {
            x = 1.0 - (1.0 - x) * std::exp(-(k * 0.1 - tk) / (1.0 + x));
            tk = k * 0.1;
        }
        const double expected = 1.0 - (1.0 - x) * std::exp(-(row[0] - tk) / (1.0 + x));
        EXPECT_NEAR(row[1], expected, 1e-7) << "t " << row[0];
    }
    Lag restored;
    restored.mass = restored.mass_constant = restored.mass_from_held = true;
    EXPECT_EQ(resumed_rows(restored, {"0=const:1"}, saving), rows_after(whole.csv, 0.55));
}

// 0.7 lies an ulp below the seventh hit 7 * 0.1: a save or an input step there must not ask the
// solver for a step it cannot take, and the hits still land on k * 0.1 exactly. So with a table
// that ended before (the hit, a stop taken where it stands, lies past its last row) or that
// starts at the hit (on its first row).
TEST(SimLoop, TimesAnUlpOffASampleHit) {
    char rows[96];
    std::snprintf(rows, sizeof rows, "%.17g,1\n1,2\n", 7 * 0.1);
    const std::string ended = "0=csv:" + table_file("lag_ended_rows.csv", "0,0\n0.3,1\n");
    const std::string starts = "0=csv:" + table_file("lag_hit_rows.csv", rows);
    struct Case {
        std::string input;
        bool save;
    } cases[] = {{"0=const:1", true},
                 {"0=step:0.7,0,1", false},
                 {"0=step:0.7,0,1", true},
                 {ended, true},
                 {starts, true}};
    for (const Case& c : cases) {
        Lag lag;
        RunOptions opt;
        opt.stop = 1.0;
        if (c.save) {
            opt.save_at = 0.7;
            opt.save_file = ::testing::TempDir() + "msp_lag_ulp.txt";
        }
        Outcome r = run(lag, {c.input}, opt);
        ASSERT_TRUE(r.result.ok) << c.input << ": " << r.result.error;
        ASSERT_EQ(lag.update_hit_times.size(), 11u) << c.input;
        for (int k = 0; k <= 10; ++k)
            EXPECT_EQ(lag.update_hit_times[k], k * 0.1) << c.input << " " << k;
    }
}

// A run that needs more steps than allowed stops with the bound named, and still terminates.
TEST(SimLoop, StepBoundStopsARunaway) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.max_steps = 11;
    // Twenty rows the integrator lands on: more steps than the bound, though not the ten
    // sample hits alone.
    std::string rows;
    for (int k = 0; k <= 20; ++k) {
        char row[32];
        std::snprintf(row, sizeof row, "%g,%d\n", 0.05 * k, k % 2);
        rows += row;
    }
    const std::string table = table_file("lag_rows.csv", rows);
    Outcome r = run(lag, {"0=csv:" + table}, opt);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("after 11 steps, short of the stop time 1"), std::string::npos)
        << r.result.error;
    EXPECT_NE(r.result.error.find("--max-steps"), std::string::npos);
    EXPECT_TRUE(lag.terminated);
    RunOptions enough = opt;
    enough.max_steps = 100000;
    Lag calm;
    EXPECT_TRUE(run(calm, {"0=const:1"}, enough).result.ok);
    // Without crossings every step is a major step (one more at the start): a bound of exactly
    // that many steps lets the run through, one fewer stops it.
    Lag plain;
    plain.crossings = false;
    const long long taken = run(plain, {"0=const:1"}, enough).result.major_steps - 1;
    for (long long bound : {taken, taken - 1}) {
        RunOptions exact = opt;
        exact.max_steps = bound;
        Lag again;
        again.crossings = false;
        EXPECT_EQ(run(again, {"0=const:1"}, exact).result.ok, bound == taken) << bound;
    }
}

// The integrator stops at every sample hit: hits that --max-steps cannot reach the stop with
// are refused before the first step, not after all of them (a 1 ms rate to 1e5 s took minutes).
TEST(SimLoop, SampleHitsBeyondTheStepBoundAreRefusedAtOnce) {
    // Ten hits: refused with a bound of 8, the last that leaves no room for one more in the
    // count (a step each, and one for rounding).
    for (long long bound : {5, 8}) {
        Lag lag;
        RunOptions opt;
        opt.stop = 1.0;
        opt.max_steps = bound;
        Outcome r = run(lag, {"0=const:1"}, opt);
        EXPECT_FALSE(r.result.ok);
        EXPECT_NE(r.result.error.find("sample time of 0.1 s hits 10 times before the stop time"),
                  std::string::npos)
            << bound << ": " << r.result.error;
        EXPECT_EQ(r.result.stats.steps, 0) << bound;
        EXPECT_TRUE(lag.terminated);
    }
    // A bound of 9 leaves the count that room: the run is not refused before its first step.
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.max_steps = 9;
    const Outcome r = run(lag, {"0=const:1"}, opt);
    EXPECT_EQ(r.result.error.find("hits 10 times"), std::string::npos) << r.result.error;
    EXPECT_GT(r.result.stats.steps, 0);
}

// The Jacobian's columns of a block with a constant mass matrix are forcing calls alone, each
// with the block allowed to correct its full evaluation at the residual's point (one state: one
// per Jacobian); the run is the same bit for bit as with full passes. Without a mass matrix, or
// with one that moves, the columns take full passes.
TEST(SimLoop, JacobianColumnsAreCorrectedForcingCalls) {
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0, false};  // as above
    Lag full;
    full.mass = true;
    Outcome a = run(full, {"0=sine:1,2,0"}, opt);
    Lag cheap;
    cheap.mass = cheap.mass_constant = true;
    Outcome b = run(cheap, {"0=sine:1,2,0"}, opt);
    Lag plain;
    Outcome c = run(plain, {"0=sine:1,2,0"}, opt);
    ASSERT_TRUE(a.result.ok && b.result.ok && c.result.ok);
    EXPECT_EQ(a.csv, b.csv);
    EXPECT_GT(b.result.stats.jacobian_evals, 0);
    EXPECT_EQ(cheap.linearised_forcing, b.result.stats.jacobian_evals);
    EXPECT_EQ(cheap.linearised_other, 0);
    EXPECT_FALSE(cheap.linearised);
    EXPECT_EQ(full.linearised_forcing + plain.linearised_forcing, 0);
}

}  // namespace
