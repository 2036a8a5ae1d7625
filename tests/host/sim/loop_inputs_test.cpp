// What the loop's integrator sees of its inputs: a table's rows, a sine's phases and a signal
// that leaves zero, each checked against the integral of a closed form; and a signal that the
// block holds on zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "host/sim/sim_loop.h"

namespace {

using namespace msp::sim;

// What the two blocks below share: one state, one output (the state), continuous time.
struct OneState : SimTarget {
    double x[1] = {0.0};
    bool major = false;
    int state_count() const override { return 1; }
    double* states() override { return x; }
    int input_count() const override { return 0; }
    int output_count() const override { return 1; }
    std::string output_unit(int) const override { return ""; }
    std::vector<SampleTime> sample_times() const override { return {{0, 0}}; }
    std::vector<int> zc_masks() const override { return {63}; }
    bool has_projection() const override { return false; }
    bool has_mass_matrix() const override { return false; }
    void set_context(double, bool mj, const std::vector<int>&) override { major = mj; }
    void set_inputs(const double*) override {}
    double output(int) const override { return x[0]; }
    void set_next_hit(double, int) override {}
    bool update() override { return true; }
    bool forcing(double* f) override { return derivatives(f); }
    bool mass_matrix(double*) override { return false; }
    bool projection() override { return true; }
    bool take_reset_request() override { return false; }
    bool terminate() override { return true; }
    const mxArray* get_simstate() override { return nullptr; }
    bool set_simstate(mxArray*) override { return false; }
    std::string error_text() const override { return "block failed"; }
};

// x' = s u^2, or x' = s with `square` off, where s is the sign of u as the last major step
// held it (with `held`; else 1), and u the zero-crossing signal that locates its changes, as
// a propeller's held sign.
struct Meter : OneState {
    double u = 0.0, sign = 0.0;
    bool held = true, square = true;
    int input_count() const override { return 1; }
    std::vector<int> zc_masks() const override {
        return held ? std::vector<int>{63} : std::vector<int>{};
    }
    void set_inputs(const double* in) override { u = in[0]; }
    bool outputs() override {
        if (major) sign = (u > 0) - (u < 0);
        return true;
    }
    bool derivatives(double* f) override {
        f[0] = (held ? sign : 1.0) * (square ? u * u : 1.0);
        return true;
    }
    bool zero_crossings(double* z) override {
        z[0] = u;
        return true;
    }
};

// A run of the meter on one input, its CSV dropped.
RunResult run_meter(Meter& m, const std::string& input, const RunOptions& opt) {
    InputSet inputs(1);
    inputs.add(input);
    std::FILE* f = std::tmpfile();
    const RunResult r = run_simulation(m, inputs, opt, f);
    std::fclose(f);
    return r;
}

// x at the stop time of a run of the meter on one input, at tight tolerances.
double metered(Meter& m, const std::string& input, double stop, RunStats* stats = nullptr) {
    RunOptions opt;
    opt.stop = stop;
    opt.integrator.rtol = 1e-8;
    opt.integrator.atol = 1e-10;
    const RunResult r = run_meter(m, input, opt);
    EXPECT_TRUE(r.ok) << r.error;
    if (stats) *stats = r.stats;
    return m.x[0];
}

// A triangular pulse of a table, 0 to 1 and back over [1, 2] between rows, at rest before it:
// the integral of u^2 over it is 1/3. Across rows the integrator saw none of it (the steps at
// rest had grown past it); landing on the rows but with the sign held at 0 from the row where
// u leaves zero, it saw the second half alone (1/6).
TEST(SimLoopInputs, PulseBetweenTableRowsIsSeen) {
    const std::string file = ::testing::TempDir() + "meter_pulse.csv";
    std::ofstream(file) << "0,0\n1,0\n1.5,1\n2,0\n3,0\n";
    for (const bool held : {false, true}) {
        Meter m;
        m.held = held;
        RunStats s;
        EXPECT_NEAR(metered(m, "0=csv:" + file, 3.0, &s), 1.0 / 3.0, 1e-7) << "held " << held;
        // Where u leaves zero, and where it comes back to it.
        if (held) {
            EXPECT_EQ(s.events, 2);
        }
    }
}

// A sine whose period divides the steps shows the integrator one phase alone: steps of
// 0.01 s sampled 100 Hz at its zeros, and the integral of u^2 over 10 s (5) came out as 0.
TEST(SimLoopInputs, SineIsSeenWhateverItsPeriod) {
    for (const double f : {100.0, 300.0}) {
        Meter m;
        m.held = false;
        EXPECT_NEAR(metered(m, "0=sine:1," + std::to_string(f) + ",0", 10.0), 5.0, 1e-5)
            << f << " Hz";
    }
}

// Steps of a quarter period that --max-steps cannot reach the stop with: refused before the
// first of them, not after all of them.
TEST(SimLoopInputs, SineBeyondTheStepBoundIsRefusedAtOnce) {
    Meter m;
    RunOptions opt;
    opt.stop = 10.0;
    opt.max_steps = 1000;
    const RunResult r = run_meter(m, "0=sine:1,1e6,0", opt);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("steps of at most 2.5e-07 s: at least 4e+07 steps to the stop time, "
                           "more than --max-steps allows (1000)"),
              std::string::npos)
        << r.error;
    EXPECT_EQ(r.stats.steps, 0);
}

// --max-steps bounds the integrator's steps, which --stats counts. A table row a unit in the last
// place after another is a stop taken where it stands, no step: counted as one, it made a run
// that took n steps fail under --max-steps n (a table whose rows fell a few units off a sample
// hit's time did so too).
TEST(SimLoopInputs, StepBoundCountsIntegratorStepsAlone) {
    const std::string file = ::testing::TempDir() + "meter_close_rows.csv";
    {
        std::ofstream out(file);
        out.precision(17);
        for (const double t : {0.25, 0.5, 0.75})
            out << t << ",1\n" << std::nextafter(t, 1.0) << ",2\n";
    }
    auto run = [&](long long max_steps) {
        Meter m;
        m.held = false;
        RunOptions opt;
        opt.stop = 1.0;
        opt.max_steps = max_steps;
        return run_meter(m, "0=csv:" + file, opt);
    };
    const RunResult all = run(RunOptions{}.max_steps);
    ASSERT_TRUE(all.ok) << all.error;
    const RunResult bounded = run(all.stats.steps);
    EXPECT_TRUE(bounded.ok) << bounded.error;
    EXPECT_EQ(bounded.stats.steps, all.stats.steps);
    EXPECT_EQ(bounded.major_steps, all.major_steps);
    const RunResult short_of_it = run(all.stats.steps - 1);
    EXPECT_FALSE(short_of_it.ok);
    EXPECT_NE(short_of_it.error.find("more steps than --max-steps allows"), std::string::npos)
        << short_of_it.error;
}

// An input's jump across zero is the jump's event step, not a located crossing: a step input
// at 0.5, which the integrator steps to, and a table's rows a unit in the last place apart
// there, the later a stop taken where the run stands, count the same (no event) and switch the
// held sign alike. A stop where the run stands that checked its crossings at the jump as well
// counted it as one.
TEST(SimLoopInputs, JumpAcrossZeroIsNoCrossingEventWhereverItIsTaken) {
    char rows[128];
    std::snprintf(rows, sizeof rows, "0,1\n0.5,1\n%.17g,-1\n1,-1\n", std::nextafter(0.5, 1.0));
    const std::string file = ::testing::TempDir() + "meter_jump_rows.csv";
    std::ofstream(file) << rows;
    for (const std::string& input : {std::string("0=step:0.5,1,-1"), "0=csv:" + file}) {
        Meter m;
        RunStats s;
        EXPECT_NEAR(metered(m, input, 1.0, &s), 0.0, 1e-8) << input;
        EXPECT_EQ(s.events, 0) << input;
    }
}

// A save the block gives no SimState for stops the run with the block's reason, and leaves no
// file behind.
TEST(SimLoopInputs, SaveWithoutTheBlocksSimStateFails) {
    const std::string file = ::testing::TempDir() + "meter_no_state.txt";
    std::remove(file.c_str());
    Meter m;
    RunOptions opt;
    opt.stop = 1.0;
    opt.save_at = 0.5;
    opt.save_file = file;
    const RunResult r = run_meter(m, "0=const:1", opt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the block gave no SimState: block failed");
    EXPECT_FALSE(std::ifstream(file).good());
}

// u = sin(pi t / 2) starts on zero: the sign held at the start is 0, and x' = s is 1 from just
// after it until u crosses zero again at 2. The first step lost its share (x(1) = 1 - that
// step) when the departure from zero went unseen.
TEST(SimLoopInputs, SignalLeavingZeroIsAnEvent) {
    for (const double stop : {1.0, 3.0}) {
        Meter m;
        m.square = false;
        RunStats s;
        EXPECT_NEAR(metered(m, "0=sine:1,0.25,0", stop, &s), 1.0, 1e-8) << stop;
        EXPECT_EQ(s.events, stop == 1.0 ? 1 : 2) << stop;
    }
}

// x held at 0 by the block, as a position at its limit: the major step's outputs put it back
// there, while the solver's rounding lets it drift off (x' = -1e-30 stands for that drift). The
// zero-crossing signal x takes every transition.
struct Clamp : OneState {
    bool outputs() override {
        if (major) x[0] = 0.0;
        return true;
    }
    bool derivatives(double* f) override {
        f[0] = -1e-30;
        return true;
    }
    bool zero_crossings(double* z) override {
        z[0] = x[0];
        return true;
    }
};

// The drift leaves zero at every step. Taken as a departure each time, it put an event just
// after each step's start, where the block put x back: the run crept on by 1e-10 s a step.
// Once the block has put a signal back on zero at its departure, it holds it there.
TEST(SimLoopInputs, SignalTheBlockHoldsOnZeroDepartsOnce) {
    Clamp c;
    RunOptions opt;
    opt.stop = 1.0;
    opt.max_steps = 10000;
    InputSet inputs(0);
    std::FILE* f = std::tmpfile();
    const RunResult r = run_simulation(c, inputs, opt, f);
    std::fclose(f);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.stats.events, 1);
    EXPECT_EQ(c.x[0], 0.0);
}

}  // namespace
