/*
 * Tests the trapezoidal step object on the toy DAE x0' = -x0 + u, 0 = x1 - 2 x0, with its step
 * problem assembled by hand in a fixture. Its history, read through take, is three numbers: the
 * derivatives of the two variables and a counter. Starting from the derivative, or a fresh object,
 * sets the counter to 2, which means the full trapezoidal rule. After a reset the counter is 0,
 * and each step taken below 2 is a backward Euler step that raises it by one. Once it reaches 2,
 * the stored derivative is the backward difference of the last two points.
 */
#include "runtime/transforms/local/ne_trapezoidal_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/solvers/nonlinear/ne_newton.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

using msp_test::CountingAllocator;

// A tolerance of 1e-13 on every equation lets Newton converge close enough for 1e-13 comparisons
// with the closed forms.
int32_t tight_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* g = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < g->count; ++i) g->data[i] = 1e-13;
    return 0;
}

// The toy network x0' = -x0 + u, 0 = x1 - 2 x0 advanced with step h from x0 = 1, u = 4.
struct TrapFixture {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    NeLocalStep* step = nullptr;
    double h;
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.0};
    NeDaeArgs args{};

    explicit TrapFixture(double step_size) : h(step_size) {
        s->method[NE_M90_EQUATION_TOLERANCES] = tight_tolerances;
        PmAllocator* a = alloc.get();
        // The aggregate lists the pieces in the order of NeLocalStepProblem's fields. The step
        // object takes the problem, and on refusal frees it, as the last test checks.
        auto* sp = pm_alloc<NeLocalStepProblem>(a, 1);
        *sp = {ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, a),
               ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, a),
               ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a),
               ne_pattern_evaluator_create(s, NE_M90_EQUATION_TOLERANCES, a),
               ne_direction_solver_create_block(s, pm_lu_solver_factory(), a),
               ne_pattern_evaluator_create_checked(s, NE_M64_INT_ARGS, a),
               pm_adapter_factory_new(ne_newton_factory(a, pm_lu_solver_factory(), 20, 1, 0, 1), a),
               nullptr,
               h};
        // The block's sizes come from the residual evaluator, and its data pointers are then aimed
        // at the fixture's storage, so each solve writes x in place.
        args = *sp->residual->input_block(sp->residual);
        args.vars.data = x;
        args.inputs.data = u;
        args.time.data = t;
        step = ne_trapezoidal_step_create(sp, a);
    }
    ~TrapFixture() {
        // The step is null when creation was refused.
        if (step) step->destroy(step);
        ne_system_release(s, alloc.get());
    }
    // As a void helper, a failed ASSERT here only returns from advance; the calling test keeps
    // running.
    void advance() { ASSERT_EQ(step->stepper->solve(step->stepper, &args), 0); }
    std::vector<double> taken() {
        std::vector<double> v(step->state_size(step));
        PmRealVector out{v.size(), v.data()};
        step->take(step, &out);
        return v;
    }
};

TEST(TrapezoidalStep, OneStepIsTheTrapezoidalRuleOnTheLinearOde) {
    for (double h : {0.1, 0.5, 2.0}) {
        SCOPED_TRACE(h);
        TrapFixture f(h);
        ASSERT_NE(f.step, nullptr);
        // A history of 1 marks an object that carries state, unlike backward Euler's 0.
        EXPECT_EQ(f.step->history, 1);
        f.step->start_from_derivative(f.step, &f.args);
        // After the start, the derivative is -1 + 4 = 3 for x0 and 0 for the algebraic x1, and the
        // counter is 2.
        EXPECT_EQ(f.taken(), (std::vector<double>{3.0, 0.0, 2.0}));  // v = (-x0 + u, 0)
        double x0 = 1.0;
        for (int k = 0; k < 3; ++k) {
            f.advance();
            // x' = -x + u: x1 = ((1 - h/2) x0 + h u) / (1 + h/2).
            x0 = ((1.0 - h / 2.0) * x0 + h * 4.0) / (1.0 + h / 2.0);
            EXPECT_NEAR(f.x[0], x0, 1e-13);
            EXPECT_NEAR(f.x[1], 2.0 * x0, 1e-12);
            // The trapezoidal derivative is the ODE's derivative at the new point.
            EXPECT_NEAR(f.taken()[0], -x0 + 4.0, 1e-11);
        }
    }
}

// With h = 0.25 the trace is x1 = 2 / 1.25 = 1.6 and x2 = 2.6 / 1.25 = 2.08, giving a backward
// difference of 1.92 that seeds the third, trapezoidal, step. After that step the counter stays at
// 2.
TEST(TrapezoidalStep, TwoOneStepRuleStepsFollowAReset) {
    const double h = 0.25;
    TrapFixture f(h);
    f.step->start_from_derivative(f.step, &f.args);
    f.step->reset(f.step);
    EXPECT_EQ(f.taken().back(), 0.0);
    f.advance();
    const double x1 = (1.0 + h * 4.0) / (1.0 + h);  // backward Euler
    EXPECT_NEAR(f.x[0], x1, 1e-13);
    EXPECT_EQ(f.taken().back(), 1.0);
    f.advance();
    const double x2 = (x1 + h * 4.0) / (1.0 + h);
    EXPECT_NEAR(f.x[0], x2, 1e-13);
    EXPECT_EQ(f.taken().back(), 2.0);
    EXPECT_NEAR(f.taken()[0], (x2 - x1) / h, 1e-11);  // the backward difference
    f.advance();
    const double v = (x2 - x1) / h;
    EXPECT_NEAR(f.x[0], (x2 + h / 2.0 * v + h / 2.0 * 4.0) / (1.0 + h / 2.0), 1e-13);
    EXPECT_EQ(f.taken().back(), 2.0);
}

TEST(TrapezoidalStep, AStepAllocatesNothing) {
    TrapFixture f(0.1);
    f.step->start_from_derivative(f.step, &f.args);
    // Both the fixture's allocator and the default allocator are watched, so any allocation during
    // a step is caught.
    const long before = f.alloc.allocs;
    {
        msp_test::DefaultAllocCounter d;
        f.advance();
        f.advance();
        EXPECT_EQ(d.allocations(), 0);
    }
    EXPECT_EQ(f.alloc.allocs, before);
}

TEST(TrapezoidalStep, TakeAndRestoreCarryTheHistory) {
    TrapFixture f(0.1);
    EXPECT_EQ(f.step->state_size(f.step), 3u);
    std::vector<double> fresh = f.taken();
    // A fresh object holds a zero derivative and the full-rule counter.
    EXPECT_EQ(fresh, (std::vector<double>{0.0, 0.0, 2.0}));
    PmRealVector in{fresh.size(), fresh.data()};
    f.step->restore(f.step, &in);
    EXPECT_EQ(f.taken(), fresh);

    std::vector<double> saved{1.5, -2.0, 1.0};
    PmRealVector s{3, saved.data()};
    f.step->restore(f.step, &s);
    EXPECT_EQ(f.taken(), saved);
    // Start from the derivative right after a reset is the full rule again.
    f.step->reset(f.step);
    f.step->start_from_derivative(f.step, &f.args);
    EXPECT_EQ(f.taken().back(), 2.0);
    // A damaged counter is read as the full rule, not converted blindly.
    std::vector<double> bad{0.0, 0.0, -7.5};
    PmRealVector b{3, bad.data()};
    f.step->restore(f.step, &b);
    EXPECT_EQ(f.taken().back(), 2.0);
}

TEST(TrapezoidalStep, RefusesANonPositiveStepAndFreesTheProblem) {
    // A zero step size is refused, and create returns null.
    TrapFixture f(0.0);
    EXPECT_EQ(f.step, nullptr);
    // The evaluators and the factory went with the refused problem: only the system is left.
    ne_system_release(f.s, f.alloc.get());
    EXPECT_EQ(f.alloc.live(), 0);
    // A fresh system is made because the first was released above and the fixture's destructor
    // releases one.
    f.s = msp_test::toy_system_create(f.alloc.get(), &f.destroyed);
}

}  // namespace
