/*
 * Checks the wrapper that reruns an inner solver while discrete modes switch. CountingInner stands
 * in for the inner solver: it moves x0 by 0.5 per pass and counts its passes and destroys.
 * ModeFixture installs mode methods that ask for mode 5 until it is reached and sets the system
 * flag and solver config; build then wraps the inner solver. The builder hands back the inner
 * solver itself when iteration is not wanted, and destroying the wrapper also destroys the inner
 * solver.
 */
#include "runtime/solvers/nonlinear/ne_mode_iteration.h"

#include <gtest/gtest.h>

#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/solvers/nonlinear/block_toy.h"

namespace {

using msp_test::CountingAllocator;

// An inner solver that moves x0 by 0.5 per pass and counts its passes.
struct CountingInner {
    // state is this, so a CountingInner must stay where it was built while the wrapper calls back
    // through these pointers.
    NeModeSolver base{this, &solve, &statistics, &destroy};
    int passes = 0;
    int fail_code = 0;
    int destroyed = 0;
    static int solve(NeModeSolver* self, NeDaeArgs* args, const PmBoolVector*,
                     const PmBoolVector*) {
        auto* c = static_cast<CountingInner*>(self->state);
        ++c->passes;
        args->vars.data[0] += 0.5;
        // The wrapper passes a nonzero code through and ends the iteration, as
        // InnerFailureEndsTheIteration shows.
        return c->fail_code;
    }
    // Only rows[0] carries a row; the wrapper reports it unchanged.
    static void statistics(PmMethodStatistics* out, NeModeSolver*) { *out = {{4, -1, -1, -1, -1}}; }
    static void destroy(NeModeSolver* self) {
        ++static_cast<CountingInner*>(self->state)->destroyed;
    }
};

// The one mode switches to 5 until it is 5.
int32_t mode_changed(NeSystem*, const NeDaeArgs* a, void* r) {
    // Flags the single mode as changed whenever it is not yet 5.
    static_cast<PmBoolVector*>(r)->data[0] = a->modes.data[0] != 5;
    return 0;
}
int32_t new_mode(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = 5;
    return 0;
}

struct ModeFixture {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    CountingInner inner;
    NeSolverConfig config{};
    double x[2] = {1.0, 2.0}, w[1] = {0.25};
    int32_t m[1] = {3};
    NeDaeArgs args{};
    NeModeSolver* solver = nullptr;
    explicit ModeFixture(bool moving) {
        // With this flag cleared, the builder returns the inner solver itself.
        s->f5_input_derivatives = 1;  // flag byte 5
        if (moving) {
            msp_test::block_toy_install(s);  // a move of x0 gives a nonzero correction
        }
        s->method[NE_M96_MODE_MASK_B] = mode_changed;
        s->method[NE_M102_MODE_VALUES_B] = new_mode;
        args.vars = {2, x};
        args.real_discrete = {1, w};
        args.modes = {1, m};
    }
    // Called after a test has set the config and methods.
    void build() { solver = ne_mode_iteration_solver_create(&inner.base, s, &config, alloc.get()); }
    ~ModeFixture() {
        if (solver) solver->destroy(solver);
        ne_system_release(s, alloc.get());
    }
    int solve() { return solver->solve(solver, &args, nullptr, nullptr); }
};

TEST(ModeIteration, FixedIterationRunsModeRoundsPlusOnePasses) {
    ModeFixture f(false);
    f.config.fixed_iteration = 1;
    f.config.mode_iteration_override = 1;
    f.config.mode_rounds = 2;
    f.build();
    ASSERT_NE(f.solver, &f.inner.base);
    EXPECT_EQ(f.solve(), 0);
    // With fixed_iteration and the override, mode_rounds = 2 gives 2 + 1 = 3 passes.
    EXPECT_EQ(f.inner.passes, 3);
    EXPECT_EQ(f.x[0], 1.5);  // every pass starts from the saved states
    EXPECT_EQ(f.m[0], 5);
}

TEST(ModeIteration, StopsAfterTheFirstPassWithoutCorrection) {
    ModeFixture f(false);
    f.build();
    EXPECT_EQ(f.solve(), 0);
    EXPECT_EQ(f.inner.passes, 1);
    EXPECT_EQ(f.m[0], 3);  // the mode methods are not reached
}

TEST(ModeIteration, RepeatsWhileAModeSwitchesAndFixesIt) {
    ModeFixture f(true);
    f.build();
    EXPECT_EQ(f.solve(), 0);
    EXPECT_EQ(f.inner.passes, 2);  // the mode switched once, then nothing new
    EXPECT_EQ(f.m[0], 5);
    EXPECT_EQ(f.x[0], 1.5);
    PmMethodStatistics st;
    f.solver->statistics(&st, f.solver);
    // The wrapper reports the inner solver's statistics row.
    EXPECT_EQ(st.rows[0], 4);
}

// A chattering mode: every pass asks for it back where it was. It is fixed at its first switch,
// so the iteration ends after the second pass instead of cycling.
int32_t always_changed(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmBoolVector*>(r)->data[0] = 1;
    return 0;
}
int32_t toggled_mode(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = a->modes.data[0] == 3 ? 4 : 3;
    return 0;
}

TEST(ModeIteration, ChatteringModeIsFixedAtItsFirstSwitch) {
    ModeFixture f(true);
    f.s->method[NE_M96_MODE_MASK_B] = always_changed;
    f.s->method[NE_M102_MODE_VALUES_B] = toggled_mode;
    f.build();
    EXPECT_EQ(f.solve(), 0);
    EXPECT_EQ(f.inner.passes, 2);
    // Pass one switches the mode from 3 to 4 and holds it there. Pass two still flags a change,
    // but the held mode is not toggled back, so it stays 4.
    EXPECT_EQ(f.m[0], 4);
}

TEST(ModeIteration, InnerFailureEndsTheIteration) {
    ModeFixture f(true);
    f.inner.fail_code = 3;
    f.build();
    EXPECT_EQ(f.solve(), 3);
    // Code 3 is returned after one pass, with no mode round.
    EXPECT_EQ(f.inner.passes, 1);
}

TEST(ModeIteration, InnerSolverItselfWhenNotWanted) {
    {
        ModeFixture f(false);
        f.s->f5_input_derivatives = 0;
        f.build();
        EXPECT_EQ(f.solver, &f.inner.base);
        // Cleared so the fixture destructor does not destroy the inner solver through the returned
        // pointer.
        f.solver = nullptr;
    }
    ModeFixture f(false);
    f.config.fixed_iteration = 1;  // without the override
    f.build();
    EXPECT_EQ(f.solver, &f.inner.base);
    f.solver = nullptr;
}

TEST(ModeIteration, DestroyTakesTheInnerSolverAndLeavesNothing) {
    ModeFixture f(true);
    f.build();
    f.solver->destroy(f.solver);
    f.solver = nullptr;
    EXPECT_EQ(f.inner.destroyed, 1);
    // Released here to check that nothing stays live. A fresh system is created afterwards so the
    // fixture destructor has one to release.
    ne_system_release(f.s, f.alloc.get());
    EXPECT_EQ(f.alloc.live(), 0);
    f.s = msp_test::toy_system_create(f.alloc.get(), &f.destroyed);
}

}  // namespace
