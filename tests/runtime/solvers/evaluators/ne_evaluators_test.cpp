/*
 * Tests the evaluator creators against a toy system and a hand-built three-equation system. A
 * pattern evaluator joins a method-table entry to a zero argument block sized from the system, and
 * its evaluate takes a block, an output vector and the evaluator's own state. A method evaluator
 * takes its sparsity pattern from one method, either computed or supplied by the caller, and its
 * values from another, and is driven through the pm_expr_* calls. The matrix-pair evaluator
 * combines the residual with the time and input Jacobians. Each creator is checked for refused
 * arguments, for leaving nothing allocated after destroy, and for clean failure at each
 * allocation.
 */
#include "runtime/solvers/evaluators/ne_evaluators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/foundation/core/pm_vector.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::fails_cleanly;
using msp_test::toy_system_create;

// Stands in for the residual method and returns status 7, so the tests can tell whether an
// evaluator passes a method's status on or replaces it with 0.
int32_t failing_residual(NeSystem*, const NeDaeArgs*, void*) { return 7; }

// Member order matters: alloc is declared first so it exists when s is created, and the destructor
// releases s while alloc is still alive.
struct Toy {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    ~Toy() { ne_system_release(s, alloc.get()); }
};

TEST(PatternEvaluator, PlainOneHidesTheStatusTheCheckedOneReturnsIt) {
    Toy t;
    // The entry is replaced before either evaluator is created, so both use the failing method.
    t.s->method[NE_M12_RESIDUAL] = failing_residual;
    NePatternEvaluator* plain = ne_pattern_evaluator_create(t.s, NE_M12_RESIDUAL, t.alloc.get());
    NePatternEvaluator* checked =
        ne_pattern_evaluator_create_checked(t.s, NE_M12_RESIDUAL, t.alloc.get());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(checked, nullptr);
    double r[2] = {0, 0};
    PmRealVector out{2, r};
    // The plain evaluator reports 0 although the method returned 7, while the checked one passes
    // the 7 on.
    EXPECT_EQ(plain->evaluate(plain->input_block(plain), &out, plain->state), 0);
    EXPECT_EQ(checked->evaluate(checked->input_block(checked), &out, checked->state), 7);
    plain->destroy(plain);
    checked->destroy(checked);
}

TEST(PatternEvaluator, EvaluatesTheMethodAtTheGivenBlockOverAZeroBlockOfTheSystemSizes) {
    Toy t;
    NePatternEvaluator* e =
        ne_pattern_evaluator_create_checked(t.s, NE_M12_RESIDUAL, t.alloc.get());
    // The block belongs to the evaluator, and its counts come from the toy system: two variables
    // and one entry of each other kind.
    const NeDaeArgs* z = e->input_block(e);
    EXPECT_EQ(z->vars.count, 2u);
    EXPECT_EQ(z->inputs.count, 1u);
    EXPECT_EQ(z->input_derivs.count, 1u);
    EXPECT_EQ(z->modes.count, 1u);
    EXPECT_EQ(z->real_discrete.count, 1u);
    EXPECT_EQ(z->time.count, 1u);
    EXPECT_EQ(z->vars.data[0], 0.0);
    // F = (-x0 + u, x1 - 2 x0) at x = (3, 5), u = 4.
    NeDaeArgs args = *z;
    // Only vars and inputs are pointed at local arrays, while the other fields keep the
    // evaluator's zero storage. Traced: F0 = -3 + 4 = 1 and F1 = 5 - 2·3 = -1.
    double x[2] = {3, 5}, u[1] = {4};
    args.vars.data = x;
    args.inputs.data = u;
    double r[2];
    PmRealVector out{2, r};
    EXPECT_EQ(e->evaluate(&args, &out, e->state), 0);
    EXPECT_EQ(r[0], 1.0);
    EXPECT_EQ(r[1], -1.0);
    e->destroy(e);
}

TEST(PatternEvaluator, RefusesAMethodNumberOutsideTheTable) {
    Toy t;
    // NE_SYSTEM_METHOD_COUNT is one past the last valid index and -1 is one below the first, and
    // each creator is given one of them.
    constexpr int32_t kPastTheLast = NE_SYSTEM_METHOD_COUNT, kBeforeTheFirst = -1;
    EXPECT_EQ(ne_pattern_evaluator_create(t.s, kPastTheLast, t.alloc.get()), nullptr);
    EXPECT_EQ(ne_pattern_evaluator_create_checked(t.s, kBeforeTheFirst, t.alloc.get()), nullptr);
    // Only the toy system's two allocations remain, so the refused creations left nothing behind.
    EXPECT_EQ(t.alloc.live(), 2);  // the toy record and its private data
}

TEST(MethodEvaluator, TakesThePatternOfMethodJAndTheValuesOfMethodK) {
    Toy t;
    // The argument order is values method first (18), then pattern method (17).
    NeMethodEvaluator* e =
        ne_method_evaluator_create(t.s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, t.alloc.get());
    ASSERT_NE(e, nullptr);
    // dF/dx = [-1 0; -2 1] in column order.
    const PmSparsityPattern* p = e->pattern;
    ASSERT_EQ(p->n, 2u);
    // jc = {0, 2, 3}: column 0 holds entries 0 and 1 (rows 0 and 1), and column 1 holds entry 2
    // (row 1). The values below follow the same entry order.
    EXPECT_EQ(std::vector<int32_t>(p->jc, p->jc + 3), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(p->ir, p->ir + 3), (std::vector<int32_t>{0, 1, 1}));
    double v[3];
    PmRealVector out{3, v};
    EXPECT_EQ(pm_expr_evaluate(e, pm_expr_args(e), &out), 0);
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{-1, -2, 1}));
    pm_expr_destroy(e);
}

TEST(MethodEvaluator, RefusesAPairWhoseKindsDoNotFit) {
    Toy t;
    // The first call swaps the roles, the second pairs values with a residual instead of a
    // pattern, and the third passes a null caller pattern. All three return null and allocate
    // nothing.
    EXPECT_EQ(
        ne_method_evaluator_create(t.s, NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES, t.alloc.get()),
        nullptr);
    EXPECT_EQ(ne_method_evaluator_create(t.s, NE_M18_DFDX_VALUES, NE_M12_RESIDUAL, t.alloc.get()),
              nullptr);
    EXPECT_EQ(
        ne_method_evaluator_create_with_pattern(t.s, NE_M18_DFDX_VALUES, nullptr, t.alloc.get()),
        nullptr);
    EXPECT_EQ(t.alloc.live(), 2);
}

TEST(MethodEvaluator, LeavesACallerPatternIntactWhenDestroyed) {
    Toy t;
    CountingAllocator mine;
    // The pattern comes from its own allocator, so its allocations (three, per mine.live() below)
    // stay apart from the evaluator's.
    PmSparsityPattern* p = pm_pattern_new(3, 2, 2, mine.get());
    // Writes the layout of the toy's dF/dx from method 17, leaving jc[0] as pm_pattern_new made
    // it.
    p->jc[1] = 2, p->jc[2] = 3;
    p->ir[0] = 0, p->ir[1] = 1, p->ir[2] = 1;
    NeMethodEvaluator* e =
        ne_method_evaluator_create_with_pattern(t.s, NE_M18_DFDX_VALUES, p, t.alloc.get());
    ASSERT_NE(e, nullptr);
    // The evaluator keeps the caller's pointer itself.
    EXPECT_EQ(e->pattern, p);
    pm_expr_destroy(e);
    // The evaluator's allocations are gone, while the pattern's three are still live and its
    // entries unchanged. So destroy neither freed nor rewrote the caller's pattern.
    EXPECT_EQ(t.alloc.live(), 2);
    EXPECT_EQ(mine.live(), 3);
    EXPECT_EQ(p->jc[2], 3);
    EXPECT_EQ(p->ir[2], 1);
    pm_pattern_free(p, mine.get());
}

// The system has its own allocator, so only the evaluators' allocations go through the allocator
// that fails_cleanly passes in. where receives a value that is printed when a check fails.
TEST(Evaluators, FailCleanlyUnderEveryAllocationFailure) {
    CountingAllocator sys_alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(sys_alloc.get(), &destroyed);
    // ne_matrix_pair_evaluator_create also returns an NePatternEvaluator, so this destroyer serves
    // the first and third checks.
    auto destroy_pattern = [](NePatternEvaluator* e, PmAllocator*) { e->destroy(e); };
    long where = -1;
    EXPECT_TRUE(fails_cleanly(
        [&](PmAllocator* a) { return ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, a); },
        destroy_pattern, &where))
        << where;
    EXPECT_TRUE(fails_cleanly(
        [&](PmAllocator* a) {
            return ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
        },
        [](PmMatrixExpr* e, PmAllocator*) { pm_expr_destroy(e); }, &where))
        << where;
    EXPECT_TRUE(
        fails_cleanly([&](PmAllocator* a) { return ne_matrix_pair_evaluator_create(s, true, a); },
                      destroy_pattern, &where))
        << where;
    ne_system_release(s, sys_alloc.get());
}

// A three-equation system for the rate right-hand side: residual r = (1, 2, 3);
// J_t holds rows 0 and 2 with values 4 and 5; J_u (3 x 2) holds (0,0)=6, (1,0)=7, (2,1)=8.
int32_t pair_residual(NeSystem*, const NeDaeArgs*, void* r) {
    // The residual output is a PmRealVector of length 3, one entry per equation.
    double* f = static_cast<PmRealVector*>(r)->data;
    f[0] = 1, f[1] = 2, f[2] = 3;
    return 0;
}
int32_t pair_jt_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // J_t is a single column with entries at rows 0 and 2.
    p->jc[0] = 0, p->jc[1] = 2;
    p->ir[0] = 0, p->ir[1] = 2;
    return 0;
}
int32_t pair_jt_values(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 4, v[1] = 5;
    // The expected results below still contain 4 and 5, so this nonzero status does not stop the
    // evaluation.
    return 3;  // a status the evaluator does not look at
}
int32_t pair_ju_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // J_u has two columns: column 0 holds rows 0 and 1, and column 1 holds row 2.
    p->jc[0] = 0, p->jc[1] = 2, p->jc[2] = 3;
    p->ir[0] = 0, p->ir[1] = 1, p->ir[2] = 2;
    return 0;
}
int32_t pair_ju_values(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 6, v[1] = 7, v[2] = 8;
    return 0;
}
// Default for every other slot: returns success and writes nothing.
int32_t nothing(NeSystem*, const NeDaeArgs*, void*) { return 0; }

// d is the number of differential equations. The nnz counts match the patterns written by
// pair_jt_pattern (2) and pair_ju_pattern (3).
NeSystem make_pair_system(uint64_t d) {
    NeSystem s{};
    s.w1_variables = 3;
    s.w2_equations = 3;
    s.w3_differential = d;
    s.w4_inputs = 2;
    s.w27_dfdu_nnz = 3;
    s.w29_dfdt_nnz = 2;
    ne_system_record_init_defaults(&s);
    // Every slot is filled with nothing before the five used ones are set, so no entry is left
    // unset.
    for (auto& m : s.method) m = nothing;
    s.method[NE_M12_RESIDUAL] = pair_residual;
    s.method[NE_M25_DFDT_PATTERN] = pair_jt_pattern;
    s.method[NE_M26_DFDT_VALUES] = pair_jt_values;
    s.method[NE_M22_DFDU_PATTERN] = pair_ju_pattern;
    s.method[NE_M23_DFDU_VALUES] = pair_ju_values;
    return s;
}

TEST(MatrixPairEvaluator, GivesTheDifferentialResidualsAboveTheNegatedTimeAndInputTerms) {
    struct Case {
        uint64_t d;
        bool inputs;
        std::vector<double> expected;
    };
    // u' = (0.5, -2): J_u u' = (3, 3.5, -16); J_t = (4, 0, 5).
    const Case cases[] = {
        {1, true, {1, -3.5, 11}}, {0, true, {-7, -3.5, 11}}, {3, true, {1, 2, 3}},
        {1, false, {1, 0, -5}},   {0, false, {-4, 0, -5}},
    };
    // Each case builds a fresh system on the stack with its own allocator. For d = 1 with inputs,
    // row 0 is the residual 1, row 1 is -(0 + 3.5) = -3.5 and row 2 is -(5 - 16) = 11. Without
    // inputs the J_u term drops out, giving row 2 = -5. With d = 3 every row is a residual.
    for (const Case& c : cases) {
        CountingAllocator alloc;
        NeSystem s = make_pair_system(c.d);
        NePatternEvaluator* e = ne_matrix_pair_evaluator_create(&s, c.inputs, alloc.get());
        ASSERT_NE(e, nullptr);
        NeDaeArgs args = *e->input_block(e);
        double ud[2] = {0.5, -2};
        args.input_derivs.data = ud;
        // The 99 prefill shows that every output entry gets written.
        double r[3] = {99, 99, 99};
        PmRealVector out{3, r};
        EXPECT_EQ(e->evaluate(&args, &out, e->state), 0);
        EXPECT_EQ(std::vector<double>(r, r + 3), c.expected) << c.d << c.inputs;
        e->destroy(e);
        // A live count of 0 shows the evaluator freed everything it took from alloc.
        EXPECT_EQ(alloc.live(), 0);
    }
}

TEST(MatrixPairEvaluator, HoldsNoInputMatricesWithoutInputs) {
    CountingAllocator with, without;
    NeSystem s = make_pair_system(1);
    // One system with two allocators, so the difference in live counts isolates what inputs = true
    // adds.
    NePatternEvaluator* a = ne_matrix_pair_evaluator_create(&s, true, with.get());
    NePatternEvaluator* b = ne_matrix_pair_evaluator_create(&s, false, without.get());
    // The pattern of method 22 (header, starts, rows) and the values of 23 (header, data).
    EXPECT_EQ(with.live() - without.live(), 5);
    a->destroy(a);
    b->destroy(b);
}

TEST(MatrixPairEvaluator, AnEquationWithoutTimeOrInputEntriesGetsPositiveZero) {
    CountingAllocator alloc;
    NeSystem s = make_pair_system(0);
    NePatternEvaluator* e = ne_matrix_pair_evaluator_create(&s, false, alloc.get());
    // With d = 0 and no inputs, row 1 has no J_t or J_u entry, and the negated sum must come out
    // +0.0, not -0.0, over the -1 prefill.
    double r[3] = {-1, -1, -1};
    PmRealVector out{3, r};
    e->evaluate(e->input_block(e), &out, e->state);
    EXPECT_FALSE(std::signbit(r[1]));
    e->destroy(e);
}

}  // namespace
