#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "host/mx.h"
#include "host/sim/sim_loop.h"
#include "host/sim/simstate_file.h"

namespace {

using namespace msp::sim;

// A first-order lag x' = (u - x) / tau (or 2 x' = ... through a mass matrix) with a 0.1 s
// sampled copy of x, a zero-crossing signal x - 0.5 and a SimState of its state and sample.
// With `hold`, the derivative is instead the input as the 0.1 s update last sampled it: a
// discrete update that changes the forcing.
struct Lag : SimTarget {
    double x[1] = {0.0};
    double u = 0.0, y = 0.0, held = 0.0, t = 0.0;
    bool major = false;
    std::vector<int> hits;
    int mask = 63;
    bool mass = false;
    bool hold = false;
    double held_u = 0.0;
    double fail_after = 1e9;
    double gain = 1.0;  // x' = gain (u - x): 1e9 makes the transient after a jump ~1e-9 s long
    std::vector<double> update_hit_times;
    bool terminated = false, reset = false;
    std::string err;
    double next_hit = -1;

    int state_count() const override { return 1; }
    double* states() override { return x; }
    int input_count() const override { return 1; }
    int output_count() const override { return 2; }
    std::string output_unit(int k) const override { return k == 0 ? "m" : ""; }
    std::vector<SampleTime> sample_times() const override {
        return {{0, 0}, {0.1, 0}, {INFINITY, 0}};
    }
    bool crossings = true;  // false: no zero-crossing signal
    std::vector<int> zc_masks() const override {
        return crossings ? std::vector<int>{mask} : std::vector<int>{};
    }
    double clamp = 0.0;  // > 0: a projection method that keeps x <= clamp
    // With clamp > 0: x is kept at or below the input its last outputs pass read instead.
    bool clamp_to_input = false;
    double outputs_u = 0.0;
    int projections = 0;
    bool has_projection() const override { return clamp > 0.0; }
    bool has_mass_matrix() const override { return mass; }
    bool mass_constant = false;   // declare the mass matrix constant
    bool mass_from_held = false;  // M = 1 + held instead of 2: changes at every 0.1 s hit
    int mass_calls = 0;
    bool mass_matrix_constant() const override { return mass_constant; }
    void set_context(double tt, bool mj, const std::vector<int>& h) override {
        t = tt;
        major = mj;
        hits = h;
    }
    void set_inputs(const double* in) override { u = in[0]; }
    double output(int k) const override { return k == 0 ? y : held; }
    void set_next_hit(double tn, int) override { next_hit = tn; }
    double outputs_t = -1.0;  // time of the last outputs call
    bool event = false;
    std::vector<double> event_outputs;  // times of the outputs calls at event steps
    void set_event_step(bool e) override { event = e; }
    // Minor-step outputs passes that repeat the last one (same time, state and input) with
    // no major step, update, projection or restore in between.
    int repeated_outputs = 0;
    bool minor_valid = false;
    double minor_t = 0.0, minor_x = 0.0, minor_u = 0.0;
    // Full rate (and mass-matrix) calls that repeat the last one at the same time and state
    // with no other outputs pass in between.
    int repeated_rates = 0, repeated_mass = 0;
    bool rates_valid = false, mass_valid = false;
    double rates_t = 0.0, rates_x = 0.0, mass_t = 0.0, mass_x = 0.0;
    // The module calls in order: o/O minor/major outputs, U update, d rates (derivatives or
    // forcing), m mass matrix, z zero crossings, p projection.
    std::string calls;
    bool outputs() override {
        calls += major ? 'O' : 'o';
        rates_valid = mass_valid = false;
        linearised_other += linearised;
        if (!major) {
            if (minor_valid && minor_t == t && minor_x == x[0] && minor_u == u) ++repeated_outputs;
            minor_valid = true;
            minor_t = t;
            minor_x = x[0];
            minor_u = u;
        } else {
            minor_valid = false;
        }
        if (major && event) event_outputs.push_back(t);
        if (major && hits[1]) held = x[0];
        y = x[0];
        outputs_t = t;
        outputs_u = u;
        return true;
    }
    bool update() override {
        calls += 'U';
        minor_valid = rates_valid = mass_valid = false;
        if (hits[1]) update_hit_times.push_back(t);
        if (hits[1] && hold) held_u = u;
        EXPECT_EQ(hits[2], 0) << "constant rate hit";
        return true;
    }
    bool derivatives(double* f) override {
        calls += 'd';
        if (t > fail_after) {
            err = "lag failed at t > " + std::to_string(fail_after);
            return false;
        }
        if (!linearised) {
            if (rates_valid && rates_t == t && rates_x == x[0]) ++repeated_rates;
            rates_valid = true;
            rates_t = t;
            rates_x = x[0];
        }
        f[0] = hold ? held_u : gain * (u - x[0]);
        return true;
    }
    // Forcing calls while the block may correct its last full evaluation (Jacobian columns),
    // and any other call in that time.
    bool linearised = false;
    int linearised_forcing = 0, linearised_other = 0;
    void set_linearised(bool on) override { linearised = on; }
    bool forcing(double* f) override {
        linearised_forcing += linearised;
        return derivatives(f);
    }
    bool mass_matrix(double* m) override {
        calls += 'm';
        linearised_other += linearised;
        ++mass_calls;
        if (mass_valid && mass_t == t && mass_x == x[0]) ++repeated_mass;
        mass_valid = true;
        mass_t = t;
        mass_x = x[0];
        m[0] = mass_from_held ? 1.0 + held : 2.0;
        return true;
    }
    double zc_at = -1.0;  // >= 0: the zero-crossing signal is t - zc_at instead
    // > 0: the signal is a threshold's, (0.5 + zc_slope (t - zc_at)) - 0.5, which rests
    // exactly on zero over a stretch about the crossing when the slope is small.
    double zc_slope = 0.0;
    // With zc_slope: t - zc_at before zc_at, so that the signal reaches zero exactly there.
    bool creep_from_at = false;
    bool rest_before_at = false;  // with zc_at: exactly zero up to zc_at instead of t - zc_at
    double rest_below = -1.0;     // >= 0: the signal is max(0, x - rest_below) instead
    bool falling = false;         // the signal negated: it crosses the other way
    bool zero_crossings(double* z) override {
        calls += 'z';
        if (rest_below >= 0.0)
            z[0] = std::max(0.0, x[0] - rest_below);
        else if (rest_before_at && t < zc_at)
            z[0] = 0.0;
        else if (zc_slope > 0.0 && creep_from_at && t < zc_at)
            z[0] = t - zc_at;
        else if (zc_slope > 0.0)
            z[0] = (0.5 + zc_slope * (t - zc_at)) - 0.5;
        else
            z[0] = zc_at >= 0.0 ? t - zc_at : x[0] - 0.5;
        if (falling) z[0] = -z[0];
        return true;
    }
    bool projection() override {
        calls += 'p';
        minor_valid = rates_valid = mass_valid = false;
        ++projections;
        // The block's outputs are those of a minor step at this time and these states.
        EXPECT_FALSE(major);
        EXPECT_EQ(outputs_t, t);
        EXPECT_EQ(y, x[0]) << "at t = " << t;
        const double limit = clamp_to_input ? outputs_u : clamp;
        if (x[0] > limit) x[0] = limit;
        return true;
    }
    bool take_reset_request() override { return std::exchange(reset, false); }
    bool terminate() override {
        terminated = true;
        return true;
    }
    std::unique_ptr<mxArray, void (*)(mxArray*)> saved{nullptr, mxDestroyArray};
    const mxArray* get_simstate() override {
        const char* names[] = {"x", "held"};
        mxArray* s = mxCreateStructMatrix_800(1, 1, 2, names);
        saved.reset(s);
        mxSetFieldByNumber_800(s, 0, 0, mxCreateDoubleScalar_800(x[0]));
        mxSetFieldByNumber_800(s, 0, 1, mxCreateDoubleScalar_800(held));
        return s;
    }
    bool set_simstate(mxArray* value) override {
        minor_valid = rates_valid = mass_valid = false;
        saved.reset(value);
        const mxArray* v = value;
        if (!v || mxGetClassID_800(v) != mxSTRUCT_CLASS || mxGetNumberOfFields(v) != 2) {
            err = "bad lag state";
            return false;
        }
        x[0] = mxGetScalar_800(mxGetFieldByNumber_800(v, 0, 0));
        held = mxGetScalar_800(mxGetFieldByNumber_800(v, 0, 1));
        return true;
    }
    std::string error_text() const override { return err; }
};

struct Outcome {
    RunResult result;
    std::string csv;
};

Outcome run(Lag& lag, const std::vector<std::string>& in, RunOptions opt) {
    InputSet inputs(1);
    for (const auto& a : in) inputs.add(a);
    if (opt.identity.empty()) opt.identity = "Lag_msp 1 2 3 4";
    std::FILE* f = std::tmpfile();
    Outcome r;
    r.result = run_simulation(lag, inputs, opt, f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.csv.append(buf, n);
    std::fclose(f);
    return r;
}

// Occurrences of `what` in `text`.
long count_of(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::vector<double>> rows_of(const std::string& csv) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream l(line);
        std::string cell;
        while (std::getline(l, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

// The CSV text after the row at time t ("" when there is no such row).
std::string rows_after(const std::string& csv, double t) {
    size_t p = csv.find('\n');
    while (p != std::string::npos && p + 1 < csv.size()) {
        const size_t end = csv.find('\n', p + 1);
        if (std::stod(csv.substr(p + 1, csv.find(',', p + 1) - p - 1)) == t)
            return csv.substr(end + 1);
        p = end;
    }
    return "";
}

// Options for a run to `stop` that saves its SimState at `at` in `file` where `save` holds: the
// tests below run a case once straight through and once saving at the point in question.
RunOptions saving_if(bool save, double stop, double at, const std::string& file) {
    RunOptions opt;
    opt.stop = stop;
    if (save) {
        opt.save_at = at;
        opt.save_file = file;
    }
    return opt;
}

// The block run again from the state a run with `saving` wrote, to the same stop: its rows
// (without the header), which must be the saving run's after the save time.
std::string resumed_rows(Lag& lag, const std::vector<std::string>& in, const RunOptions& saving) {
    RunOptions opt = saving;
    opt.restore_file = saving.save_file;
    opt.save_at.reset();
    const Outcome r = run(lag, in, opt);
    EXPECT_TRUE(r.result.ok) << r.result.error;
    return r.csv.substr(r.csv.find('\n') + 1);
}

// Writes a table of input rows into the tests' temporary folder and gives its path.
std::string table_file(const std::string& name, const std::string& rows) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << rows;
    return path;
}

// A table that holds `held` from 0 to `a` and reaches `to` at `b`, written as table_file does.
std::string held_then(const std::string& name, double held, double a, double b, double to) {
    char rows[160];
    std::snprintf(rows, sizeof rows, "0,%.17g\n%.17g,%.17g\n%.17g,%.17g\n", held, a, held, b, to);
    return table_file(name, rows);
}

// The time n units in the last place after t.
double ulps_after(double t, int n) {
    for (int k = 0; k < n; ++k) t = std::nextafter(t, INFINITY);
    return t;
}

// The lag with no discrete rate: nothing but its inputs and crossings stops the integrator.
struct ContinuousLag : Lag {
    std::vector<SampleTime> sample_times() const override {
        return {{0, 0}, {0, 0}, {INFINITY, 0}};
    }
};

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

TEST(SimLoop, LandsOnSampleHitsAndFollowsTheSolution) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.integrator = {1e-9, 1e-12, 0.0};
    Outcome r = run(lag, {"0=const:1"}, opt);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_TRUE(lag.terminated);
    EXPECT_EQ(r.csv.substr(0, r.csv.find('\n')), "time,out0 [m],out1 []");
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

// A run restored from the saved state continues exactly like the run that saved it, whether
// the save time is a sample hit or not, whether the forcing changes at the hits or not, and
// where a switch's signal (mask 29) lands exactly on zero at the save time: the saving run met
// it there as a located crossing, a restored run meets it resting on zero.
// (Saving restarts the integrator, so the saving run itself may differ from a plain run.)
TEST(SimLoop, SavedStateContinuesBitForBit) {
    const std::string file = ::testing::TempDir() + "msp_lag_state.txt";
    enum class Kind { plain, hold, threshold };
    for (double at : {0.5, 0.55}) {
        for (Kind kind : {Kind::plain, Kind::hold, Kind::threshold}) {
            const auto make = [&](Lag& lag) {
                lag.hold = kind == Kind::hold;
                if (kind == Kind::threshold) {
                    lag.mask = 29;
                    lag.zc_at = at;
                }
            };
            const int k = static_cast<int>(kind);
            RunOptions opt;
            opt.stop = 1.0;
            opt.save_at = at;
            opt.save_file = file;
            Lag a;
            make(a);
            Outcome whole = run(a, {"0=sine:1,1,0"}, opt);
            ASSERT_TRUE(whole.result.ok) << whole.result.error;
            if (kind == Kind::threshold) {
                EXPECT_EQ(whole.result.stats.events, 1) << at;
            }

            Lag b;
            make(b);
            const std::string tail = rows_after(whole.csv, at);
            ASSERT_GT(tail.size(), 1u) << at;
            EXPECT_EQ(resumed_rows(b, {"0=sine:1,1,0"}, opt), tail) << at << " " << k;

            // The save only restarts the saving run: it still follows the plain run.
            Lag p;
            make(p);
            RunOptions plain = opt;
            plain.save_at.reset();
            const auto plain_rows = rows_of(run(p, {"0=sine:1,1,0"}, plain).csv);
            EXPECT_NEAR(rows_of(whole.csv).back()[1], plain_rows.back()[1], 1e-5) << at;
        }
    }
    RunOptions cont;
    cont.stop = 1.0;
    cont.restore_file = file;

    // Saving again at or before the restored time (0.55, the last save above) cannot happen:
    // refused before the run.
    for (double at : {0.25, 0.5, 0.55}) {
        RunOptions again = cont;
        again.save_at = at;
        again.save_file = ::testing::TempDir() + "msp_lag_again.txt";
        Lag d;
        Outcome early = run(d, {"0=sine:1,1,0"}, again);
        EXPECT_FALSE(early.result.ok) << at;
        EXPECT_NE(early.result.error.find("--save-state-at"), std::string::npos)
            << early.result.error;
        EXPECT_EQ(early.csv, "") << at;
    }

    // Saving again after the restored time (that of the switch's case at 0.55, saved last): a
    // run restored from the second file continues as the run that saved it.
    const auto threshold = [](Lag& lag) {
        lag.mask = 29;
        lag.zc_at = 0.55;
    };
    RunOptions later = cont;
    later.save_at = 0.8;
    later.save_file = ::testing::TempDir() + "msp_lag_later.txt";
    Lag e;
    threshold(e);
    Outcome second = run(e, {"0=sine:1,1,0"}, later);
    ASSERT_TRUE(second.result.ok) << second.result.error;
    const std::string second_tail = rows_after(second.csv, 0.8);
    ASSERT_GT(second_tail.size(), 1u);
    Lag g;
    threshold(g);
    EXPECT_EQ(resumed_rows(g, {"0=sine:1,1,0"}, later), second_tail);

    // A file of another block is refused before anything is restored.
    RunOptions other = cont;
    other.identity = "Other_msp 9 9 9 9";
    Lag c;
    Outcome bad = run(c, {}, other);
    EXPECT_FALSE(bad.result.ok);
    EXPECT_NE(bad.result.error.find("saved by block \"Lag_msp 1 2 3 4\""), std::string::npos)
        << bad.result.error;
    EXPECT_EQ(c.x[0], 0.0);
    EXPECT_TRUE(c.terminated);

    // A long saved identity (a damaged or foreign file) is quoted cut, not whole.
    RunOptions long_save;
    long_save.stop = 0.5;
    long_save.save_at = 0.25;
    long_save.save_file = ::testing::TempDir() + "msp_lag_long_identity.txt";
    long_save.identity = std::string(100000, 'x');
    Lag l;
    ASSERT_TRUE(run(l, {}, long_save).result.ok);
    RunOptions long_restore = cont;
    long_restore.restore_file = long_save.save_file;
    Lag m;
    Outcome cut = run(m, {}, long_restore);
    EXPECT_FALSE(cut.result.ok);
    EXPECT_NE(cut.result.error.find("(100000 bytes)"), std::string::npos) << cut.result.error;
    EXPECT_LT(cut.result.error.size(), 400u);
}

// A block that carries its next sample hit in its SimState: restoring sets the hit the file held.
struct HitLag : Lag {
    std::pair<double, int> held_hit{NAN, 0}, restores{NAN, 0};
    void set_next_hit(double tn, int tid) override { held_hit = {tn, tid}; }
    std::optional<std::pair<double, int>> next_hit() const override { return held_hit; }
    bool set_simstate(mxArray* value) override {
        held_hit = restores;
        return Lag::set_simstate(value);
    }
};

// Saved at 0.55, the next hit is the 0.1 s rate's at 6 * 0.1, or 0.55 itself where the saving
// run stopped there. A hit outside that span, or one naming a task the block does not have, is
// refused before a row is written; the hits that fit go on as the saving run did.
TEST(SimLoop, RestoredNextHitMustFitTheSavedTime) {
    RunOptions saving;
    saving.stop = 1.0;
    saving.save_at = 0.55;
    saving.save_file = ::testing::TempDir() + "msp_lag_hit.txt";
    Lag a;
    const Outcome whole = run(a, {"0=sine:1,1,0"}, saving);
    ASSERT_TRUE(whole.result.ok) << whole.result.error;
    const double hit = 6 * 0.1;
    const struct {
        double tn;
        int tid;
        const char* mention;  // nullptr: restored
    } cases[] = {
        {hit, 1, nullptr},
        {0.55, 1, nullptr},
        {std::nextafter(hit, INFINITY), 1,
         "holds the time 0.55, which does not fit its next sample hit 0.6000000000000002 (the "
         "block's next hit after that time is 0.6000000000000001)"},
        {std::nextafter(0.55, 0.0), 1, "which does not fit its next sample hit 0.5499999999999999"},
        {hit, 3, "the next sample hit names task 3, but the block has 3 rate(s)"},
        {hit, -1, "the next sample hit names task -1"},
    };
    for (const auto& c : cases) {
        HitLag b;
        b.restores = {c.tn, c.tid};
        RunOptions opt = saving;
        opt.restore_file = saving.save_file;
        opt.save_at.reset();
        const Outcome r = run(b, {"0=sine:1,1,0"}, opt);
        if (!c.mention) {
            ASSERT_TRUE(r.result.ok) << c.tn << ": " << r.result.error;
            EXPECT_EQ(r.csv.substr(r.csv.find('\n') + 1), rows_after(whole.csv, 0.55)) << c.tn;
            continue;
        }
        EXPECT_FALSE(r.result.ok) << c.tn << " " << c.tid;
        EXPECT_NE(r.result.error.find(c.mention), std::string::npos) << r.result.error;
        EXPECT_EQ(r.csv, "") << c.tn << " " << c.tid;
        EXPECT_TRUE(b.terminated);
    }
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

// A stop a few units in the last place past a sample hit (a save time or a table's row) is taken
// where it stands, with no integrator step and so no root check: a switch's signal t - 0.3 that
// crosses zero an ulp after the hit at 0.1 * 3 crossed all the same, an event at that stop. The
// next step's root check found the crossing behind the stop, where the signals of its major step
// already stood on the new side: no event. A stop 60 ulps on, past the shortest step but within
// the solver's round-off (120 ulps there), the solver reaches with no step either: the
// crossing 30 ulps on was lost at a save there, and found 16 ulps past a row.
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

TEST(SimLoop, SaveTimeOutsideTheRunIsAnError) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.save_at = 2.0;
    opt.save_file = ::testing::TempDir() + "never.txt";
    Outcome r = run(lag, {}, opt);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("--save-state-at"), std::string::npos);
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

// A SimState file edited to a time no run of the block reaches: where the shortest step exceeds
// the 0.1 s rate, its hits fell together (twenty a time at 1e16) with the state standing still,
// and past 2^63 periods (1e19) the hit count does not fit. Where the rate lies within the
// distance the solver takes a stop as reached (0.102 s at 4.6e12, 2.2 s at 1e14), each hit was
// reached without a step, and the lag, moving from 0.25 toward 1, ended two seconds on at 0.77
// and 1.67 (0.90 in closed form). Refused before the block is restored or a row written.
TEST(SimLoop, RestoredTimeBeyondTheRateIsRefused) {
    const std::string file = ::testing::TempDir() + "msp_lag_far.txt";
    const std::string shortest =
        "the block's sample time of 0.1 s is no longer than the shortest step";
    const std::string reached =
        "the block's sample time of 0.1 s is no longer than the integrator's round-off";
    const std::pair<double, std::string> cases[] = {
        {4.6e12, reached}, {1e14, reached}, {1e16, shortest}, {1e19, shortest}};
    for (const auto& [at, why] : cases) {
        SimStateFile f;
        f.identity = "Lag_msp 1 2 3 4";
        f.time = at;
        Lag saver;
        saver.x[0] = 0.25;
        f.value = const_cast<mxArray*>(saver.get_simstate());
        write_simstate_file(file, f);
        RunOptions opt;
        opt.stop = std::max(at + 2.0, at + 8 * (std::nextafter(at, INFINITY) - at));
        opt.restore_file = file;
        Lag lag;
        lag.x[0] = 0.5;
        lag.fail_after = INFINITY;
        Outcome r = run(lag, {"0=const:1"}, opt);
        EXPECT_FALSE(r.result.ok) << at;
        EXPECT_NE(r.result.error.find(why), std::string::npos) << at << ": " << r.result.error;
        EXPECT_TRUE(lag.update_hit_times.empty()) << at;
        EXPECT_EQ(lag.x[0], 0.5) << at;
        EXPECT_EQ(r.csv, "") << at;
        EXPECT_TRUE(lag.terminated) << at;
    }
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
