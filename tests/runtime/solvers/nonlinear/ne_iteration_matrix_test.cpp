/*
 * Checks the iteration matrix and the direction solvers that yield state derivatives on the toy
 * network, and the block system solver's correction of algebraic variables. Toy builds mass and
 * dF/dx evaluators and points a copy of the mass evaluator's arguments at its own x, u and t, so a
 * test moves the point by assigning to x. dense expands an expression's column-compressed values
 * into a row-major matrix so whole matrices can be compared. BlockFixture adds the block toy's
 * methods on top of Toy and drives its solver through before_solve and then after_solve; the
 * correction is read only after both.
 */
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "runtime/solvers/nonlinear/ne_direction_solver.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/solvers/nonlinear/block_toy.h"

namespace {

using msp_test::CountingAllocator;

// Reports no flagged equation, so the builders accept the system unless a test installs toy_flags.
int32_t no_flags(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
    return 0;
}

// The toy network x0' = -x0 + u, 0 = x1 - 2 x0 with M = diag(1, 0) and dF/dx = [-1 0; -2 1].
struct Toy {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    NeMethodEvaluator* mass =
        ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, alloc.get());
    NeMethodEvaluator* jac =
        ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, alloc.get());
    // args is aimed at these arrays, so changing x moves the point of the next solve.
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.0};
    NeDaeArgs args{};
    Toy() {
        s->f2_mass_constant = 1;
        s->method[NE_M66_NONCONST_DFDX] = no_flags;
        args = *pm_expr_args(mass);
        args.vars.data = x;
        args.inputs.data = u;
        args.time.data = t;
    }
    ~Toy() {
        pm_expr_destroy(mass);
        pm_expr_destroy(jac);
        ne_system_release(s, alloc.get());
    }
};

// Dense row-major values of an expression evaluated at args.
std::vector<double> dense(PmMatrixExpr* e, const NeDaeArgs* args) {
    // For column c, entries jc[c] up to jc[c+1]-1 hold rows ir[k], and each lands at d[row*n + c].
    // d starts zeroed, so places outside the pattern read as 0.
    const PmSparsityPattern* p = e->pattern;
    std::vector<double> v(pm_pattern_nnz(p)), d(p->m * p->n, 0.0);
    PmRealVector out{v.size(), v.data()};
    pm_expr_evaluate(e, args, &out);
    for (size_t c = 0; c < p->n; ++c)
        for (int32_t k = p->jc[c]; k < p->jc[c + 1]; ++k) d[p->ir[k] * p->n + c] = v[k];
    return d;
}

TEST(IterationMatrix, MassRowsWithTheAlgebraicRowsOfTheJacobian) {
    Toy t;
    PmMatrixExpr* A =
        ne_iteration_matrix_matfun_create(t.s, t.mass->pattern, t.jac->pattern, t.alloc.get());
    ASSERT_NE(A, nullptr);
    // Row 0 is the mass row (1, 0). Row 1, whose mass is zero, is taken from row 1 of dF/dx, (-2,
    // 1).
    EXPECT_EQ(dense(A, &t.args), (std::vector<double>{1.0, 0.0, -2.0, 1.0}));
    pm_expr_destroy(A);
}

// Differentiating 0 = x1 - 2 x0 gives x1' = 2 x0' = 2 (-x0 + u): (3, 6) at x0 = 1, u = 4.
TEST(LinearSystemSolver, RatesMatchTheDifferentiatedAlgebraicEquation) {
    Toy t;
    // With x0 = 1 and u = 4: x0' = -1 + 4 = 3 and x1' = 2*3 = 6.
    NeDirectionSolver* r = ne_linear_system_solver_create(t.s, t.mass->pattern, t.jac->pattern,
                                                          pm_lu_solver_factory(), 1, t.alloc.get());
    ASSERT_NE(r, nullptr);
    double out[2];
    PmRealVector o{2, out};
    EXPECT_EQ(r->solve(&t.args, &o, r->state), 0);
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], 6.0);
    r->destroy(r);

    NeDirectionSolver* d = ne_direction_solver_create(t.s, t.mass->pattern, t.jac->pattern,
                                                      pm_lu_solver_factory(), 1, t.alloc.get());
    ASSERT_NE(d, nullptr);
    t.x[0] = 2.0;  // refactored per solve: (2, 4)
    // Worked: -2 + 4 = 2, then 2*2 = 4.
    EXPECT_EQ(d->solve(&t.args, &o, d->state), 0);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], 4.0);
    d->destroy(d);

    NeDirectionSolver* b =
        ne_direction_solver_create_block(t.s, pm_lu_solver_factory(), t.alloc.get());
    ASSERT_NE(b, nullptr);
    // Preset to 7 to show that the block solver writes the algebraic entry, setting it to 0.
    out[1] = 7.0;
    EXPECT_EQ(b->solve(&t.args, &o, b->state), 0);
    EXPECT_EQ(out[0], 2.0);  // M_dd^-1 F_d
    EXPECT_EQ(out[1], 0.0);
    b->destroy(b);
}

TEST(LinearSystemSolver, DeclinesWithoutConstantMassOrWithAFlaggedAlgebraicEquation) {
    Toy t;
    t.s->method[NE_M66_NONCONST_DFDX] =
        msp_test::toy_flags<NE_M66_NONCONST_DFDX>;  // flags entry 1, the algebraic equation
    EXPECT_EQ(ne_linear_system_solver_create(t.s, t.mass->pattern, t.jac->pattern,
                                             pm_lu_solver_factory(), 1, t.alloc.get()),
              nullptr);
    // Restores the flags so the next refusal comes from the non-constant mass alone.
    t.s->method[NE_M66_NONCONST_DFDX] = no_flags;
    t.s->f2_mass_constant = 0;
    EXPECT_EQ(ne_linear_system_solver_create(t.s, t.mass->pattern, t.jac->pattern,
                                             pm_lu_solver_factory(), 1, t.alloc.get()),
              nullptr);
}

// Every builder of a direction solver either finishes or returns NULL with nothing left over,
// whichever allocation fails; the built ones free all they took.
TEST(DirectionSolvers, BuildersFailCleanly) {
    Toy t;
    using Make = NeDirectionSolver* (*)(Toy&, PmAllocator*);
    const Make makes[] = {
        [](Toy& f, PmAllocator* a) {
            return ne_linear_system_solver_create(f.s, f.mass->pattern, f.jac->pattern,
                                                  pm_lu_solver_factory(), 1, a);
        },
        [](Toy& f, PmAllocator* a) {
            return ne_direction_solver_create(f.s, f.mass->pattern, f.jac->pattern,
                                              pm_lu_solver_factory(), 0, a);
        },
        [](Toy& f, PmAllocator* a) {
            return ne_direction_solver_create_block(f.s, pm_lu_solver_factory(), a);
        },
    };
    for (size_t i = 0; i < std::size(makes); ++i) {
        // Each builder gets its own sweep. where names the allocation at fault when the check
        // fails.
        long where = -1;
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* a) { return makes[i](t, a); },
            [](NeDirectionSolver* d, PmAllocator*) { d->destroy(d); }, &where))
            << "builder " << i << " at allocation " << where;
        // Requires the reported allocation index to exceed 3 for every builder.
        EXPECT_GT(where, 3) << "builder " << i;
    }
}

// The block toy: B = [G_:0 M00^-1 J01 ; .] and after a move D the correction is
// c1 = M00 D0 / J01 (consistent, so every least-squares solver agrees).
struct BlockFixture : Toy {
    // Set in the constructor body, which runs after Toy's constructor, so the block toy's methods
    // are installed on a system Toy has already configured.
    NeBlockSystemSolver* b = nullptr;
    BlockFixture() {
        msp_test::block_toy_install(s);
        // The three evaluators are created inline and handed to the solver; the fixture's
        // destructor destroys only b.
        b = ne_block_system_solver_create(
            2, 1,
            ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, alloc.get()),
            ne_method_evaluator_create(s, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, alloc.get()),
            ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, alloc.get()),
            alloc.get());
    }
    ~BlockFixture() {
        if (b) b->destroy(b);
    }
    // Records the point before a solve, moves x0, and lets after_solve compute the correction. It
    // returns the first two correction entries.
    std::vector<double> move(double x0_before, double x0_after) {
        x[0] = x0_before;
        b->before_solve(b, &args);
        x[0] = x0_after;
        b->after_solve(b, &args);
        return {b->correction->data, b->correction->data + 2};
    }
};

TEST(BlockSystemSolver, CorrectionOfTheAlgebraicVariables) {
    // Worked: D0 = 0.5 gives c1 = 2*0.5/4 = 0.25, and the second case gives 2*(-1)/(-8) = 0.25 as
    // well.
    struct Case {
        double j01, before, after;
        std::vector<double> c;
    } cases[] = {
        {4.0, 1.0, 1.5, {0.0, 2.0 * 0.5 / 4.0}},
        {-8.0, 3.0, 2.0, {0.0, 2.0 * -1.0 / -8.0}},
        {4.0, 1.0, 1.0, {0.0, 0.0}},         // nothing moved
        {4.0, 1.0, 1.0 + 5e-7, {0.0, 0.0}},  // below 1e-6 of the scale 1
        {4e7, 1.0, 1.5, {0.0, 0.0}},         // c1 = 2.5e-8 is dropped
    };
    for (const Case& c : cases) {
        // The shared global is set before each fixture is built and restored to 4 after the loop,
        // so later tests see the default.
        msp_test::block_toy_j01 = c.j01;
        BlockFixture f;
        ASSERT_NE(f.b, nullptr);
        EXPECT_EQ(f.move(c.before, c.after), c.c) << c.j01 << " " << c.after;
    }
    msp_test::block_toy_j01 = 4.0;
}

TEST(BlockSystemSolver, ScaleOnlyGrowsSoLaterSmallMovesAreDropped) {
    BlockFixture f;
    // The unmoved value 1000 gives no correction but still raises the scale to 1000.
    EXPECT_EQ(f.move(1000.0, 1000.0), (std::vector<double>{0.0, 0.0}));
    // 1e-4 is above 1e-6 absolute but below 1e-6 of the magnitude 1000 seen before.
    EXPECT_EQ(f.move(1.0, 1.0001), (std::vector<double>{0.0, 0.0}));
}

}  // namespace
