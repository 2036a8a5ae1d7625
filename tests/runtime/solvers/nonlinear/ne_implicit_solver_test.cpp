/*
 * Checks how the constant-mass rate solver and the triple evaluator turn the toy network's
 * Jacobians into state derivatives. RateToy builds a counting allocator, the toy system and its
 * mass evaluator. It then points a copy of the evaluator's argument block at its own arrays, so a
 * test changes x, u, u' or t in place and the next update or solve reads the new values. Tests
 * replace system methods and entry counts before calling make. The builder returns NULL when the
 * system does not qualify, and a built solver can still fail a solve with a nonzero code.
 */
#include "runtime/solvers/nonlinear/ne_implicit_solver.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/evaluators/ne_triple_evaluator.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// Marks no equation in the boolean result. Installed as the NE_M66 method, it reports no equation
// with a changing dF/dx, so the builder accepts the system unless a test installs toy_flags.
int32_t no_flags(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
    return 0;
}
// Writes zero into the first mass value, which leaves the mass block singular for the failure case
// below.
int32_t zero_mass(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 0.0;
    return 0;
}

// The toy network x0' = -x0 + u, 0 = x1 - 2 x0; dF/du = [1; 0], no dF/dt.
struct RateToy {
    // Declared first because members initialise in declaration order: the allocator must exist
    // before the system and evaluator are created from it.
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    NeMethodEvaluator* mass =
        ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, alloc.get());
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, ud[1] = {7.0}, t[1] = {0.0};
    NeDaeArgs args{};
    RateToy() {
        s->f2_mass_constant = 1;
        s->method[NE_M66_NONCONST_DFDX] = no_flags;
        // Copies the evaluator's argument block, then points its vectors at this fixture's arrays,
        // so assigning x, u, ud or t changes what the next update or solve reads. The counts stay
        // as the evaluator set them.
        args = *pm_expr_args(mass);
        args.vars.data = x;
        args.inputs.data = u;
        args.input_derivs.data = ud;
        args.time.data = t;
    }
    // Frees the evaluator before releasing the system it was built on.
    ~RateToy() {
        pm_expr_destroy(mass);
        ne_system_release(s, alloc.get());
    }
    NeImplicitSolver* make() {
        // Builds over the mass pattern with LU factorisation and returns NULL when the system is
        // refused, so callers check the pointer before solving.
        return ne_implicit_solver_create(s, mass->pattern, pm_lu_solver_factory(), 0, alloc.get());
    }
};

TEST(TripleEvaluator, CombinesTheColumnTheInputTermAndTheLeadingBlock) {
    RateToy f;
    NeTripleEvaluator* t = ne_triple_evaluator_create(
        f.s, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN, NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN,
        NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, f.alloc.get());
    ASSERT_NE(t, nullptr);
    // The evaluator holds no values until its first update.
    EXPECT_EQ(t->valid, 0);
    ne_triple_evaluator_update(t, &f.args);
    EXPECT_EQ(t->valid, 1);
    double y[1] = {3.0}, o[2];
    PmRealVector Y{1, y}, out{2, o}, Ud{1, f.ud};
    // [J_u u' + J_d y] with dF/du = [1; 0], J_d = [-1; -2].
    ne_triple_evaluator_combine(t, &out, &Y, &Ud);
    // Worked: o0 = 1*7 + (-1)*3 = 4 and o1 = 0*7 + (-2)*3 = -6.
    EXPECT_EQ(o[0], 7.0 - 3.0);
    EXPECT_EQ(o[1], -6.0);
    // A null input-derivative vector leaves out J_u u', so only J_d y remains and o0 becomes -3.
    ne_triple_evaluator_combine(t, &out, &Y, nullptr);
    EXPECT_EQ(o[0], -3.0);
    EXPECT_EQ(o[1], -6.0);
    // The trailing part: column 1 of dF/dx at its place, the single entry dF1/dx1 = 1.
    const PmSparsityPattern* tp = ne_triple_evaluator_pattern(t);
    EXPECT_EQ(tp->n, 2u);
    EXPECT_EQ(pm_pattern_nnz(tp), 1u);
    // jc[1] = 0 means column 0 holds no entry, so the single entry lies in column 1.
    EXPECT_EQ(tp->jc[1], 0);
    EXPECT_EQ(ne_triple_evaluator_view(t)->count, 1u);
    EXPECT_EQ(ne_triple_evaluator_view(t)->data[0], 1.0);
    ne_triple_evaluator_free(t, f.alloc.get());
}

// Differentiating 0 = x1 - 2 x0: the rates are (-x0 + u, 2 (-x0 + u)) = (3, 6).
TEST(RateSolver, RatesOfAConstantMassLinearDae) {
    RateToy f;
    NeImplicitSolver* r = f.make();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(ne_implicit_solver_args(r), nullptr);
    double o[2];
    PmRealVector out{2, o};
    EXPECT_EQ(r->solve(&f.args, &out, r->state), 0);
    EXPECT_EQ(o[0], 3.0);
    EXPECT_EQ(o[1], 6.0);
    // The solver evaluates at the changed point: -(-2) + 4 = 6, and twice that is 12.
    f.x[0] = -2.0;
    EXPECT_EQ(r->solve(&f.args, &out, r->state), 0);
    EXPECT_EQ(o[0], 6.0);
    EXPECT_EQ(o[1], 12.0);
    r->destroy(r);
}

// The toy's algebraic equation moved to 0 = x1 - 2 x0 - t u: dF/du = [1; -t] and
// dF/dt = [0; -u] change with every point, while dF/dx stays constant.
int32_t moving_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    double* f = static_cast<PmRealVector*>(r)->data;
    const double *x = a->vars.data, u = a->inputs.data[0], t = a->time.data[0];
    f[0] = -x[0] + u;
    f[1] = x[1] - 2.0 * x[0] - t * u;
    return 0;
}
int32_t both_rows(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // One column with entries in rows 0 and 1; jc gives the column starts and ir the row indices.
    p->jc[0] = 0, p->jc[1] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}
int32_t second_row(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // One column whose single entry is in row 1, the only equation that contains t.
    p->jc[0] = 0, p->jc[1] = 1;
    p->ir[0] = 1;
    return 0;
}
int32_t moving_dfdu(NeSystem*, const NeDaeArgs* a, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 1.0, v[1] = -a->time.data[0];
    return 0;
}
int32_t moving_dfdt(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = -a->inputs.data[0];
    return 0;
}

// x1' = 2 x0' + u + t u' with x0' = -x0 + u: the input and time terms are taken at the
// point of each solve, not where the solver was built.
TEST(RateSolver, InputAndTimeTermsAreTakenAtEachPoint) {
    RateToy f;
    // Entry counts that match the two-entry dF/du pattern and the one-entry dF/dt pattern
    // installed below.
    f.s->w27_dfdu_nnz = 2;
    f.s->w29_dfdt_nnz = 1;
    f.s->method[NE_M12_RESIDUAL] = moving_residual;
    f.s->method[NE_M22_DFDU_PATTERN] = both_rows;
    f.s->method[NE_M23_DFDU_VALUES] = moving_dfdu;
    f.s->method[NE_M25_DFDT_PATTERN] = second_row;
    f.s->method[NE_M26_DFDT_VALUES] = moving_dfdt;
    NeImplicitSolver* r = f.make();
    ASSERT_NE(r, nullptr);
    double o[2];
    PmRealVector out{2, o};
    // Worked first case: x0' = -1 + 4 = 3 and x1' = 2*3 + 4 + 0.5*7 = 13.5. The last case, with t
    // = 0, drops the t u' term.
    const double cases[][4] = {// x0, t, x0', x1'
                               {1.0, 0.5, 3.0, 6.0 + 4.0 + 3.5},
                               {-2.0, 2.0, 6.0, 12.0 + 4.0 + 14.0},
                               {1.0, 0.0, 3.0, 6.0 + 4.0}};
    for (const auto& c : cases) {
        f.x[0] = c[0];
        f.t[0] = c[1];
        EXPECT_EQ(r->solve(&f.args, &out, r->state), 0);
        EXPECT_EQ(o[0], c[2]) << "t " << c[1];
        EXPECT_EQ(o[1], c[3]) << "t " << c[1];
    }
    r->destroy(r);
}

TEST(RateSolver, DeclinesOrFailsEverySolve) {
    {
        RateToy f;
        f.s->method[NE_M66_NONCONST_DFDX] =
            msp_test::toy_flags<NE_M66_NONCONST_DFDX>;  // one equation flagged
        // A flagged equation makes the builder refuse with NULL.
        EXPECT_EQ(f.make(), nullptr);
    }
    {
        RateToy f;
        // Without constant mass the builder refuses as well.
        f.s->f2_mass_constant = 0;
        EXPECT_EQ(f.make(), nullptr);
    }
    RateToy f;
    f.s->method[NE_M1_MASS_VALUES] =
        zero_mass;  // singular mass block: built, but no solve succeeds
    NeImplicitSolver* r = f.make();
    ASSERT_NE(r, nullptr);
    double o[2];
    PmRealVector out{2, o};
    // On the singular block every solve returns 1, but the solver is still destroyed in the usual
    // way.
    EXPECT_EQ(r->solve(&f.args, &out, r->state), 1);
    r->destroy(r);
}

TEST(RateSolver, FailedAllocationsLeaveNothing) {
    RateToy f;
    // Set by fails_cleanly and printed when the check fails.
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_implicit_solver_create(f.s, f.mass->pattern, pm_lu_solver_factory(), 0, a);
        },
        [](NeImplicitSolver* r, PmAllocator*) { r->destroy(r); }, &where))
        << where;
}

}  // namespace
