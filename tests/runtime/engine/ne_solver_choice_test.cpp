// The dense LU solver of generated code and the rule that chooses it over sparse LU.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/engine/ne_solver_choice.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

// A full n x n pattern with values in column-major order.
struct Full {
    // Owned by the Full, and freed in its destructor with the same default allocator that built
    // it.
    PmSparsityPattern* p;
    explicit Full(size_t n) : p(pm_pattern_new_full(n, n, pm_default_allocator())) {}
    ~Full() { pm_pattern_free(p, pm_default_allocator()); }
};

TEST(DenseLu, SwapsRowsAndSolves) {
    msp_test::DefaultAllocCounter counter;
    {
        Full f(2);
        PmLinearSolver* s = nullptr;
        ASSERT_EQ(ne_dense_lu_kind()->create(ne_dense_lu_kind(), &s, f.p), 1);
        // The first pivot is zero, so factoring succeeds only if rows are exchanged; with b = (1,
        // 2) the swap gives x = (2, 1).
        const double a[] = {0, 1, 1, 0};  // [[0, 1], [1, 0]]
        ASSERT_EQ(s->factor(s, a), 1);
        const double b[] = {1, 2};
        double x[2];
        EXPECT_EQ(s->solve(s, nullptr, x, b), 1);
        EXPECT_EQ(x[0], 2.0);
        EXPECT_EQ(x[1], 1.0);
        s->destroy(s);
    }
    EXPECT_EQ(counter.live(), 0);
}

TEST(DenseLu, SolvesAGeneralSystemAndRefusesASingularOne) {
    Full f(3);
    PmLinearSolver* s = nullptr;
    // Built through the direct create with a trailing 0, rather than through the kind's create.
    ASSERT_EQ(ne_dense_lu_solver_create(ne_dense_lu_kind(), &s, f.p, 0), 1);
    // Columns of [[2, 1, 1], [4, -6, 0], [-2, 7, 2]]; x = (1, 2, 3) gives b = (7, -8, 18).
    const double a[] = {2, 4, -2, 1, -6, 7, 1, 0, 2};
    ASSERT_EQ(s->factor(s, a), 1);
    const double b[] = {7, -8, 18};
    double x[3];
    s->solve(s, nullptr, x, b);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
    EXPECT_NEAR(x[2], 3.0, 1e-14);
    const double singular[] = {1, 1, 0, 2, 2, 1, 3, 3, 5};  // rows 0 and 1 equal
    // A singular matrix makes factor return 0 instead of 1, and the solver is still destroyed
    // afterwards.
    EXPECT_EQ(s->factor(s, singular), 0);
    s->destroy(s);
}

TEST(DenseLu, MemorySizeAndShapes) {
    Full f(10);
    PmLinearSolver* s = nullptr;
    ASSERT_EQ(ne_dense_lu_kind()->create(ne_dense_lu_kind(), &s, f.p), 1);
    // Pins a memory size of 1016 for a 10 by 10 full pattern.
    EXPECT_EQ(s->memory_size(s), 1016u);
    s->destroy(s);
    // Fewer columns than rows would take the factorisation past the matrix.
    PmSparsityPattern* tall = pm_pattern_new_full(3, 2, pm_default_allocator());
    PmLinearSolver* none = nullptr;
    // A refused create returns 0 and leaves the output pointer null, so the caller has nothing to
    // destroy.
    EXPECT_EQ(ne_dense_lu_kind()->create(ne_dense_lu_kind(), &none, tall), 0);
    EXPECT_EQ(none, nullptr);
    pm_pattern_free(tall, pm_default_allocator());
}

TEST(DenseLu, OutOfMemoryLeavesNothing) {
    Full f(4);
    // For each k from 0 to 4, a fresh counter is built with k. Whether create succeeds or fails,
    // nothing may stay live, and only a successful create is destroyed.
    for (long k = 0; k < 5; ++k) {
        msp_test::DefaultAllocCounter counter(k);
        PmLinearSolver* s = nullptr;
        const int ok = ne_dense_lu_kind()->create(ne_dense_lu_kind(), &s, f.p);
        if (ok) s->destroy(s);
        EXPECT_EQ(counter.live(), 0) << k;
    }
}

TEST(SolverChoice, DensityRule) {
    // Pairs at each boundary pin the rule. 20 by 20 with 20 nonzeros is dense, but 21 with 21 is
    // not. For n = 100, 101 and 200, one more nonzero (1001, 1038, 7541) tips the choice to dense.
    const struct {
        size_t n, nnz;
        bool dense;
    } cases[] = {{20, 20, true},     {21, 21, false},   {100, 1000, false}, {100, 1001, true},
                 {101, 1037, false}, {101, 1038, true}, {200, 7540, false}, {200, 7541, true},
                 {1, 1, true},       {50, 2500, true},  {50, 200, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ne_solver_choice_is_dense(c.n, c.nnz), c.dense) << c.n << " " << c.nnz;
}

TEST(SolverChoice, KindForwardsToTheChosenSolver) {
    Full small(3);
    PmLinearSolver* s = nullptr;
    ASSERT_EQ(ne_solver_choice_kind()->create(ne_solver_choice_kind(), &s, small.p), 1);
    // A full 3 by 3 pattern is routed to the dense solver, which shows in its factor function.
    EXPECT_EQ(s->factor, ne_dense_lu_factor);
    s->destroy(s);
    // 30 columns, diagonal only: sparse.
    PmSparsityPattern* diag = pm_pattern_new_identity(30, pm_default_allocator());
    ASSERT_EQ(ne_solver_choice_kind()->create(ne_solver_choice_kind(), &s, diag), 1);
    EXPECT_NE(s->factor, ne_dense_lu_factor);
    std::vector<double> ones(30, 2.0), b(30, 4.0), x(30);
    ASSERT_EQ(s->factor(s, ones.data()), 1);
    s->solve(s, ones.data(), x.data(), b.data());
    EXPECT_EQ(x[29], 2.0);
    s->destroy(s);
    pm_pattern_free(diag, pm_default_allocator());
    // The configuration value picks the kind: 1 gives the sparse LU factory, 2 dense LU, and 0 the
    // density-based choice.
    EXPECT_EQ(ne_solver_choice_for_config(1), pm_lu_solver_factory());
    EXPECT_EQ(ne_solver_choice_for_config(2), ne_dense_lu_kind());
    EXPECT_EQ(ne_solver_choice_for_config(0), ne_solver_choice_kind());
}

}  // namespace
