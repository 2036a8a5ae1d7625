// Solver factories: which method chain a configuration selects, told apart by what one run
// of it does on x^2 = 4 from x = 1 (one linear step lands on 2.5, three fixed Newton steps on
// 2.0006..., a converging method on 2); refresh-policy choice and row classes.
#include "runtime/solvers/nonlinear/ne_solver_factories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/runtime/solvers/nonlinear/newton_fixture.h"

namespace {

using msp_test::LambdaProblem;

// Residual x^2 + 2x - 8, with roots 2 and -4 and derivative 2x + 2. At x = 1 the residual is -5
// and the slope is 4, so a run from there must move right toward 2.
LambdaProblem square() {
    return LambdaProblem(
        1, 1, [](const double* x, double* F) { F[0] = x[0] * x[0] + 2.0 * x[0] - 8.0; },
        [](const double* x, double* J) { J[0] = 2.0 * x[0] + 2.0; });
}

struct RunResult {
    int code;
    double x;
};

// Owns and frees both the factory and the instance it creates, so each factory is used for exactly
// one run. The problem and the one-element vector starting at 1 live on the stack, and the
// returned x is whatever the method left in that vector.
RunResult run_from_one(PmMethodFactory* f) {
    LambdaProblem p = square();
    EXPECT_NE(f, nullptr);
    PmMethodInstance* inst = pm_method_factory_create(f, p.get());
    std::vector<double> x{1.0};
    PmRealVector xv{1, x.data()};
    const int code = inst->run(inst, &xv);
    inst->destroy(inst);
    f->destroy(f);
    return {code, x[0]};
}

// Value-initialization zeroes every field that the three parameters do not set.
NeSolverConfig config(bool fixed, int64_t iterations, int64_t budget) {
    NeSolverConfig c{};
    c.fixed_iteration = fixed;
    c.newton_iterations = iterations;
    c.continuation_budget = budget;
    return c;
}

TEST(ConfigNewtonFactory, ChoosesLinearStepFixedCountOrContinuation) {
    // Three Newton steps from 1.
    double three = 1.0;
    // Traced: 1 -> 2.25 -> 2.00962 -> about 2.000015. The fixed-count case lands close to the root
    // but not on it, which tells it apart from the converging case.
    for (int i = 0; i < 3; ++i)
        three = three - (three * three + 2.0 * three - 8.0) / (2.0 * three + 2.0);
    struct Case {
        bool fixed;
        int64_t iterations, budget;
        bool linear;
        int code;
        double x, tol;
    };
    // Each row gives fixed, iterations, budget and the linear flag, then the expected code, point
    // and tolerance. A tolerance of 0 demands the start point back unchanged.
    const Case cases[] = {
        {false, 3, 100, true, 0, 4.0, 1e-15},  // the linear flag ignores the rest
        {true, 3, 0, true, 0, 4.0, 1e-15},
        {true, 3, 100, false, 0, three, 1e-15},
        {true, 0, 100, false, 0, 1.0, 0.0},  // a fixed count of 0 leaves the point
        {false, 3, 100, false, 0, 2.0, 1e-10},
        {false, 3, 0, false, 1, 1.0, 0.0},  // a continuation budget of 0 makes no step
    };
    for (const auto& c : cases) {
        const NeSolverConfig cfg = config(c.fixed, c.iterations, c.budget);
        const RunResult r = run_from_one(
            ne_config_newton_factory(&cfg, pm_lu_solver_kind(), c.linear, pm_default_allocator()));
        // The streamed flags label which case failed.
        EXPECT_EQ(r.code, c.code) << c.fixed << c.linear << c.budget;
        EXPECT_NEAR(r.x, c.x, c.tol) << c.fixed << c.linear << c.budget;
    }
}

TEST(NewtonPairFactories, AllVariantsSolveAndContinuationWrapsThem) {
    PmAllocator* a = pm_default_allocator();
    const PmLinearSolverKind* k = pm_lu_solver_kind();
    // Six factories: the plain pair and its norm-skip and solve-skip variants, each with skip 0,
    // then the same three wrapped in continuation with a step limit of 10.
    PmMethodFactory* fs[] = {ne_newton_pair_factory(k, a),
                             ne_newton_pair_factory_norm_skip(k, 0, a),
                             ne_newton_pair_factory_solve_skip(k, 0, a),
                             ne_continuation_newton_factory(k, 10, a),
                             ne_continuation_newton_factory_norm_skip(k, 10, 0, a),
                             ne_continuation_newton_factory_solve_skip(k, 10, 0, a)};
    for (PmMethodFactory* f : fs) {
        const RunResult r = run_from_one(f);
        EXPECT_EQ(r.code, 0);
        EXPECT_NEAR(r.x, 2.0, 1e-10);
    }
    // Continuation with a step limit of 0 never runs the pair.
    EXPECT_EQ(run_from_one(ne_continuation_newton_factory(k, 0, a)).code, 1);
}

// The values fit the smallest count whose square reaches the input: 99 and 100 give 10, 101 gives
// 11, any non-positive input gives 0, and 2^62 gives exactly 2^31.
TEST(NewtonPairFactories, ContinuationCountOfTheSqrtVariant) {
    EXPECT_EQ(ne_continuation_sqrt_count(100), 10u);
    EXPECT_EQ(ne_continuation_sqrt_count(99), 10u);
    EXPECT_EQ(ne_continuation_sqrt_count(101), 11u);
    EXPECT_EQ(ne_continuation_sqrt_count(1), 1u);
    EXPECT_EQ(ne_continuation_sqrt_count(0), 0u);
    EXPECT_EQ(ne_continuation_sqrt_count(-5), 0u);
    EXPECT_EQ(ne_continuation_sqrt_count(INT64_C(1) << 62), UINT64_C(1) << 31);
}

TEST(RefreshPolicySelect, OnRequestWinsThenAlwaysThenOnChange) {
    NeDaeSizes sizes;
    ne_dae_sizes_init(&sizes);
    NeDaeArgs* args = ne_dae_args_create(&sizes, pm_default_allocator());
    // Asks one selected policy three times in a row with the same, never-modified arguments.
    auto answers = [&](bool always, bool on_request) {
        NeRefreshPolicy* p =
            ne_refresh_policy_select(&sizes, always, on_request, pm_default_allocator());
        std::vector<int> r;
        for (int i = 0; i < 3; ++i) r.push_back(p->needs_refresh(p, args));
        p->destroy(p);
        return r;
    };
    // The first answer is 1 for every selection; only later calls tell the policies apart.
    EXPECT_EQ(answers(true, true), (std::vector<int>{1, 0, 0}));    // on request
    EXPECT_EQ(answers(false, true), (std::vector<int>{1, 0, 0}));   // on request
    EXPECT_EQ(answers(true, false), (std::vector<int>{1, 1, 1}));   // always
    EXPECT_EQ(answers(false, false), (std::vector<int>{1, 0, 0}));  // on change: nothing moved
    ne_dae_args_free(args, pm_default_allocator());
}

// Builds a column-compressed pattern. jc[j] is the offset of column j's first row index in ir, and
// jc[n] is the total count; cols must hold n lists. For {{0,2,5},{0,2},{1,4}}, jc becomes 0,3,5,7.
PmSparsityPattern* pattern_of(size_t m, size_t n, const std::vector<std::vector<int>>& cols) {
    size_t nnz = 0;
    for (const auto& c : cols) nnz += c.size();
    PmSparsityPattern* p = pm_pattern_new(nnz, m, n, pm_default_allocator());
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) {
        p->jc[j] = static_cast<int32_t>(k);
        for (int r : cols[j]) p->ir[k++] = r;
    }
    p->jc[n] = static_cast<int32_t>(k);
    return p;
}

TEST(PatternRowClasses, RowsWithEqualColumnSetsShareAClass) {
    // Rows: {0,1}, {2}, {0,1}, {}, {2}, {0}; the last shares only a leading column with the first.
    PmSparsityPattern* p = pattern_of(6, 3, {{0, 2, 5}, {0, 2}, {1, 4}});
    PmIntVector* c = ne_pattern_row_classes(p, 1, pm_default_allocator());
    ASSERT_EQ(c->count, 6u);
    // Classes are numbered in order of first appearance, and the empty row 3 gets its own class,
    // 2.
    EXPECT_EQ(std::vector<int32_t>(c->data, c->data + 6), (std::vector<int32_t>{0, 1, 0, 2, 1, 3}));
    pm_int_vector_free(c, pm_default_allocator());
    pm_pattern_free(p, pm_default_allocator());
    // All rows empty: one class.
    PmSparsityPattern* e = pattern_of(3, 2, {{}, {}});
    c = ne_pattern_row_classes(e, 1, pm_default_allocator());
    EXPECT_EQ(std::vector<int32_t>(c->data, c->data + 3), (std::vector<int32_t>{0, 0, 0}));
    pm_int_vector_free(c, pm_default_allocator());
    pm_pattern_free(e, pm_default_allocator());
    // Mode 2 unites the column halves: rows {0} and {n/2} match; an odd last column drops.
    PmSparsityPattern* h = pattern_of(3, 5, {{0}, {}, {1}, {}, {2}});
    c = ne_pattern_row_classes(h, 2, pm_default_allocator());
    EXPECT_EQ(std::vector<int32_t>(c->data, c->data + 3), (std::vector<int32_t>{0, 0, 1}));
    pm_int_vector_free(c, pm_default_allocator());
    // Mode 1 compares the raw column sets, so all three rows differ.
    c = ne_pattern_row_classes(h, 1, pm_default_allocator());
    EXPECT_EQ(std::vector<int32_t>(c->data, c->data + 3), (std::vector<int32_t>{0, 1, 2}));
    pm_int_vector_free(c, pm_default_allocator());
    pm_pattern_free(h, pm_default_allocator());
}

}  // namespace
