// The one-step rules of the local solver on linear networks against their closed forms, and
// the backward-Euler object's lack of history.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/transforms/local/ne_backward_euler_step.h"
#include "runtime/transforms/local/ne_trapezoidal_step.h"
#include "tests/runtime/transforms/local/local_step_fixture.h"

namespace {

using msp_test::TwoVarModel;
using msp_test::TwoVarNetwork;

// x' = A x + b u with a stiff, coupled A.
TwoVarModel linear_model() {
    TwoVarModel m;
    m.A[0][0] = -1000.0, m.A[0][1] = 3.0;
    m.A[1][0] = 0.5, m.A[1][1] = -0.25;
    m.b[0] = 1.0, m.b[1] = 2.0;
    return m;
}

// (I - a A)^-1 r by the 2 x 2 inverse.
void solve_shifted(const TwoVarModel& m, double a, const double r[2], double out[2]) {
    // p, q, s and w are the entries of I - a A, whose inverse is [w -q; -s p] / det.
    const double p = 1.0 - a * m.A[0][0], q = -a * m.A[0][1];
    const double s = -a * m.A[1][0], w = 1.0 - a * m.A[1][1];
    const double det = p * w - q * s;
    out[0] = (w * r[0] - q * r[1]) / det;
    out[1] = (-s * r[0] + p * r[1]) / det;
}

// One run of the closed-form comparison: which rule is used, which parameter evaluator the problem
// carries, and the step size h.
struct Case {
    bool trapezoidal;
    bool linear;  // which parameter evaluator the step problem carries
    double h;
};

// Three steps of each rule are checked against a reference recurrence carried in x. Backward Euler
// gives x1 = (I - h A)^-1 (x0 + h b u), and the trapezoidal rule uses a = h/2 with h/2 A x0 added
// to the right side. The tolerance is relative, 1e-12 (1 + |x|), because A00 = -1000 makes the
// entries differ in scale.
TEST(LocalStep, OneStepMatchesTheClosedFormOfEachRule) {
    const TwoVarModel m = linear_model();
    for (Case c : {Case{false, true, 0.01}, Case{false, false, 0.5}, Case{true, true, 0.01},
                   Case{true, false, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.trapezoidal << c.linear << " h=" << c.h);
        TwoVarNetwork net(m);
        NeLocalStepProblem* sp = net.problem(c.h, c.linear);
        ASSERT_NE(sp, nullptr);
        NeDaeArgs args = net.args_of(sp);
        NeLocalStep* step = c.trapezoidal ? ne_trapezoidal_step_create(sp, net.alloc.get())
                                          : ne_backward_euler_step_create(sp, net.alloc.get());
        ASSERT_NE(step, nullptr);
        net.x[0] = 1.0, net.x[1] = -2.0, net.u[0] = 3.0;
        // For the trapezoidal rule this seeds the derivative history from the starting point;
        // without it the first step would not be the full rule.
        step->start_from_derivative(step, &args);
        double x[2] = {1.0, -2.0};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(step->stepper->solve(step->stepper, &args), 0);
            double r[2];
            for (int i = 0; i < 2; ++i) {
                r[i] = x[i] + c.h * m.b[i] * net.u[0];
                // Trapezoidal: (I - hA/2) x1 = (I + hA/2) x0 + h b u.
                if (c.trapezoidal) r[i] += c.h / 2.0 * (m.A[i][0] * x[0] + m.A[i][1] * x[1]);
            }
            // r is complete before x is overwritten, so the reference can be updated in place.
            solve_shifted(m, c.trapezoidal ? c.h / 2.0 : c.h, r, x);
            EXPECT_NEAR(net.x[0], x[0], 1e-12 * (1.0 + std::fabs(x[0])));
            EXPECT_NEAR(net.x[1], x[1], 1e-12 * (1.0 + std::fabs(x[1])));
        }
        step->destroy(step);
    }
}

// The toy network x0' = -x0 + u, 0 = x1 - 2 x0: a linear index-1 DAE.
TEST(BackwardEulerStep, StepsTheIndexOneDaeAndKeepsNoHistory) {
    msp_test::CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    // Equation tolerances of 1e-13 keep Newton iterating until the result matches the closed form
    // to about 1e-13.
    s->method[NE_M90_EQUATION_TOLERANCES] = msp_test::tv_tight_tolerances;
    PmAllocator* a = alloc.get();
    const double h = 0.2;
    NeLocalStepProblem* sp = ne_local_step_problem_create(
        s, pm_lu_solver_factory(), h, ne_newton_factory(a, pm_lu_solver_factory(), 20, 1, 0, 1),
        nullptr, a, true);
    ASSERT_NE(sp, nullptr);
    double xs[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.0};
    NeDaeArgs args = *sp->residual->input_block(sp->residual);
    args.vars.data = xs;
    args.inputs.data = u;
    args.time.data = t;
    NeLocalStep* step = ne_backward_euler_step_create(sp, a);
    ASSERT_NE(step, nullptr);
    // Backward Euler carries no state between steps, so there is nothing to take or restore.
    EXPECT_EQ(step->history, 0);
    EXPECT_EQ(step->state_size(step), 0u);
    // None of the history operations touches anything.
    double junk[1] = {7.0};
    PmRealVector v{1, junk};
    step->start_from_derivative(step, &args);
    step->reset(step);
    step->restore(step, &v);
    step->take(step, &v);
    EXPECT_EQ(junk[0], 7.0);

    ASSERT_EQ(step->stepper->solve(step->stepper, &args), 0);
    // With h = 0.2 and u = 4: x0 = (1 + 0.8) / 1.2 = 1.5, and the algebraic equation gives x1 = 3.
    const double x1 = (1.0 + h * 4.0) / (1.0 + h);
    EXPECT_NEAR(xs[0], x1, 1e-13);
    EXPECT_NEAR(xs[1], 2.0 * x1, 1e-12);
    // The same step from the same arguments gives the same result, bit for bit.
    const double first[2] = {xs[0], xs[1]};
    // The variables are reset to the starting point, so both solves begin from identical
    // arguments.
    xs[0] = 1.0, xs[1] = 2.0;
    ASSERT_EQ(step->stepper->solve(step->stepper, &args), 0);
    EXPECT_EQ(xs[0], first[0]);
    EXPECT_EQ(xs[1], first[1]);
    step->destroy(step);
    ne_system_release(s, a);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(LocalStepProblem, FreesEverythingWhenAPieceCannotBeBuilt) {
    const TwoVarModel m = linear_model();
    bool built = false;
    // fail_at is an offset from the allocations already made, so successive rounds make the 1st,
    // 2nd, 3rd, and so on, allocation of construction fail. The loop stops at the first round
    // where everything is built; 400 only caps the search.
    for (long fail_at = 0; fail_at < 400 && !built; ++fail_at) {
        TwoVarNetwork net(m);
        const long before = net.alloc.live();
        net.alloc.fail_at = net.alloc.allocs + fail_at;
        // The nonlinear parameter evaluator and the alternative factory ask for the most pieces,
        // so the most failure points are covered.
        NeLocalStepProblem* sp = net.problem(0.1, false, true);
        NeLocalStep* step = sp ? ne_backward_euler_step_create(sp, net.alloc.get()) : nullptr;
        // Failure injection is turned off before the step is destroyed and before the network's
        // destructor releases the system.
        net.alloc.fail_at = -1;
        if (step) {
            step->destroy(step);
            built = true;
        }
        // This holds for both outcomes: after a refused construction and after a built step has
        // been destroyed.
        EXPECT_EQ(net.alloc.live(), before) << fail_at;
    }
    EXPECT_TRUE(built);
}

}  // namespace
