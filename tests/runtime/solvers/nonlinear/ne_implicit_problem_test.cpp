/*
 * Tests implicit problems built from the toy network's evaluators, in two forms: a contiguous
 * range of its variables, or a split form where derivatives stand in for the differential
 * variables. The tests check each problem's pattern, Jacobian values, statistic row translation
 * and a Newton step solved in place. RangeFixture and SplitFixture own the system and evaluators
 * that each problem borrows. ToyBlock supplies the argument block a step overwrites. A short check
 * of the record helpers closes the file.
 */
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"

#include <gtest/gtest.h>

#include "runtime/solvers/nonlinear/ne_newton.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// The toy network: F = (-x0 + u, x1 - 2 x0), dF/dx = [-1 0; -2 1].
struct RangeFixture {
    // Every object below comes from this allocator. Members are initialised in declaration order,
    // so s exists before any evaluator reads it.
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    NePatternEvaluator* F = ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, alloc.get());
    NePatternEvaluator* J = ne_pattern_evaluator_create(s, NE_M18_DFDX_VALUES, alloc.get());
    NePatternEvaluator* g = ne_pattern_evaluator_create(s, NE_M90_EQUATION_TOLERANCES, alloc.get());
    NePatternEvaluator* u = ne_pattern_evaluator_create_checked(s, NE_M64_INT_ARGS, alloc.get());
    NeMethodEvaluator* jac =
        ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, alloc.get());
    // The evaluators and the Jacobian expression are released before the system they were created
    // from.
    ~RangeFixture() {
        for (NePatternEvaluator* e : {F, J, g, u}) e->destroy(e);
        pm_expr_destroy(jac);
        ne_system_release(s, alloc.get());
    }
    // The problem covers variables [a, 2) of the toy's two; the other arguments are passed through
    // unchanged.
    NeImplicitProblem* make(size_t a) {
        return ne_implicit_problem_create(F, J, g, u, jac->pattern, a, 2, 0, alloc.get());
    }
};

struct ToyBlock {
    // Input u = 4 and time 0 for every block; x is the state a Newton step overwrites.
    double x[2], in[1] = {4.0}, t[1] = {0.0};
    NeDaeArgs args;
    // Copies the zero block, then repoints its vectors at this object's arrays, so args is only
    // usable while the ToyBlock lives.
    explicit ToyBlock(const NeDaeArgs* zero, double x0, double x1) : x{x0, x1} {
        args = *zero;
        args.vars.data = x;
        args.inputs.data = in;
        args.time.data = t;
    }
};

TEST(RangeImplicitProblem, NewtonStepSolvesTheAlgebraicRangeOnly) {
    RangeFixture f;
    NeImplicitProblem* ip = f.make(1);
    ASSERT_NE(ip, nullptr);
    // The range [1, 2) of dF/dx is the single entry dF1/dx1 = 1.
    EXPECT_EQ(ip->problem->pattern->n, 1u);
    EXPECT_EQ(ip->problem->pattern->m, 1u);
    EXPECT_EQ(pm_pattern_nnz(ip->problem->pattern), 1u);
    NeDaeSizes sizes, expect;
    ip->sizes(&sizes, ip);
    EXPECT_TRUE(ne_dae_sizes_equal(&sizes, ne_dae_sizes_of_args(&expect, f.u->input_block(f.u))));

    PmMethodFactory* newton = ne_problem_adapter_factory_create(
        ne_newton_factory(f.alloc.get(), pm_lu_solver_factory(), 10, 4, 0, 0), f.alloc.get());
    NeNewtonStep* step = ne_newton_step_create(newton, ip, -1.0, f.alloc.get());
    ASSERT_NE(step, nullptr);
    // With x0 held at 1.5, row 1 alone gives x1 = 2 * 1.5 = 3.
    ToyBlock b(f.F->input_block(f.F), 1.5, 0.0);
    EXPECT_EQ(step->solve(step, &b.args), 0);
    EXPECT_EQ(b.x[0], 1.5);  // the differential state is outside the range
    EXPECT_EQ(b.x[1], 3.0);

    // Rows reported by the inner problem are shifted by the range start 1: 0 becomes 1 and 2
    // becomes 3, while -1 stays -1.
    PmMethodStatistics raw{{0, -1, 2, -1, -1}}, out;
    ip->translate(&out, ip, &raw);
    EXPECT_EQ(out.rows[0], 1);
    EXPECT_EQ(out.rows[1], -1);
    EXPECT_EQ(out.rows[2], 3);
    step->destroy(step);
    newton->destroy(newton);
    ip->destroy(ip);
}

TEST(RangeImplicitProblem, FullRangeHasTheFullPatternAndSolvesTheWholeSystem) {
    RangeFixture f;
    NeImplicitProblem* ip = f.make(0);
    ASSERT_NE(ip, nullptr);
    EXPECT_TRUE(pm_pattern_equal(ip->problem->pattern, f.jac->pattern));
    // Jacobian values straight through: [-1 -2 1] in entry order.
    double x0[2] = {0.0, 0.0}, jv[3];
    // The parameter vector has count 0.
    int32_t p0[1] = {0};
    PmRealVector x{2, x0}, J{3, jv};
    PmIntVector p{0, p0};
    ip->problem->jacobian(ip->problem, &p, &x, &J);
    EXPECT_EQ(jv[0], -1.0);
    EXPECT_EQ(jv[1], -2.0);
    EXPECT_EQ(jv[2], 1.0);

    PmMethodFactory* newton = ne_problem_adapter_factory_create(
        ne_newton_factory(f.alloc.get(), pm_lu_solver_factory(), 10, 4, 0, 0), f.alloc.get());
    NeNewtonStep* step = ne_newton_step_create(newton, ip, -1.0, f.alloc.get());
    ToyBlock b(f.F->input_block(f.F), 0.0, 0.0);
    EXPECT_EQ(step->solve(step, &b.args), 0);
    EXPECT_EQ(b.x[0], 4.0);  // x0 = u
    EXPECT_EQ(b.x[1], 8.0);  // x1 = 2 u
    step->destroy(step);
    newton->destroy(newton);
    ip->destroy(ip);
}

TEST(RangeImplicitProblem, RefusesARangeOutsideThePatternAndFailsCleanly) {
    RangeFixture f;
    // End 3 lies past the two variables.
    EXPECT_EQ(
        ne_implicit_problem_create(f.F, f.J, f.g, f.u, f.jac->pattern, 1, 3, 0, f.alloc.get()),
        nullptr);
    // Start 2 lies after end 1.
    EXPECT_EQ(
        ne_implicit_problem_create(f.F, f.J, f.g, f.u, f.jac->pattern, 2, 1, 0, f.alloc.get()),
        nullptr);
    // fails_cleanly fills where, and it is printed if the check fails.
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_implicit_problem_create(f.F, f.J, f.g, f.u, f.jac->pattern, 1, 2, 0, a);
        },
        [](NeImplicitProblem* ip, PmAllocator*) { ip->destroy(ip); }, &where))
        << where;
}

// The split form over the toy: w = (x0', x1), residual (-x0 + u - x0', x1 - 2 x0).
struct SplitFixture : RangeFixture {
    // Declared in the derived fixture, so it is built after the base members and s already exists.
    NePatternEvaluator* M = ne_pattern_evaluator_create(s, NE_M1_MASS_VALUES, alloc.get());
    NeMethodEvaluator* mass =
        ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, alloc.get());
    // This runs before ~RangeFixture, so the mass evaluators are released before the system is.
    ~SplitFixture() {
        M->destroy(M);
        pm_expr_destroy(mass);
    }
    // d is the number of leading variables whose derivatives take their place in w.
    NeImplicitProblem* make(size_t d) {
        return ne_implicit_problem_create_split(F, J, M, g, u, jac->pattern, mass->pattern, d, 2, 0,
                                                alloc.get());
    }
};

TEST(SplitImplicitProblem, JacobianMatchesFiniteDifferencesOfTheResidual) {
    SplitFixture f;
    NeImplicitProblem* ip = f.make(1);
    ASSERT_NE(ip, nullptr);
    PmParamProblem* P = ip->problem;
    EXPECT_EQ(pm_pattern_nnz(P->pattern), 2u);
    ToyBlock b(f.F->input_block(f.F), 1.0, 5.0);
    double w0[2];
    PmRealVector w{2, w0};
    // prepare fills w from the block: derivative slots are set to 0 and the algebraic slots take
    // the current state.
    ip->prepare(ip, &b.args, &w);
    EXPECT_EQ(w0[0], 0.0);  // the derivative part starts at 0
    EXPECT_EQ(w0[1], 5.0);
    int32_t pd[1] = {0};
    PmIntVector p{0, pd};
    double F0[2], F1[2], jv[2];
    PmRealVector Fv{2, F0}, Fh{2, F1}, Jv{2, jv};
    // With x0' = 0.5: F0 = -1 + 4 - 0.5 = 2.5 and F1 = 5 - 2 * 1 = 3.
    w0[0] = 0.5;
    P->residual(P, &p, &w, &Fv);
    EXPECT_EQ(F0[0], -1.0 + 4.0 - 0.5);
    EXPECT_EQ(F0[1], 5.0 - 2.0);
    P->jacobian(P, &p, &w, &Jv);
    const PmSparsityPattern* pat = P->pattern;
    const double h = 1e-6;
    // Forward differences, one column at a time. Each sparse value is found by scanning column c's
    // entries for row r, and an absent entry counts as 0.
    for (size_t c = 0; c < 2; ++c) {
        double wh[2] = {w0[0], w0[1]};
        wh[c] += h;
        PmRealVector W{2, wh};
        P->residual(P, &p, &W, &Fh);
        for (size_t r = 0; r < 2; ++r) {
            double sparse = 0.0;
            for (int32_t e = pat->jc[c]; e < pat->jc[c + 1]; ++e)
                if (static_cast<size_t>(pat->ir[e]) == r) sparse = jv[e];
            EXPECT_NEAR(sparse, (F1[r] - F0[r]) / h, 1e-8) << r << "," << c;
        }
    }
    // For this problem the rows come back unchanged.
    PmMethodStatistics raw{{1, 0, -1, -1, -1}}, out;
    ip->translate(&out, ip, &raw);
    EXPECT_EQ(out.rows[0], 1);
    EXPECT_EQ(out.rows[1], 0);

    PmMethodFactory* newton = ne_problem_adapter_factory_create(
        ne_newton_factory(f.alloc.get(), pm_lu_solver_factory(), 10, 4, 0, 0), f.alloc.get());
    NeNewtonStep* step = ne_newton_step_create(newton, ip, -1.0, f.alloc.get());
    // Only x1 moves: x1 = 2 * x0 = 2.
    EXPECT_EQ(step->solve(step, &b.args), 0);
    EXPECT_EQ(b.x[0], 1.0);  // the differential state itself does not move
    EXPECT_EQ(b.x[1], 2.0);
    step->destroy(step);
    newton->destroy(newton);
    ip->destroy(ip);
}

TEST(SplitImplicitProblem, NoDifferentialOrOnlyDifferentialVariables) {
    SplitFixture f;
    // With d = 0 every variable is algebraic, so the pattern is dF/dx. With d = 2 every variable
    // is differential, so it is the mass pattern. d = 3 exceeds the count and is refused.
    NeImplicitProblem* alg = f.make(0);
    ASSERT_NE(alg, nullptr);
    EXPECT_TRUE(pm_pattern_equal(alg->problem->pattern, f.jac->pattern));
    alg->destroy(alg);
    NeImplicitProblem* dif = f.make(2);
    ASSERT_NE(dif, nullptr);
    EXPECT_TRUE(pm_pattern_equal(dif->problem->pattern, f.mass->pattern));
    dif->destroy(dif);
    EXPECT_EQ(f.make(3), nullptr);
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_implicit_problem_create_split(f.F, f.J, f.M, f.g, f.u, f.jac->pattern,
                                                    f.mass->pattern, 1, 2, 0, a);
        },
        [](NeImplicitProblem* ip, PmAllocator*) { ip->destroy(ip); }, &where))
        << where;
}

TEST(RecordVectors, ClassVectorAndIntegerMask) {
    NeVariableRecord r[3]{};
    r[0].priority = 2;
    r[1].priority = 0;
    r[2].priority = 2;
    CountingAllocator a;
    // One entry per record, holding its priority.
    PmIntVector* c = ne_record_class_vector(r, 3, a.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->data[0], 2);
    EXPECT_EQ(c->data[1], 0);
    // The mask is 1 where the class equals 2, giving records 0 and 2.
    PmBoolVector* m = ne_mask_from_int_equal(c, 2, a.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 3u);
    EXPECT_EQ(m->data[0], 1);
    EXPECT_EQ(m->data[1], 0);
    EXPECT_EQ(m->data[2], 1);
    pm_bool_vector_free(m, a.get());
    pm_int_vector_free(c, a.get());
    // Both vectors are freed and nothing is left allocated.
    EXPECT_EQ(a.live(), 0);
}

}  // namespace
