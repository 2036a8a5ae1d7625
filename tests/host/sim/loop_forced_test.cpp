// The loop's answers to integrator results that the solver gives only rarely: a crossing
// reported again where the last event restarted, steps that leave t where it stood, and
// refused interpolations. The integrator is the scripted one (scripted_integrator.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/sim_loop.h"
#include "tests/host/sim/scripted_integrator.h"
#include "tests/host/sim/run_to_csv.h"

namespace {

using namespace msp::sim;
using scripted::Step;

// One state that the scripted integrator moves (x = t unless the script says otherwise), its
// value as the output, and one zero-crossing signal of the time and the state. Optionally a
// discrete rate.
struct Ramp : SimTarget {
    double x[1] = {0.0};
    double t = 0.0;
    bool major = false;
    std::vector<int> hits;
    int mask = 63;
    double period = 0.0;  // > 0: a discrete rate of this period besides the continuous one
    double (*signal)(double t, double x) = [](double, double v) { return v - 0.5; };
    bool event = false;
    std::vector<double> event_steps;  // times of the major steps with the event flag on
    std::vector<double> update_hits;  // times of the discrete rate's updates

    int state_count() const override { return 1; }
    double* states() override { return x; }
    int input_count() const override { return 0; }
    int output_count() const override { return 1; }
    std::string output_unit(int) const override { return "m"; }
    std::vector<SampleTime> sample_times() const override {
        if (period > 0.0) return {{0, 0}, {period, 0}};
        return {{0, 0}};
    }
    std::vector<int> zc_masks() const override { return {mask}; }
    bool has_projection() const override { return false; }
    bool has_mass_matrix() const override { return false; }
    void set_context(double tt, bool mj, const std::vector<int>& h) override {
        t = tt;
        major = mj;
        hits = h;
    }
    void set_inputs(const double*) override {}
    void set_event_step(bool on) override { event = on; }
    double output(int) const override { return x[0]; }
    void set_next_hit(double, int) override {}
    bool outputs() override {
        if (major && event) event_steps.push_back(t);
        return true;
    }
    bool update() override {
        if (hits.size() > 1 && hits[1]) update_hits.push_back(t);
        return true;
    }
    bool derivatives(double* f) override {
        f[0] = 1.0;
        return true;
    }
    bool forcing(double* f) override { return derivatives(f); }
    bool mass_matrix(double*) override { return true; }
    bool zero_crossings(double* z) override {
        z[0] = signal(t, x[0]);
        return true;
    }
    bool projection() override { return true; }
    bool take_reset_request() override { return false; }
    bool terminate() override { return true; }
    const mxArray* get_simstate() override { return nullptr; }
    bool set_simstate(mxArray*) override { return false; }
    std::string error_text() const override { return "ramp failed"; }
};

// A step to t that reports nothing more.
Step to(double t) {
    Step s;
    s.t = t;
    return s;
}

struct Outcome {
    RunResult result;
    std::vector<double> times;    // the rows' times
    std::vector<double> outputs;  // and their outputs
};

// Runs the ramp to `stop` over the scripted steps, with the script's other settings as given.
Outcome run(Ramp& ramp, double stop, std::vector<Step> steps,
            std::function<bool(double)> refuse = {}) {
    scripted::Script& s = scripted::script();
    s = scripted::Script{};
    s.steps.assign(steps.begin(), steps.end());
    if (refuse) s.refuse = std::move(refuse);
    RunOptions opt;
    opt.stop = stop;
    InputSet inputs(0);
    Outcome out;
    std::string csv;
    out.result = msp::sim::test_support::run_to_csv(ramp, inputs, opt, csv);
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        out.times.push_back(std::stod(line.substr(0, comma)));
        out.outputs.push_back(std::stod(line.substr(comma + 1)));
    }
    return out;
}

// A crossing the solver reports again at the point where it restarted after taking it, with
// the states as the event left them, is the same crossing, however often it comes: one event,
// one row there, and no restart for it.
TEST(LoopForced, CrossingReportedAgainAtTheLastEventCountsOnce) {
    struct Case {
        const char* what;
        double (*signal)(double t, double x);
        int mask;
    };
    const Case cases[] = {
        // Its mask takes the arrival on zero, not the departure from it (another event).
        {"on zero there", [](double, double v) { return v - 0.5; }, kZcNegToZero | kZcNegToPos},
        // Located a little past zero, as the solver's root tolerance places it.
        {"past zero there", [](double, double v) { return v - 0.49; }, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ramp ramp;
        ramp.signal = c.signal;
        ramp.mask = c.mask;
        const Outcome o = run(ramp, 1.0, {{0.5, {1}}, {0.5, {1}}, {0.5, {1}}});
        ASSERT_TRUE(o.result.ok) << o.result.error;
        EXPECT_EQ(o.result.stats.events, 1);
        EXPECT_EQ(o.times, (std::vector<double>{0.0, 0.5, 1.0}));
        EXPECT_EQ(ramp.event_steps, (std::vector<double>{0.5}));
        EXPECT_EQ(scripted::script().restarts, (std::vector<double>{0.0, 0.5}));
    }
}

// A signal resting on zero at the last major step that has left it by the end of a step that
// lands on a sample hit: the event is where it left, with the states interpolated there, and
// the hit is still taken at its own time, once. Where the integrator refuses to interpolate,
// the event is at the step's end, in one major step with the hit.
TEST(LoopForced, DepartureFoundAtAStepEndingOnAHit) {
    struct Case {
        const char* what;
        std::function<bool(double)> refuse;
        double after, by;  // the event lies in (after, by]
    };
    const Case cases[] = {
        // Bisection to the spacing taken after a crossing, 1e-10 at times below 1.
        {"interpolated", [](double) { return false; }, 0.3, 0.3 + 1e-10},
        {"interpolation refused", [](double) { return true; }, 0.5 - 1e-10, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ramp ramp;
        ramp.period = 0.5;
        ramp.signal = [](double, double v) { return std::max(0.0, v - 0.3); };
        const Outcome o = run(ramp, 1.0, {}, c.refuse);
        ASSERT_TRUE(o.result.ok) << o.result.error;
        EXPECT_EQ(o.result.stats.events, 1);
        ASSERT_GE(o.times.size(), 2u);
        const double event = o.times[1];
        EXPECT_GT(event, c.after);
        EXPECT_LE(event, c.by);
        EXPECT_EQ(ramp.event_steps, (std::vector<double>{event}));
        std::vector<double> rows{0.0, event, 0.5, 1.0};
        if (event == 0.5) rows.erase(rows.begin() + 2);
        EXPECT_EQ(o.times, rows);
        EXPECT_EQ(o.outputs, o.times);
        EXPECT_EQ(ramp.update_hits, (std::vector<double>{0.0, 0.5, 1.0}));
    }
}

// Steps below the resolution of t: the run goes on without a major step or restart there,
// and gives up with the stall's time only after 1000 of them in a row.
TEST(LoopForced, StepsThatLeaveTWhereItStood) {
    struct Case {
        const char* what;
        std::vector<int> still_runs;  // still steps after each moving step, at 0.25, 0.5, ...
        const char* stall_at;         // the stall's time in the message, or null
    };
    const Case cases[] = {
        {"a few", {3}, nullptr},
        {"999 twice, a step that moves between", {999, 999}, nullptr},
        {"1000 in a row", {1000}, "0.25"},
        {"1000 in a row after a step that moved", {10, 1000}, "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps;
        double at = 0.0;
        for (const int still : c.still_runs) {
            at += 0.25;
            steps.push_back(to(at));
            for (int k = 0; k < still; ++k) steps.push_back(to(at));
        }
        Ramp ramp;
        ramp.signal = [](double, double v) { return v - 10.0; };
        const Outcome o = run(ramp, 1.0, steps);
        std::vector<double> rows{0.0};
        for (double r = 0.25; r <= at; r += 0.25) rows.push_back(r);
        if (c.stall_at) {
            EXPECT_FALSE(o.result.ok);
            EXPECT_EQ(o.result.error,
                      std::string("stopped at t = ") + c.stall_at +
                          ": 1000 steps in a row were shorter than the spacing of times there, "
                          "so that t could not move on; the block's inputs or states change "
                          "faster than the tolerances let the integrator follow");
        } else {
            ASSERT_TRUE(o.result.ok) << o.result.error;
            rows.push_back(1.0);
        }
        EXPECT_EQ(o.times, rows);
        EXPECT_EQ(scripted::script().restarts, (std::vector<double>{0.0}));
        EXPECT_EQ(o.result.stats.events, 0);
    }
}

// The departure search when the integrator refuses to interpolate (from the first probe on,
// after some, or at one probe): the search ends there, the event lies at the step's end, with
// the states the step ended with, and the run goes on to the stop.
TEST(LoopForced, DepartureSearchWithRefusedInterpolation) {
    struct Case {
        const char* what;
        std::function<bool(double)> refuse;
    };
    const Case cases[] = {
        {"every probe", [](double) { return true; }},
        {"after five", [](double) { return scripted::script().interpolations.size() > 5; }},
        // The second probe, halfway, before the departure at 0.3.
        {"one probe", [](double t) { return t > 0.24 && t < 0.26; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ramp ramp;
        ramp.signal = [](double, double v) { return std::max(0.0, v - 0.3); };
        const Outcome o = run(ramp, 1.0, {to(0.5)}, c.refuse);
        ASSERT_TRUE(o.result.ok) << o.result.error;
        EXPECT_EQ(o.result.stats.events, 1);
        EXPECT_EQ(o.times, (std::vector<double>{0.0, 0.5, 1.0}));
        EXPECT_EQ(o.outputs, o.times);
        EXPECT_EQ(ramp.event_steps, (std::vector<double>{0.5}));
    }
}

// A crossing located exactly on zero by a signal whose mask takes only the departure from
// zero (29, a strict threshold): the event lies just past it, where the signal shows its
// side. Where the integrator can interpolate there, at the spacing taken after a crossing;
// where it refuses (its step ended on the crossing), the loop steps just past it instead.
// Either way one event, its row there, and the run goes on to the stop.
TEST(LoopForced, CrossingOnZeroWithRefusedLookPastIt) {
    struct Case {
        const char* what;
        double reach;   // how far the solver's step went past the crossing
        double period;  // of a discrete rate, or 0
        std::vector<double> rows;
        double event_at;  // where the event then lies
    };
    const Case cases[] = {
        {"interpolated past it", 1e-3, 0.0, {0.0, 0.5 + 1e-10, 1.0}, 0.5 + 1e-10},
        {"interpolation refused", 0.0, 0.0, {0.0, 0.5 + 1e-12, 1.0}, 0.5 + 1e-12},
        // The look past it would pass the stop: the hit's major step, then the step past it.
        {"on a sample hit", 1e-3, 0.5, {0.0, 0.5, 0.5 + 1e-12, 1.0}, 0.5 + 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ramp ramp;
        ramp.mask = 29;
        ramp.period = c.period;
        // A threshold on the time: the row's state tells whether the states are those at the
        // event.
        ramp.signal = [](double tt, double) { return tt - 0.5; };
        Step at_crossing{0.5, {1}};
        at_crossing.reach = c.reach;
        const Outcome o = run(ramp, 1.0, {at_crossing});
        ASSERT_TRUE(o.result.ok) << o.result.error;
        EXPECT_EQ(o.result.stats.events, 1);
        EXPECT_EQ(o.times, c.rows);
        EXPECT_EQ(o.outputs, o.times);
        EXPECT_EQ(ramp.event_steps, (std::vector<double>{c.event_at}));
    }
}

}  // namespace
