// The variable-step method: its sub-step sequence, its error control on a stiff network
// against a tight reference, and its step runner.
#include "runtime/transforms/local/ne_variable_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/runtime/transforms/local/local_step_fixture.h"

namespace {

using msp_test::TwoVarModel;
using msp_test::TwoVarNetwork;

struct Sample {
    double t, x0, x1;
};
const Sample kVanDerPol[] = {
#include "tests/runtime/transforms/local/variable_step_oracle.inc"
};

// x' = -x, the second variable left at rest.
TwoVarModel decay() {
    TwoVarModel m;
    m.A[0][0] = -1.0;
    return m;
}

// A variable-step object over a network with its argument block, driven like the local
// solver drives it: from t - h to t in sub-steps.
struct VariableFixture {
    TwoVarNetwork net;
    NeLocalStep* step = nullptr;
    NeDaeArgs args{};
    double h;
    std::vector<double> sub_steps;  // the accepted sub-step sizes

    VariableFixture(const TwoVarModel& m, double local_step) : net(m), h(local_step) {
        NeLocalStepProblem* sp = net.problem(h, true, true);
        args = net.args_of(sp);
        step = ne_variable_step_create(sp, net.alloc.get());
    }
    ~VariableFixture() {
        if (step) step->destroy(step);
    }
    // Starts the step from the network's derivative at its current time and states.
    void start() { step->start_from_derivative(step, &args); }
    // The same absolute tolerance on both variables (the step copies it).
    void set_tolerances(double rtol, double atol, double h_min) {
        double tol[2] = {atol, atol};
        PmRealVector v{2, tol};
        ne_variable_step_set_tolerances(step, rtol, &v, h_min);
    }
    int local_step(double t_end) {
        ne_variable_step_set_target_time(step, t_end);
        net.t[0] = t_end - h;
        while (net.t[0] != t_end) {
            const double t0 = net.t[0];
            const int code = step->stepper->solve(step->stepper, &args);
            if (code != 0) {
                net.t[0] = t_end;
                return code;
            }
            sub_steps.push_back(net.t[0] - t0);
        }
        return 0;
    }
};

TEST(VariableStep, DecayingStateFollowsTheExponentialWithinTolerance) {
    TwoVarModel m;
    m.A[0][0] = -1.0, m.A[1][1] = -50.0;
    VariableFixture f(m, 0.5);
    ASSERT_NE(f.step, nullptr);
    EXPECT_EQ(f.step->history, 0);
    EXPECT_EQ(f.step->state_size(f.step), 3u);
    f.net.x[0] = 1.0, f.net.x[1] = 1.0;
    f.set_tolerances(1e-8, 1e-10, 1e-12);
    f.net.t[0] = 0.0;
    f.start();
    for (int k = 1; k <= 4; ++k) {
        ASSERT_EQ(f.local_step(0.5 * k), 0);
        EXPECT_EQ(f.net.t[0], 0.5 * k);
        EXPECT_NEAR(f.net.x[0], std::exp(-0.5 * k), 1e-5 * std::exp(-0.5 * k));
        EXPECT_NEAR(f.net.x[1], 0.0, 1e-8);
    }
    // Smooth decay: the steps grow, never beyond 1.5 times the last.
    for (size_t i = 1; i + 1 < f.sub_steps.size(); ++i)
        EXPECT_LE(f.sub_steps[i], 1.5 * f.sub_steps[i - 1] * (1 + 1e-12));
}

TEST(VariableStep, StiffVanDerPolMatchesTheReference) {
    TwoVarModel m;
    m.van_der_pol = true;
    m.mu = 100.0;
    VariableFixture f(m, 0.1);
    ASSERT_NE(f.step, nullptr);
    f.net.x[0] = 2.0, f.net.x[1] = 0.0;
    f.set_tolerances(1e-8, 1e-9, 1e-12);
    f.start();
    for (const Sample& s : kVanDerPol) {
        SCOPED_TRACE(s.t);
        ASSERT_EQ(f.local_step(s.t), 0);
        EXPECT_EQ(f.net.t[0], s.t);
        EXPECT_NEAR(f.net.x[0], s.x0, 1e-6);
        EXPECT_NEAR(f.net.x[1], s.x1, 1e-6);
    }
    // The fast transient at the start needs small steps, the slow manifold large ones.
    EXPECT_LT(f.sub_steps.front(), 1e-3);
    EXPECT_GT(*std::max_element(f.sub_steps.begin(), f.sub_steps.end()), 5e-3);
}

TEST(VariableStep, FirstSubStepsAreEulerAndAShortRemainderIsTakenAtOnce) {
    // x' = u: every predictor is exact, so each error estimate is 0 and the step grows by 1.5.
    TwoVarModel m;
    m.b[0] = 1.0, m.b[1] = 1.0;
    VariableFixture f(m, 1.0);
    f.net.u[0] = 2.0;
    f.start();
    EXPECT_EQ(ne_variable_step_current(f.step), 0.02);
    ASSERT_EQ(f.local_step(1.0), 0);
    // Seven sub-steps reach 0.643; the eighth, 0.342 by the growth, would end less than a tenth
    // of itself short of the target: the remainder 0.357 is taken instead of leaving 0.015.
    ASSERT_EQ(f.sub_steps.size(), 8u);
    EXPECT_NEAR(f.sub_steps[7], 1.0 - 0.04 * (std::pow(1.5, 7.0) - 1.0), 1e-12);
    EXPECT_NEAR(f.sub_steps[0], 0.02, 1e-15);
    EXPECT_NEAR(f.sub_steps[1], 0.03, 1e-15);
    EXPECT_NEAR(f.sub_steps[2], 0.045, 1e-15);
    // The last sub-step is exactly the remaining time and ends on the target.
    EXPECT_EQ(f.net.t[0], 1.0);
    EXPECT_NEAR(f.net.x[0], 2.0, 1e-12);
    // The scheme word after the first two sub-steps is the trapezoidal rule's.
    std::vector<double> state(3);
    PmRealVector out{3, state.data()};
    f.step->take(f.step, &out);
    EXPECT_EQ(state[2], 2.0);
    EXPECT_NEAR(state[0], 2.0, 1e-9);
}

// x' = -x from 1 under an absolute tolerance of 1e-4: the first try, backward Euler over 0.02
// against the Euler predictor, errs by h^2 / (1 + h) / 1e-4 = 3.92. A first-order estimate cuts
// the step by 0.7 / e, and the retry over 0.00357 passes (error 0.13).
TEST(VariableStep, ARejectedFirstTryIsCutByItsFirstOrderError) {
    VariableFixture f(decay(), 1.0);
    f.net.x[0] = 1.0;
    f.start();
    f.set_tolerances(0.0, 1e-4, 1e-9);
    ne_variable_step_set_target_time(f.step, 1.0);
    f.net.t[0] = 0.0;
    ASSERT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 0);
    const double h = 0.02, e = h * h / (1.0 + h) / 1e-4;
    EXPECT_NEAR(f.net.t[0], h * (0.7 / e), 1e-9 * h);
    EXPECT_NEAR(f.net.x[0], 1.0 / (1.0 + f.net.t[0]), 1e-15);
}

// A remainder shorter than 1.1 sub-steps becomes the current step before it is tried, so
// a sub-step that cannot be taken leaves it behind.
TEST(VariableStep, ARemainderTakenAtOnceIsKeptWhenItFails) {
    VariableFixture f(decay(), 1.0);
    f.net.x[0] = 1.0;
    f.start();
    ASSERT_EQ(ne_variable_step_current(f.step), 0.02);
    // No error estimate can pass: every try is rejected down to the minimum.
    f.set_tolerances(0.0, 1e-300, 1e-3);
    ne_variable_step_set_target_time(f.step, 0.515);
    f.net.t[0] = 0.5;
    EXPECT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 4);
    EXPECT_EQ(ne_variable_step_current(f.step), 0.515 - 0.5);
}

// The mode iteration takes a local step again from its start: the history already holds that
// start and later points, and a rejected first try must still go back to the start's state.
TEST(VariableStep, ARetakenLocalStepRestartsARejectedTryFromItsStart) {
    TwoVarModel m;
    m.A[0][0] = -1.0, m.A[1][1] = -1.0;
    VariableFixture f(m, 1.0);
    f.net.x[0] = 1.0, f.net.x[1] = 1.0;
    f.set_tolerances(0.0, 1.0, 1e-9);
    f.net.t[0] = 0.0;
    f.start();
    std::vector<double> state(f.step->state_size(f.step));
    PmRealVector saved{state.size(), state.data()};
    f.step->take(f.step, &saved);
    // Two sub-steps of 0.02 to 0.04: the start stays in the three-point history.
    ne_variable_step_set_target_time(f.step, 0.04);
    ASSERT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 0);
    ASSERT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 0);
    ASSERT_EQ(f.net.t[0], 0.04);

    f.net.x[0] = 1.0, f.net.x[1] = 1.0;
    f.net.t[0] = 0.0;
    f.step->restore(f.step, &saved);
    f.set_tolerances(0.0, 1e-7, 1e-9);
    ASSERT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 0);
    // One backward-Euler sub-step from 1: x = 1 / (1 + h).
    const double h = f.net.t[0];
    EXPECT_GT(h, 0.0);
    EXPECT_NEAR(f.net.x[0], 1.0 / (1.0 + h), 1e-15);
}

// x0' = x1 with x1 = 1: x0 grows by exactly the time integrated, so the time the block is
// told it reached must be the time the state was carried through.
TEST(VariableStep, TheTargetTimeIsReachedByIntegratingUpToIt) {
    struct Case {
        double first_target, local_step;
        int local_steps;
    };
    const Case cases[] = {
        // Sub-steps a few hundred ulps of t long: one landing within 100 eps T of the target
        // is no rounding of it.
        {1e9 + 1e-3, 1e-3, 20},
        // t + (T - t) rounds past a target just below 0.
        {-1e-20, 0.1, 1},
        {-3e-17, 0.1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_target);
        TwoVarModel m;
        m.A[0][1] = 1.0;
        VariableFixture f(m, c.local_step);
        f.net.x[0] = 0.0, f.net.x[1] = 1.0;
        f.set_tolerances(1e-6, 1e-8, 1e-9);
        const double start = c.first_target - c.local_step;
        f.net.t[0] = start;
        f.start();
        for (int k = 0; k < c.local_steps; ++k) {
            const double target = c.first_target + k * c.local_step;
            ASSERT_EQ(f.local_step(target), 0);
            // The state lags its time by roundings of t + h alone, an ulp of t for a few
            // sub-steps (snapping to the target from 100 eps T short of it would lose some 170
            // at 1e9), and by what the Newton tolerance leaves.
            const double ulp = std::nextafter(std::fabs(start), INFINITY) - std::fabs(start);
            EXPECT_NEAR(f.net.x[0], target - start, 20.0 * ulp + 1e-12 * c.local_step);
        }
    }
}

// The mode iteration restores the step state taken at the local step's start and steps again:
// after a start that state's first two sub-steps are backward Euler, and the error test must
// be backward Euler's again, not the trapezoidal rule's of the pass before.
TEST(VariableStep, ARetakenFirstLocalStepMeetsItsTolerance) {
    TwoVarModel m;
    m.A[0][0] = -1.0, m.A[1][1] = -3.0;
    VariableFixture f(m, 0.05);
    f.set_tolerances(1e-4, 1e-12, 1e-14);
    f.net.x[0] = 1.0, f.net.x[1] = 1.0;
    f.net.t[0] = 0.0;
    f.start();
    std::vector<double> state(f.step->state_size(f.step));
    PmRealVector saved{state.size(), state.data()};
    f.step->take(f.step, &saved);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        f.net.x[0] = 1.0, f.net.x[1] = 1.0;
        f.step->restore(f.step, &saved);
        ASSERT_EQ(f.local_step(0.05), 0);
        // Off by 7 tolerances when the retake's Euler sub-steps met the trapezoidal test.
        EXPECT_NEAR(f.net.x[0], std::exp(-0.05), 1e-4 * std::exp(-0.05));
        EXPECT_NEAR(f.net.x[1], std::exp(-0.15), 1e-4 * std::exp(-0.15));
    }
}

TEST(VariableStep, RefusesAnEmptyOrNegativeRemainder) {
    VariableFixture f(decay(), 0.1);
    f.net.x[0] = 1.0;
    ne_variable_step_set_target_time(f.step, 1.0);
    f.net.t[0] = 1.0;
    EXPECT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 4);
    f.net.t[0] = 1.5;
    EXPECT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 4);
    EXPECT_EQ(f.net.x[0], 1.0);
    // A zero minimum leaves no sub-step to take.
    f.set_tolerances(1e-3, 1e-6, 0.0);
    f.net.t[0] = 0.5;
    EXPECT_EQ(f.step->stepper->solve(f.step->stepper, &f.args), 4);
}

TEST(VariableStep, SubStepsAllocateNothingAndRefuseABadStep) {
    TwoVarModel m;
    m.A[0][0] = -1.0, m.A[1][1] = -3.0;
    VariableFixture f(m, 0.1);
    f.net.x[0] = 1.0, f.net.x[1] = 1.0;
    f.start();
    ASSERT_EQ(f.local_step(0.1), 0);
    const long before = f.net.alloc.allocs;
    ASSERT_EQ(f.local_step(0.2), 0);
    EXPECT_EQ(f.net.alloc.allocs, before);

    EXPECT_EQ(ne_variable_step_create(f.net.problem(0.0), f.net.alloc.get()), nullptr);
}

}  // namespace
