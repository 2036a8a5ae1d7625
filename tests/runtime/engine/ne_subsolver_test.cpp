/*
 * Tests two solver-side wrappers over an NeSolver. The first is the output evaluator, which pairs
 * a pattern output with a values output: it builds the sparsity pattern once from its own
 * zero-valued arguments, then fills values from whatever arguments it is given and turns an
 * output's failure text into a status. The second is the sub-solver, which forwards solve to a
 * supplied function with its solver, starts at reference count 1, clones into an independent
 * object with its own count of 1, and frees its blocks when released to zero.
 */
#include "runtime/engine/ne_subsolver.h"

#include <gtest/gtest.h>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

using msp_test::CountingAllocator;

// A two-variable record: output 7 is the pattern of a diagonal 2 x 2 matrix, or of
// a full one when the block's first variable is positive; output 8 gives the
// diagonal values (x0, x1); output 6 fails when x0 is negative.
const char* diag_or_full_pattern(NeSolver*, const NeDaeArgs* args, void* r, NeDiagTree*) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // The full pattern is chosen only when arguments are present and x0 > 0, so at the zero block
    // (x0 = 0) the evaluator sees the diagonal pattern.
    const bool full = args != nullptr && args->vars.count > 0 && args->vars.data[0] > 0;
    // jc holds column starts, so {0, 1, 2} gives one entry per column, and the rows come from ir;
    // the full case moves only the end of column 1 to 3.
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = full ? 3 : 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return nullptr;
}
const char* diag_values(NeSolver*, const NeDaeArgs* args, void* r, NeDiagTree*) {
    auto* v = static_cast<PmRealVector*>(r);
    // Values follow pattern order, and entry k is the diagonal (k, k), so the values are x0 and
    // x1.
    v->data[0] = args->vars.data[0];
    v->data[1] = args->vars.data[1];
    return nullptr;
}
const char* failing_residual(NeSolver*, const NeDaeArgs* args, void*, NeDiagTree* tree) {
    // A non-null return is the failure signal; the evaluator maps it to status 1, as the test with
    // x0 = -1 expects.
    if (args->vars.data[0] < 0) return ne_diag_add(tree, 0, ne_message(50));
    return nullptr;
}

// w24_dfdx_nnz = 2 matches the diagonal pattern's two entries, and w3_inputs = 1 is what the
// evaluator's own arguments later report as the inputs count.
NeSolver make_solver() {
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    s.w0_variables = 2;
    s.w24_dfdx_nnz = 2;
    s.w3_inputs = 1;
    s.output[NE_SOLVER_OUT6_RESIDUAL] = failing_residual;
    s.output[NE_SOLVER_OUT7_DFDX_PATTERN] = diag_or_full_pattern;
    s.output[NE_SOLVER_OUT8_DFDX_VALUES] = diag_values;
    return s;
}

TEST(SolverOutputFunction, PatternIsFixedAtTheZeroBlockAndValuesFollowTheArguments) {
    CountingAllocator alloc;
    NeSolver s = make_solver();
    PmMatrixExpr* f = ne_solver_output_evaluator_create(&s, NE_SOLVER_OUT7_DFDX_PATTERN,
                                                        NE_SOLVER_OUT8_DFDX_VALUES, alloc.get());
    ASSERT_NE(f, nullptr);
    // The evaluator's own arguments are all zero, so x0 = 0 selects the diagonal and nnz is 2.
    ASSERT_EQ(pm_pattern_nnz(f->pattern), 2u);  // diagonal: built at the zero block
    const NeDaeArgs* own = pm_expr_args(f);
    EXPECT_EQ(own->vars.count, 2u);
    EXPECT_EQ(own->inputs.count, 1u);
    EXPECT_EQ(own->time.count, 1u);
    EXPECT_EQ(own->vars.data[0], 0.0);

    NeDaeSizes sizes;
    // The arguments take the solver's own shape, so they line up with the evaluator's arguments
    // block for block.
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, &s), alloc.get());
    args->vars.data[0] = 4.0, args->vars.data[1] = 5.0;
    double values[2] = {};
    PmRealVector out{2, values};
    EXPECT_EQ(pm_expr_evaluate(f, args, &out), 0);
    EXPECT_EQ(values[0], 4.0);
    EXPECT_EQ(values[1], 5.0);
    // These arguments have x0 = 4 > 0, which would select the full pattern, yet nnz stays 2:
    // evaluate reuses the pattern fixed at creation.
    EXPECT_EQ(pm_pattern_nnz(f->pattern), 2u);  // a full-pattern block changes nothing
    ne_dae_args_free(args, alloc.get());
    pm_expr_destroy(f);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SolverOutputFunction, FailingOutputGivesNonZeroStatus) {
    CountingAllocator alloc;
    NeSolver s = make_solver();
    // Output 6 as values over the dF/dx pattern: only the status is looked at here.
    PmMatrixExpr* f = ne_solver_output_evaluator_create(&s, NE_SOLVER_OUT7_DFDX_PATTERN,
                                                        NE_SOLVER_OUT6_RESIDUAL, alloc.get());
    ASSERT_NE(f, nullptr);
    NeDaeSizes sizes;
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, &s), alloc.get());
    args->vars.data[0] = -1.0;
    // No result vector is passed, because only the status is checked; x0 = -1 makes output 6
    // return a message, giving 1.
    EXPECT_EQ(pm_expr_evaluate(f, args, nullptr), 1);
    args->vars.data[0] = 1.0;
    EXPECT_EQ(pm_expr_evaluate(f, args, nullptr), 0);
    ne_dae_args_free(args, alloc.get());
    pm_expr_destroy(f);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SolverOutputFunction, RefusesOutputsOfTheWrongKindOrMissing) {
    CountingAllocator alloc;
    NeSolver s = make_solver();
    // Each pair is expected to be refused, and the streamed pair names whichever one was not.
    const int32_t bad[][2] = {{8, 8}, {7, 7}, {7, 21}, {-1, 8}, {7, 38}, {9, 10}, {7, 10}, {9, 8}};
    for (const auto& pv : bad)
        EXPECT_EQ(ne_solver_output_evaluator_create(&s, pv[0], pv[1], alloc.get()), nullptr)
            << pv[0] << "," << pv[1];
    long where = 0;
    // fails_cleanly drives the create lambda with the allocator it supplies and hands any result
    // to the second lambda to destroy; where is streamed if it reports a failure.
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_solver_output_evaluator_create(&s, NE_SOLVER_OUT7_DFDX_PATTERN,
                                                     NE_SOLVER_OUT8_DFDX_VALUES, a);
        },
        [](PmMatrixExpr* f, PmAllocator*) { pm_expr_destroy(f); }, &where))
        << where;
    EXPECT_EQ(alloc.live(), 0);
}

// Records the solver passed to the solve function, so the test can check that the sub-solver
// forwards its own solver.
NeSolver* g_seen_solver;
const char* record_solve(NeSolver* s, NeDaeArgs*, NeDiagTree*) {
    g_seen_solver = s;
    return "solved";
}

TEST(SubSolver, SolvesThroughItsFunctionAndClonesWithCountOne) {
    msp_test::DefaultAllocCounter counter;
    NeSolver s = make_solver();
    const NeQuantityRecord records[2] = {};
    s.w53_records = records;
    s.w33_records = 2;
    // The records pointer and count are taken from w53_records and w33_records, as the checks
    // below confirm.
    NeSubSolver* sub = ne_subsolver_create(&s, record_solve);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->ref_count, 1);
    EXPECT_EQ(sub->records, records);
    EXPECT_EQ(sub->record_count, 2u);
    EXPECT_EQ(sub->op2, nullptr);
    // op1 and op3 are only called here, to show they can run before solve; op2 is expected to be
    // null.
    sub->op1_parameters_changed(sub);
    sub->op3(sub);
    EXPECT_STREQ(sub->solve(sub, nullptr, nullptr, nullptr), "solved");
    EXPECT_EQ(g_seen_solver, &s);

    // The count is raised by hand to stand for a second holder; the clone does not share it and
    // starts at 1.
    ++sub->ref_count;  // a second holder
    NeSubSolver* copy = sub->clone(sub);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ref_count, 1);
    EXPECT_EQ(copy->priv->solver, &s);
    EXPECT_EQ(copy->priv->solve, record_solve);
    g_seen_solver = nullptr;
    EXPECT_STREQ(ne_subsolver_solve(copy, nullptr, nullptr, nullptr), "solved");
    EXPECT_EQ(g_seen_solver, &s);

    // This release takes sub from 2 to 1, so both objects remain and four blocks are still live.
    ne_subsolver_release(sub);
    EXPECT_EQ(counter.live(), 4);  // both still alive
    ne_subsolver_release(sub);
    ne_subsolver_release(copy);
    EXPECT_EQ(counter.live(), 0);
    EXPECT_FALSE(counter.foreign_release());
    // Creation is refused when either the solver or the solve function is null.
    EXPECT_EQ(ne_subsolver_create(nullptr, record_solve), nullptr);
    EXPECT_EQ(ne_subsolver_create(&s, nullptr), nullptr);
}

}  // namespace
