/*
 * Tests pattern constructors, duplication and comparison, and dense matrices filled from a pattern
 * and a value vector. Patterns are compressed-column: jc holds n+1 column starts and ir holds
 * jc[n] row indices, stored as null when there are none. Each test builds its objects on a
 * CountingAllocator whose live count must fall back to zero. fails_cleanly is handed each
 * constructor together with its release function, must return true, and otherwise the failing
 * allocation number in where is streamed into the message.
 */
#include "runtime/foundation/sparse/pm_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/core/pm_dense.h"
#include "tests/runtime/foundation/alloc_fixture.h"

using msp_test::CountingAllocator;
using msp_test::fails_cleanly;

namespace {
// Copies the n+1 column starts, so jc must be non-null even for a pattern with no columns.
std::vector<int32_t> jc_of(const PmSparsityPattern* p) { return {p->jc, p->jc + p->n + 1}; }
std::vector<int32_t> ir_of(const PmSparsityPattern* p) {
    // Reads jc[n] row indices; a null ir yields an empty vector so the entry-free cases compare
    // against {}.
    return p->ir ? std::vector<int32_t>(p->ir, p->ir + p->jc[p->n]) : std::vector<int32_t>{};
}
}  // namespace

TEST(PmPattern, Constructors) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    struct Case {
        PmSparsityPattern* p;
        size_t m, n;
        std::vector<int32_t> jc, ir;
    };
    // partial_identity(2, 4) gives a 4x4 pattern whose first 2 columns hold their diagonal entry,
    // so jc stays at 2 after column 1.
    Case cases[] = {
        {pm_pattern_new_full(2, 3, a), 2, 3, {0, 2, 4, 6}, {0, 1, 0, 1, 0, 1}},
        {pm_pattern_new_full(0, 3, a), 0, 3, {0, 0, 0, 0}, {}},
        {pm_pattern_new_empty(3, 2, a), 3, 2, {0, 0, 0}, {}},
        {pm_pattern_new_partial_identity(2, 4, a), 4, 4, {0, 1, 2, 2, 2}, {0, 1}},
        {pm_pattern_new_identity(3, a), 3, 3, {0, 1, 2, 3}, {0, 1, 2}},
        {pm_pattern_new_identity(0, a), 0, 0, {0}, {}},
    };
    for (Case& k : cases) {
        ASSERT_NE(k.p, nullptr);
        EXPECT_EQ(k.p->m, k.m);
        EXPECT_EQ(k.p->n, k.n);
        EXPECT_EQ(jc_of(k.p), k.jc);
        EXPECT_EQ(ir_of(k.p), k.ir);
        // An empty index list must be stored as a null ir, not as a zero-length allocation.
        if (k.ir.empty()) {
            EXPECT_EQ(k.p->ir, nullptr);
        }
        pm_pattern_free(k.p, a);
    }
    // Asking for more diagonal entries (5) than there are columns (4) is refused.
    EXPECT_EQ(pm_pattern_new_partial_identity(5, 4, a), nullptr);
    // Sizes beyond 32-bit entry numbers, or whose product wraps, are refused up front.
    EXPECT_EQ(pm_pattern_new(size_t{1} << 31, 1, 1, a), nullptr);
    // 2^16 x 2^16 is 2^32 entries, beyond what an int32 jc can count.
    EXPECT_EQ(pm_pattern_new_full(size_t{1} << 16, size_t{1} << 16, a), nullptr);
    // 2^32 x 2^32 wraps to 0 in a 64-bit size_t, so the product itself has to be checked, not just
    // its result.
    EXPECT_EQ(pm_dense_new(size_t{1} << 32, size_t{1} << 32, a), nullptr);
    // Refused calls must leave no allocation behind.
    EXPECT_EQ(c.live(), 0);
}

TEST(PmPattern, DupEqualAndAsymmetricCompare) {
    CountingAllocator c;
    PmSparsityPattern* f = pm_pattern_new_full(2, 3, c.get());
    PmSparsityPattern* d = pm_pattern_dup(f, c.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pm_pattern_equal(f, d), 1);
    // ir[5] was 1, the row of the last entry of the 2x3 full pattern.
    d->ir[5] = 0;
    EXPECT_EQ(pm_pattern_equal(f, d), 0);
    // Only a's n and nnz are used: the leading columns of a wider pattern match.
    PmSparsityPattern* g = pm_pattern_new_full(2, 4, c.get());
    // Aggregate order is m, n, jc, ir; the arrays are borrowed from g and released only with g.
    PmSparsityPattern sub{2, 2, g->jc, g->ir};  // first two columns, jc[2] = 4
    EXPECT_EQ(pm_pattern_equal(&sub, g), 1);
    pm_pattern_free(f, c.get());
    pm_pattern_free(d, c.get());
    pm_pattern_free(g, c.get());
    EXPECT_EQ(c.live(), 0);
}

TEST(PmPattern, InitWritesNothingThroughFailure) {
    for (long k : {0L, 1L}) {
        CountingAllocator c(k);
        PmSparsityPattern p;
        // For both allocator settings init returns 1 and must leave nothing allocated.
        EXPECT_EQ(pm_pattern_init(&p, 4, 2, 3, c.get()), 1);
        EXPECT_EQ(c.live(), 0);
    }
    long where = 0;
    auto free_p = [](PmSparsityPattern* p, PmAllocator* a) { pm_pattern_free(p, a); };
    EXPECT_TRUE(
        fails_cleanly([](PmAllocator* a) { return pm_pattern_new(3, 2, 2, a); }, free_p, &where))
        << where;
    EXPECT_TRUE(
        fails_cleanly([](PmAllocator* a) { return pm_pattern_new_full(3, 2, a); }, free_p, &where))
        << where;
    EXPECT_TRUE(
        fails_cleanly([](PmAllocator* a) { return pm_pattern_new_identity(4, a); }, free_p, &where))
        << where;
    EXPECT_TRUE(fails_cleanly(
        [](PmAllocator* a) {
            // The source uses the default allocator so only dup's own allocations reach the
            // allocator under test.
            PmSparsityPattern* f = pm_pattern_new_full(2, 2, pm_default_allocator());
            PmSparsityPattern* d = pm_pattern_dup(f, a);
            pm_pattern_free(f, pm_default_allocator());
            return d;
        },
        free_p, &where))
        << where;
}

TEST(PmDense, FromSparseCountAndColumns) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    PmSparsityPattern* full = pm_pattern_new_full(2, 3, a);
    double v[6] = {1, 2, 3, 4, 5, 6};
    PmRealVector vals{6, v};
    PmDenseMatrix* d = pm_dense_new(2, 3, a);
    d->values[0] = 99;
    // The 99 is overwritten: with a full pattern, vals land in values in column-major order.
    pm_dense_from_sparse(d, &vals, full);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d->values[i], i + 1);

    // Partial identity scatters onto the diagonal only, zeroing the rest.
    PmSparsityPattern* pid = pm_pattern_new_partial_identity(2, 3, a);
    PmDenseMatrix* e = pm_dense_new(3, 3, a);
    e->values[8] = 5;
    double w[2] = {7, 8};
    PmRealVector wv{2, w};
    // Positions outside the pattern, like values[8] = 5, are reset to zero.
    pm_dense_from_sparse(e, &wv, pid);
    const double want[9] = {7, 0, 0, 0, 8, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(e->values[i], want[i]);

    d->values[1] = std::nan("");
    d->values[2] = -0.0;
    // d now holds {1, NaN, -0.0, 4, 5, 6}: 1, NaN, 4, 5 and 6 count.
    EXPECT_EQ(pm_dense_count_nonzeros(d), 5u);  // NaN counts, -0.0 does not

    uint8_t flags[3] = {0, 2, 0};  // any nonzero byte is set
    PmBoolVector fl{3, flags};
    PmDenseMatrix* x = pm_dense_dup(d, a);
    EXPECT_EQ(pm_dense_equal(x, d), 1);  // same NaN bits
    // flags {0, 2, 0} clears column 1, that is values[2] and values[3] of the 2-row matrix,
    // writing +0.0 over the -0.0.
    pm_dense_zero_columns(x, &fl);
    EXPECT_EQ(x->values[2], 0.0);
    EXPECT_EQ(std::signbit(x->values[2]), false);
    EXPECT_EQ(x->values[3], 0.0);
    EXPECT_EQ(x->values[4], 5.0);
    EXPECT_EQ(pm_dense_equal(x, d), 0);
    // Column 0 holds the NaN in both matrices and still compares equal.
    EXPECT_EQ(pm_dense_columns_equal(x, 0, d, 0, 1), 1);
    EXPECT_EQ(pm_dense_columns_equal(x, 1, d, 1, 1), 0);
    EXPECT_EQ(pm_dense_columns_equal(x, 2, d, 2, 1), 1);
    // Copies one column, d's column 2, into x's column 0: values 5 and 6.
    pm_dense_copy_columns(x, 0, d, 2, 1);
    EXPECT_EQ(x->values[0], 5.0);
    EXPECT_EQ(x->values[1], 6.0);
    pm_dense_zero(x);
    EXPECT_EQ(pm_dense_count_nonzeros(x), 0u);

    PmDenseMatrix* empty = pm_dense_new(0, 4, a);
    // A matrix with zero rows allocates no value array.
    EXPECT_EQ(empty->values, nullptr);
    EXPECT_EQ(pm_dense_count_nonzeros(empty), 0u);
    EXPECT_EQ(pm_dense_equal(empty, empty), 1);

    for (PmDenseMatrix* m : {d, e, x, empty}) pm_dense_free(m, a);
    pm_pattern_free(full, a);
    pm_pattern_free(pid, a);
    EXPECT_EQ(c.live(), 0);
    long where = 0;
    EXPECT_TRUE(fails_cleanly([](PmAllocator* al) { return pm_dense_new(3, 2, al); }, pm_dense_free,
                              &where))
        << where;
}
