// Block inverse against explicit inverses of the blocks and hand-worked component
// structures; dependence expressions against hand-worked combinations, LAPACK ranks and
// the defining property A E = 0 on dependent columns.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/depcols/dense_rows.h"

namespace {

PmAllocator* heap() { return pm_default_allocator(); }

// A constant leaf over a fixture whose values the test may change between evaluations.
struct Leaf {
    Sparse s;
    explicit Leaf(const Dense& d, const std::vector<uint8_t>* stored = nullptr)
        : s(to_sparse(d, stored)) {}
    PmMatrixExpr* expr() { return pm_matfun_constant(s.p, s.x, nullptr, heap()); }
};

Dense evaluate(PmMatrixExpr* e) {
    PmRealVector* v = pm_real_vector_new(pm_pattern_nnz(e->pattern), heap());
    pm_expr_evaluate(e, nullptr, v);
    Dense d = to_dense(e->pattern, v);
    pm_real_vector_free(v, heap());
    return d;
}

bool all_nan(PmMatrixExpr* e) {
    PmRealVector* v = pm_real_vector_new(pm_pattern_nnz(e->pattern), heap());
    pm_expr_evaluate(e, nullptr, v);
    bool r = v->count > 0;
    for (size_t k = 0; k < v->count; ++k) r = r && std::isnan(v->data[k]);
    pm_real_vector_free(v, heap());
    return r;
}

// Rows {0, 3} with columns {1, 4} form a 2 x 2 block, row 2 with column 0 a 1 x 1 block,
// rows {1, 4} with columns {2, 3} another 2 x 2 block.
TEST(BlockInverse, InvertsEachComponentAndKeepsItsBlockDense) {
    Dense D = from_rows(
        5, 5, {0, 2, 0, 0, 1, 0, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 0, 1, 2, 0});
    Leaf leaf(D);
    PmMatrixExpr* e = pm_expr_block_inverse(leaf.expr());
    ASSERT_EQ(e->pattern->m, 5u);
    ASSERT_EQ(e->pattern->n, 5u);
    EXPECT_EQ(pm_pattern_nnz(e->pattern), 9u);
    Dense X = evaluate(e);
    Dense P = multiply(D, X);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(P(i, j), i == j ? 1.0 : 0.0, 1e-15);
    // Block {rows 1, 4} x {cols 2, 3} = [[3, 0], [1, 2]]: inverse [[1/3, 0], [-1/6, 1/2]],
    // stored densely, the zero included.
    EXPECT_DOUBLE_EQ(X(2, 1), 1.0 / 3);
    EXPECT_DOUBLE_EQ(X(3, 1), -1.0 / 6);
    EXPECT_DOUBLE_EQ(X(3, 4), 0.5);
    pm_expr_destroy(e);
}

TEST(BlockInverse, DiagonalAndPermutationMatrices) {
    Leaf diag(from_rows(3, 3, {2, 0, 0, 0, -4, 0, 0, 0, 0.5}));
    PmMatrixExpr* e = pm_expr_block_inverse(diag.expr());
    Dense X = evaluate(e);
    EXPECT_EQ(X(0, 0), 0.5);
    EXPECT_EQ(X(1, 1), -0.25);
    EXPECT_EQ(X(2, 2), 2.0);
    EXPECT_EQ(pm_pattern_nnz(e->pattern), 3u);
    // A zero on the diagonal makes every value NaN for that evaluation only.
    diag.s.x->data[1] = 0.0;
    EXPECT_TRUE(all_nan(e));
    diag.s.x->data[1] = 8.0;
    EXPECT_EQ(evaluate(e)(1, 1), 0.125);
    pm_expr_destroy(e);

    Dense P = from_rows(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0});
    Leaf perm(P);
    PmMatrixExpr* f = pm_expr_block_inverse(perm.expr());
    Dense Y = evaluate(f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(Y(i, j), P(j, i));
    pm_expr_destroy(f);
}

TEST(BlockInverse, NonSquareComponentGivesNanIdentity) {
    // Row 1 is empty: a component of one row and no column.
    Dense D = from_rows(3, 3, {1, 2, 0, 0, 0, 0, 3, 0, 1});
    Leaf leaf(D);
    PmMatrixExpr* e = pm_expr_block_inverse(leaf.expr());
    ASSERT_EQ(e->pattern->m, 3u);
    EXPECT_EQ(pm_pattern_nnz(e->pattern), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(e->pattern->ir[j], j);
    EXPECT_TRUE(all_nan(e));
    pm_expr_destroy(e);
}

PmBoolVector* mask(std::initializer_list<uint8_t> v) {
    PmBoolVector* m = pm_bool_vector_new(v.size(), heap());
    std::copy(v.begin(), v.end(), m->data);
    return m;
}

TEST(DependentColumns, HandWorkedFixedColumns) {
    // Columns: a, 0 (empty), a (copy), b, 2a - b, c (unselected copy of a).
    Dense D = from_rows(3, 6, {1, 0, 1, 0, 2, 1, 2, 0, 2, 1, 3, 2, 0, 0, 0, 3, -3, 0});
    Leaf leaf(D);
    PmMatrixExpr* e = pm_expr_dependent_columns(leaf.expr(), mask({1, 1, 1, 1, 1, 0}),
                                                mask({1, 1, 1, 1, 1, 1}), heap());
    Dense E = evaluate(e);
    // Pivoting takes the largest column first: 2a - b (norm sqrt 22), then b; so
    // a = (b + (2a - b)) / 2 for both copies of a.
    Dense expect(6, 6);
    expect(1, 1) = 1;  // empty column
    for (int j : {0, 2}) expect(j, j) = 1, expect(3, j) = -0.5, expect(4, j) = -0.5;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(E(i, j), expect(i, j), 1e-13) << i << "," << j;
    pm_expr_destroy(e);

    // Equal norms: the earlier of two equal columns is the independent one.
    Leaf twin(from_rows(2, 2, {1, 1, 2, 2}));
    PmMatrixExpr* t = pm_expr_dependent_columns(twin.expr(), mask({1, 1}), mask({1, 1}), heap());
    Dense T = evaluate(t);
    EXPECT_EQ(pm_pattern_nnz(t->pattern), 2u);
    EXPECT_NEAR(T(1, 1), 1.0, 1e-15);
    EXPECT_NEAR(T(0, 1), -1.0, 1e-15);
    pm_expr_destroy(t);
}

TEST(DependentColumns, RandomRankDeficientMatricesAnnihilate) {
    std::mt19937 g(21);
    for (int trial = 0; trial < 6; ++trial) {
        Dense D = random_low_rank(g, 6, 7, 3 + trial % 3, 0.9);
        Leaf leaf(D);
        PmMatrixExpr* e = pm_expr_dependent_columns(leaf.expr(), mask({1, 1, 1, 1, 1, 1, 1}),
                                                    mask({1, 1, 1, 1, 1, 1, 1}), heap());
        Dense E = evaluate(e);
        int dependent = 0;
        for (int j = 0; j < 7; ++j) dependent += e->pattern->jc[j + 1] > e->pattern->jc[j];
        EXPECT_EQ(7 - dependent, numerical_rank(D));
        EXPECT_LT(max_abs(multiply(D, E)), 1e-12 * (1 + max_abs(E)));
        pm_expr_destroy(e);
    }
}

// Column 2 is retested: it follows the current values, so a copy of column 0 gets its
// combination for that evaluation only.
TEST(DependentColumns, RetestedColumnFollowsTheCurrentValues) {
    Dense D = from_rows(3, 3, {1, 0, 5, 0, 1, 6, 1, 1, 7});
    Leaf leaf(D);
    PmMatrixExpr* e =
        pm_expr_dependent_columns(leaf.expr(), mask({1, 1, 1}), mask({1, 1, 0}), heap());
    Dense E = evaluate(e);
    EXPECT_EQ(max_abs(E), 0.0);  // all independent
    // Column 2 becomes column 0.
    const int c2 = leaf.s.p->jc[2];
    leaf.s.x->data[c2] = 1, leaf.s.x->data[c2 + 1] = 0, leaf.s.x->data[c2 + 2] = 1;
    E = evaluate(e);
    EXPECT_NEAR(E(2, 2), 1.0, 1e-15);
    EXPECT_NEAR(E(0, 2), -1.0, 1e-14);
    EXPECT_NEAR(E(1, 2), 0.0, 1e-14);
    // And becomes column 0 + 2 column 1.
    leaf.s.x->data[c2] = 1, leaf.s.x->data[c2 + 1] = 2, leaf.s.x->data[c2 + 2] = 3;
    E = evaluate(e);
    EXPECT_NEAR(E(0, 2), -1.0, 1e-14);
    EXPECT_NEAR(E(1, 2), -2.0, 1e-14);
    leaf.s.x->data[c2 + 2] = 9;
    EXPECT_EQ(max_abs(evaluate(e)), 0.0);
    pm_expr_destroy(e);
}

// Masks over some other matrix are refused; the masks and A are freed (checked under
// the address sanitizer).
TEST(DependentColumns, MasksOfTheWrongLengthGiveNull) {
    Leaf leaf(from_rows(2, 3, {1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(pm_expr_dependent_columns(leaf.expr(), mask({1, 1}), mask({1, 1, 1}), heap()),
              nullptr);
    EXPECT_EQ(pm_expr_dependent_columns(leaf.expr(), mask({1, 1, 1}), mask({1, 1, 1, 1}), heap()),
              nullptr);
    EXPECT_EQ(pm_expr_dependent_rows(leaf.expr(), mask({1, 1, 1}), mask({1, 1, 1}), heap()),
              nullptr);
}

// Every allocation of a small case fails in turn: each attempt gives NULL and leaves
// nothing live; the build that succeeds evaluates bit for bit like the heap-built one.
// Column 4 is retested, so the per-evaluation factorisation state is built too.
TEST(DependentColumns, FailedAllocationsGiveNullAndLeakNothing) {
    Leaf leaf(from_rows(3, 6, {1, 0, 1, 0, 2, 1, 2, 0, 2, 1, 3, 2, 0, 0, 0, 3, -3, 0}));
    const std::initializer_list<uint8_t> select = {1, 1, 1, 1, 1, 0}, fixed = {1, 1, 1, 1, 0, 1};
    auto mask_in = [](std::initializer_list<uint8_t> v, PmAllocator* al) {
        PmBoolVector* m = pm_bool_vector_new(v.size(), al);
        if (m) std::copy(v.begin(), v.end(), m->data);
        return m;
    };
    for (bool rows : {false, true}) {
        // The rows variant works on the transpose: a 6 x 3 operand with masks over its rows.
        auto* build = rows ? pm_expr_dependent_rows : pm_expr_dependent_columns;
        auto operand = [&](PmAllocator* al) {
            PmMatrixExpr* a = pm_matfun_constant(leaf.s.p, leaf.s.x, nullptr, al);
            return rows ? pm_expr_transpose(a, al) : a;
        };
        PmMatrixExpr* ref =
            build(operand(heap()), mask_in(select, heap()), mask_in(fixed, heap()), heap());
        ASSERT_NE(ref, nullptr);
        const Dense expect = evaluate(ref);
        pm_expr_destroy(ref);
        bool same = false;
        long where = -1;
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* al) {
                return build(operand(al), mask_in(select, al), mask_in(fixed, al), al);
            },
            [&](PmMatrixExpr* e, PmAllocator*) {
                same = evaluate(e).v == expect.v;
                pm_expr_destroy(e);
            },
            &where))
            << (rows ? "rows" : "columns") << ", allocation " << where;
        EXPECT_TRUE(same) << (rows ? "rows" : "columns");
        EXPECT_GT(where, 10) << "the sweep reached the expression's own allocations";
    }
}

TEST(DependentRows, CombinationZeroesDependentRows) {
    // Row 2 = row 0 + row 1; row 3 is empty. Rows are E's columns transposed, so E(i, k)
    // is the coefficient of row k in the combination for row i.
    Dense D = from_rows(4, 3, {1, 2, 0, 0, 1, 1, 1, 3, 1, 0, 0, 0});
    Leaf leaf(D);
    PmMatrixExpr* e =
        pm_expr_dependent_rows(leaf.expr(), mask({1, 1, 1, 1}), mask({1, 1, 1, 1}), heap());
    ASSERT_EQ(e->pattern->m, 4u);
    Dense E = evaluate(e);
    Dense EA = multiply(E, D);
    EXPECT_LT(max_abs(EA), 1e-14);
    // One of rows 0 .. 2 is written as a combination of the other two (all three
    // coefficients of magnitude 1); the empty row keeps its unit entry.
    int dependent = 0;
    for (int i = 0; i < 3; ++i) {
        if (E(i, i) == 0.0) continue;
        ++dependent;
        EXPECT_NEAR(E(i, i), 1.0, 1e-15);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(E(i, k)), 1.0, 1e-14);
    }
    EXPECT_EQ(dependent, 1);
    EXPECT_EQ(E(3, 3), 1.0);
    pm_expr_destroy(e);
}

}  // namespace
