#pragma once
// The lag block the loop tests run and what they read back from its runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/mx.h"
#include "host/sim/sim_loop.h"
#include "host/sim/simstate_file.h"

namespace sim_loop_test {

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

// The lag with no discrete rate: nothing but its inputs and crossings stops the integrator.
struct ContinuousLag : Lag {
    std::vector<SampleTime> sample_times() const override {
        return {{0, 0}, {0, 0}, {INFINITY, 0}};
    }
};

Outcome run(Lag& lag, const std::vector<std::string>& in, RunOptions opt);

// Occurrences of `what` in `text`.
long count_of(const std::string& text, const std::string& what);

std::vector<std::vector<double>> rows_of(const std::string& csv);

// The CSV text after the row at time t ("" when there is no such row).
std::string rows_after(const std::string& csv, double t);

// Options for a run to `stop` that saves its SimState at `at` in `file` where `save` holds: the
// tests below run a case once straight through and once saving at the point in question.
RunOptions saving_if(bool save, double stop, double at, const std::string& file);

// The block run again from the state a run with `saving` wrote, to the same stop: its rows
// (without the header), which must be the saving run's after the save time.
std::string resumed_rows(Lag& lag, const std::vector<std::string>& in, const RunOptions& saving);

// Writes a table of input rows into the tests' temporary folder and gives its path.
std::string table_file(const std::string& name, const std::string& rows);

// A table that holds `held` from 0 to `a` and reaches `to` at `b`, written as table_file does.
std::string held_then(const std::string& name, double held, double a, double b, double to);

// The time n units in the last place after t.
double ulps_after(double t, int n);

}  // namespace sim_loop_test
