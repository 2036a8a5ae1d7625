/*
 * Checks sparse matrix expression trees against dense arithmetic. Each test builds leaf constants
 * from small column-major matrices and combines them with expression constructors. It evaluates
 * the root through its evaluate callback, turns the column-pointer and row-index pattern plus
 * values back into a dense matrix, and compares it with a reference computed directly. The
 * fixture's counting allocator checks in TearDown that no block is left live, so every tree a test
 * builds must be destroyed before the test ends. Leaves borrow their pattern and values from
 * Operand members, which outlive every tree built from them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../alloc_fixture.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "sparse_fixture.h"

namespace {

using Dense = std::vector<double>;  // column-major with explicit shape below

// Dense m x n matrix in column-major order: at(i, j) reads a[i + j * m], so A.at(1, 2) is a[7] =
// 4.
struct Mat {
    size_t m, n;
    Dense a;
    double at(size_t i, size_t j) const { return a[i + j * m]; }
};

// Test-owned constant operand: keeps pattern and values alive for borrowing leaves.
struct Operand {
    Csc c;
    PmSparsityPattern p;
    PmRealVector v;
    // v points into c.x, so an Operand must stay alive and in place while any leaf built from it
    // is in use; with no entries it passes nullptr instead of the empty buffer's data.
    explicit Operand(const Mat& x) : c(Csc::from_dense(x.m, x.n, x.a)) {
        p = c.pattern();
        v = PmRealVector{c.x.size(), c.x.empty() ? nullptr : c.x.data()};
    }
    // Each call builds a new leaf over the same p and v; args is the block that the node's args
    // callback reports, which the tests compare by address.
    PmMatrixExpr* leaf(PmAllocator* al, const NeDaeArgs* args = nullptr) {
        return pm_matfun_constant(&p, &v, args, al);
    }
};

// Evaluates e and checks its pattern is well formed, returning it as a dense matrix.
Mat eval_dense(PmMatrixExpr* e, const NeDaeArgs* args = nullptr) {
    const PmSparsityPattern* p = e->pattern;
    // One slot past nnz is filled with -777 so that a write one entry too far shows up in the
    // check after evaluate.
    std::vector<double> vals(pm_pattern_nnz(p) + 1, -777.0);
    PmRealVector out{pm_pattern_nnz(p), vals.data()};
    e->evaluate(args, &out, e->state);
    EXPECT_EQ(vals.back(), -777.0) << "wrote past its entries";
    Mat r{p->m, p->n, Dense(p->m * p->n, 0.0)};
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
            EXPECT_LT(size_t(p->ir[k]), p->m);
            // The first entry of each column has no predecessor, so the strict ascending check
            // starts from the second.
            if (k > p->jc[j]) {
                EXPECT_LT(p->ir[k - 1], p->ir[k]) << "rows not ascending";
            }
            r.a[p->ir[k] + j * p->m] = vals[k];
        }
    return r;
}

// The ASSERTs on shape return only from this helper; the index k on each failure is the
// column-major position i + j * m.
void expect_mat(const Mat& got, const Mat& want) {
    ASSERT_EQ(got.m, want.m);
    ASSERT_EQ(got.n, want.n);
    for (size_t k = 0; k < got.a.size(); ++k) EXPECT_DOUBLE_EQ(got.a[k], want.a[k]) << k;
}

// Accumulates r(i, j) += x(i, k) * y(k, j) and expects x.n == y.m; for example (A B)(0, 1) = 1 * 7
// + (-3) * (-1) = 10.
Mat dense_mul(const Mat& x, const Mat& y) {
    Mat r{x.m, y.n, Dense(x.m * y.n, 0.0)};
    for (size_t j = 0; j < y.n; ++j)
        for (size_t k = 0; k < x.n; ++k)
            for (size_t i = 0; i < x.m; ++i) r.a[i + j * x.m] += x.at(i, k) * y.at(k, j);
    return r;
}

// A is 3 x 4, B is 4 x 2, C is 3 x 4: sparse with empty rows and columns.
const Mat A{3, 4, {1, 0, 2, 0, 0, 0, -3, 4, 0, 0, 5, 6}};
// Column 1 of A and of C has no entries, so jc[1] == jc[2]; A and C share a shape for sum and
// stack, and B's 4 rows match A's 4 columns for product.
const Mat B{4, 2, {0, 1, 0, 2, 7, 0, -1, 0}};
const Mat C{3, 4, {0, 8, 1, 0, 0, 0, 0, 9, 0, 2, 0, -6}};

// Each test gets a fresh allocator, a zeroed args block whose address is the one the args checks
// compare against, and new operands.
struct ExprTest : ::testing::Test {
    msp_test::CountingAllocator ca;
    PmAllocator* al = ca.get();
    NeDaeArgs args{};
    Operand a{A}, b{B}, c{C};
    void TearDown() override {
        EXPECT_EQ(ca.live(), 0) << "leaked blocks";
        EXPECT_FALSE(ca.bad_release);
    }
};

TEST_F(ExprTest, ProductSumTransposeAgainstDense) {
    PmMatrixExpr* p = pm_expr_product(a.leaf(al), b.leaf(al, &args), al);
    expect_mat(eval_dense(p), dense_mul(A, B));
    EXPECT_EQ(p->args(p), &args);  // product forwards to B
    pm_expr_destroy(p);

    // A and C are both 3 x 4, so the sum adds position by position; entries where both are zero
    // read 0 after eval_dense.
    PmMatrixExpr* s = pm_expr_sum(a.leaf(al), c.leaf(al, &args), al);
    Mat want = A;
    for (size_t k = 0; k < want.a.size(); ++k) want.a[k] += C.a[k];
    expect_mat(eval_dense(s), want);
    EXPECT_EQ(s->args(s), &args);  // sum forwards to B
    pm_expr_destroy(s);

    // The expected transpose is 4 x 3 with at(j, i) = A(i, j).
    PmMatrixExpr* t = pm_expr_transpose(a.leaf(al, &args), al);
    Mat at{4, 3, Dense(12)};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 4; ++j) at.a[j + i * 4] = A.at(i, j);
    expect_mat(eval_dense(t), at);
    EXPECT_EQ(t->args(t), &args);
    pm_expr_destroy(t);
}

TEST_F(ExprTest, ProductWithIdentityKeepsPatternAndValues) {
    PmSparsityPattern* id = pm_pattern_new_identity(4, al);
    PmRealVector* ones = pm_real_vector_new(4, al);
    for (size_t k = 0; k < 4; ++k) ones->data[k] = 1.0;
    // id and ones are released by the test after p is destroyed, and TearDown reports no bad
    // release, so the node does not free them itself.
    PmMatrixExpr* p = pm_matfun_times_constant(a.leaf(al, &args), id, ones, al);
    EXPECT_TRUE(pm_pattern_equal(p->pattern, &a.p));
    expect_mat(eval_dense(p), A);
    EXPECT_EQ(p->args(p), &args);  // the constant took the tree's block
    pm_expr_destroy(p);
    pm_pattern_free(id, al);
    pm_real_vector_free(ones, al);
}

TEST_F(ExprTest, ConstTimesForwardsToItsOperand) {
    // C's pattern and values are borrowed straight from the operand c and multiply B from the
    // left, giving a 3 x 2 result.
    PmMatrixExpr* e = pm_expr_const_times(&c.p, &c.v, b.leaf(al, &args), al);
    expect_mat(eval_dense(e), dense_mul(C, B));
    EXPECT_EQ(e->args(e), &args);
    pm_expr_destroy(e);
}

TEST_F(ExprTest, StackAndHcat) {
    // A fills rows 0 to 2 and C fills rows 3 to 5.
    PmMatrixExpr* s = pm_matfun_stack(a.leaf(al, &args), c.leaf(al), al);
    Mat want{6, 4, Dense(24)};
    for (size_t j = 0; j < 4; ++j)
        for (size_t i = 0; i < 3; ++i) {
            want.a[i + j * 6] = A.at(i, j);
            want.a[i + 3 + j * 6] = C.at(i, j);
        }
    expect_mat(eval_dense(s), want);
    EXPECT_EQ(s->args(s), &args);  // forwards to F
    pm_expr_destroy(s);

    PmMatrixExpr* h = pm_expr_hcat(a.leaf(al, &args), c.leaf(al), al);
    // In column-major order, appending C's buffer after A's gives the 3 x 8 matrix [A C].
    Mat wh{3, 8, A.a};
    wh.a.insert(wh.a.end(), C.a.begin(), C.a.end());
    expect_mat(eval_dense(h), wh);
    EXPECT_EQ(h->args(h), &args);
    pm_expr_destroy(h);
}

TEST_F(ExprTest, ScaledAndScaleByRef) {
    // With f = 0 the node still borrows A's pattern, so the entries stay in the pattern with value
    // 0.
    for (double f : {-1.0, 0.0, 2.5}) {
        PmMatrixExpr* e = pm_matfun_scaled(f, a.leaf(al), al);
        EXPECT_EQ(e->pattern, &a.p);  // borrowed
        Mat want = A;
        for (double& x : want.a) x *= f;
        expect_mat(eval_dense(e), want);
        pm_expr_destroy(e);
    }
    double s = 2.0;
    // The factor is read through the pointer at each evaluate, so changing s changes the next
    // result.
    PmMatrixExpr* e = pm_expr_scale_by_ref(&s, a.leaf(al), al);
    Mat want = A;
    for (double& x : want.a) x *= 2.0;
    expect_mat(eval_dense(e), want);
    s = -3.0;  // followed without a rebuild
    for (size_t k = 0; k < want.a.size(); ++k) want.a[k] = A.a[k] * -3.0;
    expect_mat(eval_dense(e), want);
    pm_expr_destroy(e);
}

TEST_F(ExprTest, SelectionModesAndMasks) {
    auto mask = [&](std::vector<uint8_t> bits) {
        PmBoolVector* m = pm_bool_vector_new(bits.size(), al);
        for (size_t i = 0; i < bits.size(); ++i) m->data[i] = bits[i];
        return m;
    };
    // rows {0, 2}, columns {1, 2, 3}
    PmMatrixExpr* s0 = pm_matfun_select(a.leaf(al), mask({1, 0, 1}), mask({0, 1, 1, 1}), al);
    // Rows 0 and 2 with columns 1 to 3 give A(0, 1..3) = 0, -3, 0 and A(2, 1..3) = 0, 0, 6, stored
    // column by column.
    expect_mat(eval_dense(s0), Mat{2, 3, {0, 0, -3, 0, 0, 6}});
    pm_expr_destroy(s0);
    // Mode 1 keeps A's 3 x 4 shape and drops the entries of masked-out row 1 in place.
    PmMatrixExpr* s1 = pm_expr_select(a.leaf(al), 1, mask({1, 0, 1}), nullptr, al);
    Mat w1 = A;
    for (size_t j = 0; j < 4; ++j) w1.a[1 + j * 3] = 0.0;
    expect_mat(eval_dense(s1), w1);
    pm_expr_destroy(s1);
    PmMatrixExpr* none = pm_expr_select(a.leaf(al), 1, mask({0, 0, 0}), nullptr, al);
    EXPECT_EQ(none->pattern->m, 3u);
    EXPECT_EQ(none->pattern->n, 4u);
    EXPECT_EQ(pm_pattern_nnz(none->pattern), 0u);
    pm_expr_destroy(none);
    // An unknown mode gives nullptr; TearDown still sees the leaf and the mask freed.
    EXPECT_EQ(pm_expr_select(a.leaf(al), 2, mask({1, 1, 1}), nullptr, al), nullptr);
    // masks that do not fit A's shape are refused (and still freed)
    EXPECT_EQ(pm_expr_select(a.leaf(al), 0, mask({1, 1}), nullptr, al), nullptr);
    // A row mask with two set bits cannot place B's four rows.
    EXPECT_EQ(pm_expr_expand(b.leaf(al), mask({1, 1, 0}), nullptr, al), nullptr);
}

TEST_F(ExprTest, ExpandEmbedAndBlocks) {
    auto mask = [&](std::vector<uint8_t> bits) {
        PmBoolVector* m = pm_bool_vector_new(bits.size(), al);
        for (size_t i = 0; i < bits.size(); ++i) m->data[i] = bits[i];
        return m;
    };
    // expansion of B (4 x 2) into 5 x 3: rows -> {0, 1, 3, 4}, columns -> {0, 2}
    PmMatrixExpr* x = pm_expr_expand(b.leaf(al), mask({1, 1, 0, 1, 1}), mask({1, 0, 1}), al);
    // Each set mask bit takes the next row or column of B in order, so B(0, 1) = 7 lands at (0,
    // 2), column-major index 0 + 2 * 5 = 10.
    expect_mat(eval_dense(x), Mat{5, 3, {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 7, 0, 0, -1, 0}});
    pm_expr_destroy(x);

    // Padding of 1 row above, 2 below, 1 column left and 0 right turns the 4 x 2 B into 7 x 3 with
    // B starting at (1, 1).
    PmMatrixExpr* e = pm_expr_embed(b.leaf(al, &args), 1, 2, 1, 0, al);
    Mat we{7, 3, Dense(21, 0.0)};
    for (size_t j = 0; j < 2; ++j)
        for (size_t i = 0; i < 4; ++i) we.a[i + 1 + (j + 1) * 7] = B.at(i, j);
    expect_mat(eval_dense(e), we);
    EXPECT_EQ(e->args(e), &args);
    pm_expr_destroy(e);

    // Half-open ranges, rows 1 to 2 and columns 1 to 3: A(1, 1..3) = 0, 4, 5 and A(2, 1..3) = 0,
    // 0, 6.
    PmMatrixExpr* blk = pm_expr_block(a.leaf(al), 1, 3, 1, 4, al);
    expect_mat(eval_dense(blk), Mat{2, 3, {0, 0, 4, 0, 5, 6}});
    pm_expr_destroy(blk);
    // The same entries stay at their original positions in a 3 x 4 result; all others are dropped.
    PmMatrixExpr* keep = pm_expr_block_keep_shape(a.leaf(al), 1, 3, 1, 4, al);
    expect_mat(eval_dense(keep), Mat{3, 4, {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 5, 6}});
    pm_expr_destroy(keep);
    // An empty column range 2 to 2 still gives a valid 2 x 0 pattern.
    PmMatrixExpr* empty = pm_expr_block(a.leaf(al), 0, 2, 2, 2, al);
    EXPECT_EQ(empty->pattern->m, 2u);
    EXPECT_EQ(empty->pattern->n, 0u);
    pm_expr_destroy(empty);
}

// R = A(rowmap, colmap) with -1 giving an empty row or column.
TEST_F(ExprTest, ReindexRepeatsAndDrops) {
    auto ivec = [&](std::vector<int32_t> v) {
        PmIntVector* x = pm_int_vector_new(v.size(), al);
        for (size_t i = 0; i < v.size(); ++i) x->data[i] = v[i];
        return x;
    };
    // Index 2 appears twice in each map, so that row and column are repeated; -1 leaves row 1 and
    // column 2 empty. For example want(0, 0) = A(2, 3) = 6.
    const std::vector<int32_t> rm = {2, -1, 0, 2}, cm = {3, 0, -1, 2, 2};
    PmMatrixExpr* r = pm_expr_reindex(a.leaf(al, &args), ivec(rm), ivec(cm), al);
    Mat want{4, 5, Dense(20, 0.0)};
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 5; ++j)
            if (rm[i] >= 0 && cm[j] >= 0) want.a[i + j * 4] = A.at(rm[i], cm[j]);
    expect_mat(eval_dense(r), want);
    EXPECT_EQ(r->args(r), &args);
    pm_expr_destroy(r);
    // Null maps keep every row and column where they are.
    PmMatrixExpr* id = pm_expr_reindex(a.leaf(al), nullptr, nullptr, al);
    expect_mat(eval_dense(id), A);
    pm_expr_destroy(id);
    // map entries past A's shape leave their row or column empty instead of reading out of range
    PmMatrixExpr* out = pm_expr_reindex(a.leaf(al), ivec({3, 1000, 2}), ivec({4, 3}), al);
    // Row 2 of the result maps to A's row 2 and column 1 to A's column 3, so the only entry is 6
    // at index 2 + 1 * 3 = 5.
    expect_mat(eval_dense(out), Mat{3, 2, {0, 0, 0, 0, 0, 6}});
    pm_expr_destroy(out);
}

// Snapshot constants show the values of the last reevaluate; scale_by_ref drives them.
TEST_F(ExprTest, SnapshotReflectsLastReevaluate) {
    double s = 1.0;
    PmExprSnapshot* snap =
        pm_expr_snapshot_new(pm_expr_scale_by_ref(&s, a.leaf(al, &args), al), al);
    // The constant reports the wrapped tree's args and at first shows A, the values at s = 1.
    PmMatrixExpr* k = snap->make_constant(snap);
    EXPECT_EQ(k->args(k), &args);
    expect_mat(eval_dense(k), A);
    s = 4.0;
    expect_mat(eval_dense(k), A);  // not yet reevaluated
    // Only here does the snapshot read s again, so the constant now shows 4 A.
    snap->reevaluate(snap, &args);
    Mat want = A;
    for (double& x : want.a) x *= 4.0;
    expect_mat(eval_dense(k), want);
    pm_expr_destroy(k);
    snap->destroy(snap);
}

// Destroying a tree frees every owned node once (TearDown checks for leaks and double
// releases); borrowed operands survive.
TEST_F(ExprTest, TreeOwnership) {
    PmMatrixExpr* owned =
        pm_matfun_constant_owned(pm_pattern_dup(&c.p, al), pm_real_vector_dup(&c.v, al), &args, al);
    PmMatrixExpr* ab =
        pm_expr_product(a.leaf(al), pm_expr_reindex(b.leaf(al), nullptr, nullptr, al), al);
    // The double transpose returns the 3 x 2 product A B, scaled by 2; the zero-padding embed
    // followed by the block keeps C's first two columns. Stacking both gives 6 x 2.
    PmMatrixExpr* tree =
        pm_matfun_stack(pm_matfun_scaled(2.0, pm_expr_transpose(pm_expr_transpose(ab, al), al), al),
                        pm_expr_block(pm_expr_embed(owned, 0, 0, 0, 0, al), 0, 3, 0, 2, al), al);
    ASSERT_NE(tree, nullptr);
    Mat ab2 = dense_mul(A, B);
    Mat want{6, 2, Dense(12)};
    for (size_t j = 0; j < 2; ++j)
        for (size_t i = 0; i < 3; ++i) {
            want.a[i + j * 6] = 2.0 * ab2.at(i, j);
            // Column 1 of C is empty, so rows 3 to 5 of the second column are 0.
            want.a[i + 3 + j * 6] = C.at(i, j);
        }
    expect_mat(eval_dense(tree), want);
    pm_expr_destroy(tree);
    EXPECT_EQ(a.c.x[0], 1.0);  // borrowed values untouched

    // Shape mismatches give NULL and still destroy the operands.
    EXPECT_EQ(pm_expr_sum(a.leaf(al), b.leaf(al), al), nullptr);
    EXPECT_EQ(pm_expr_product(a.leaf(al), c.leaf(al), al), nullptr);
    EXPECT_EQ(pm_matfun_stack(a.leaf(al), b.leaf(al), al), nullptr);

    // A frozen copy that adopts the tree it came from.
    PmMatrixExpr* inner = pm_expr_product(a.leaf(al, &args), b.leaf(al, &args), al);
    PmSparsityPattern* fp = pm_pattern_dup(inner->pattern, al);
    PmRealVector* fv = pm_real_vector_new(pm_pattern_nnz(fp), al);
    // inner is evaluated once into fv; frozen then shows those fixed values, and destroying it
    // releases fp, fv and inner together.
    inner->evaluate(&args, fv, inner->state);
    PmMatrixExpr* frozen = pm_matfun_constant_adopt(fp, fv, inner, al);
    EXPECT_EQ(frozen->args(frozen), &args);
    expect_mat(eval_dense(frozen), dense_mul(A, B));
    pm_expr_destroy(frozen);
}

TEST_F(ExprTest, EmptyConstant) {
    // A 0 x 0 operand gives a leaf with no entries; evaluating into a null buffer of size 0 must
    // not write anything.
    Operand z{Mat{0, 0, {}}};
    PmMatrixExpr* e = z.leaf(al);
    PmRealVector out{0, nullptr};
    e->evaluate(nullptr, &out, e->state);
    pm_expr_destroy(e);
}

TEST(ExprAlloc, ConstructorsFailCleanly) {
    Operand a{A}, b{B};
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* al) {
            return pm_expr_product(a.leaf(al),
                                   pm_expr_transpose(pm_expr_transpose(b.leaf(al), al), al), al);
        },
        [&](PmMatrixExpr* e, PmAllocator*) { pm_expr_destroy(e); }));
    // Both scalings share one node: fixed and borrowed factor alike.
    double s = 2.0;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* al) { return pm_matfun_scaled(3.0, a.leaf(al), al); },
        [&](PmMatrixExpr* e, PmAllocator*) { pm_expr_destroy(e); }));
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* al) { return pm_expr_scale_by_ref(&s, a.leaf(al), al); },
        [&](PmMatrixExpr* e, PmAllocator*) { pm_expr_destroy(e); }));
    // A separate allocator shows that, with a null factor, the leaf is still freed even though
    // nullptr comes back.
    msp_test::CountingAllocator c;
    EXPECT_EQ(pm_expr_scale_by_ref(nullptr, a.leaf(c.get()), c.get()), nullptr);
    EXPECT_EQ(c.live(), 0) << "the operand is taken over also when the factor is missing";
}

}  // namespace
