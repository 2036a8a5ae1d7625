// First steps and step sizes: given, capped, near the largest double and after failures.
#include <gtest/gtest.h>

#include "tests/host/sim/integrator_fixture.h"

namespace {

using namespace ida_test;

// A first step given to one restart is not kept for the next: that one starts from the
// solver's own estimate, as a fresh integrator does.
TEST(IdaIntegrator, GivenFirstStepLastsOneRestart) {
    Toy a = forced_oscillator();
    double xa[2] = {1.0, 0.0};
    IdaIntegrator ia(a, {}, xa);
    ia.restart(0.0, 0.25);
    run_to(ia, 1.0);
    ia.restart(1.0);
    double xb[2] = {xa[0], xa[1]};
    const StepResult first_a = ia.step(2.0);
    Toy b = forced_oscillator();
    IdaIntegrator ib(b, {}, xb);
    ib.restart(1.0);
    const StepResult first_b = ib.step(2.0);
    EXPECT_EQ(first_a.t, first_b.t);
    EXPECT_EQ(xa[0], xb[0]);
    EXPECT_EQ(xa[1], xb[1]);
}

// A first step given below the resolution of t starts from a few units in its last place, also
// for a fast system whose rates bound the step well below a second: the first step moves t.
TEST(IdaIntegrator, GivenFirstStepBelowTheResolutionOfTMovesT) {
    for (const double t0 : {1e6, 1e9}) {
        Toy sys;
        sys.f = [](double, const double* x, double* f) { f[0] = -1e3 * x[0]; };
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(t0, 1e-20);
        const StepResult r = in.step(t0 + 1.0);
        EXPECT_GT(r.t, t0) << t0;
    }
}

// At rest, with all rates zero, the solver's own first step is a thousandth of the span to
// the first step's end, at most 0.01: the same for a distant end as for one 10 s away, and
// still the solver's own for a short span.
TEST(IdaIntegrator, OwnFirstStepIsCapped) {
    const auto first_step = [](double tstop) {
        Toy sys;
        sys.f = [](double, const double*, double* f) { f[0] = 0.0; };
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(0.0);
        return in.step(tstop).t;
    };
    EXPECT_EQ(first_step(10.0), 0.01);
    EXPECT_EQ(first_step(100.0), 0.01);
    EXPECT_EQ(first_step(1e6), 0.01);
    EXPECT_EQ(first_step(2.0), 0.002);
}

// A start whose time and stop time add up past the largest double (a save at 8e307 on the way
// to 1e308) steps on to the stop, where the solver found every span "too close" to start; from
// half the largest double on it cannot start, and says why.
TEST(IdaIntegrator, StartsNearTheLargestDouble) {
    Toy sys;
    sys.f = [](double, const double*, double* f) { f[0] = 0.0; };
    for (const double stop : {1e308, std::numeric_limits<double>::max()}) {
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(8e307);
        run_to(in, stop);
        EXPECT_EQ(x[0], 1.0) << stop;
        in.restart(9e307);
        try {
            in.step(stop);
            ADD_FAILURE() << stop << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("half the largest double"), std::string::npos)
                << e.what();
        }
    }
}

// A critically damped 1 ms filter (the plants' input filter) started at rest on amp sin(w t)
// and run to `stop`: its steps, and how far its value and rate lie there from the closed-form
// steady response (the start's transient has long died out).
struct FilterRun {
    long steps;
    double value_error, rate_error;
};
FilterRun filter_on_sine(double amp, double hz, double stop) {
    const double w0 = 1000.0, w = 2.0 * M_PI * hz;
    Toy sys;
    sys.n = 2;
    sys.f = [=](double t, const double* x, double* f) {
        f[0] = x[1];
        f[1] = (w0 * (amp * std::sin(w * t) - x[0]) - 2.0 * x[1]) * w0;
    };
    double x[2] = {0.0, 0.0};
    IdaIntegrator in(sys, {}, x);
    in.restart(0.0);
    run_to(in, stop);
    const double gain = w0 * w0 / (w0 * w0 + w * w), lag = -2.0 * std::atan(w / w0);
    return {in.stats().steps, std::fabs(x[0] - amp * gain * std::sin(w * stop + lag)),
            std::fabs(x[1] - amp * gain * w * std::cos(w * stop + lag))};
}

// The filter on a 0.2 Hz sine: the rate's tolerance is a thousand times tighter than the
// value's errors reach it through the filter's gain, and the solver's doubling after each
// narrow pass failed at every step (about 640,000 steps at order 1 over 100 s). With the growth
// held back after a failure the run takes a few thousand.
TEST(IdaIntegrator, StepGrowthAfterFailuresStaysCalm) {
    const FilterRun r = filter_on_sine(6.0, 0.2, 100.0);
    EXPECT_LT(r.steps, 20000);
    EXPECT_LT(r.value_error, 1e-5);
    EXPECT_LT(r.rate_error, 1e-4);
}

// The filter on a 10 V, 10 Hz sine: the rates are zero at the start and bound nothing, and the
// solver's own first step (0.01 s towards a stop 10 s away) must be cut about 3e5 times before
// the error test passes. Ten cuts of a quarter fell short: the run failed at t = 0 ("the error
// test failed repeatedly").
TEST(IdaIntegrator, FirstStepCutsFarEnoughForAFastInputFromRest) {
    const FilterRun r = filter_on_sine(10.0, 10.0, 10.0);
    EXPECT_LT(r.value_error, 1e-5);
    EXPECT_LT(r.rate_error, 1e-5 * 2.0 * M_PI * 10.0);
}

}  // namespace
