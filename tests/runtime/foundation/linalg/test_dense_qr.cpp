/*
 * Tests the dense QR solver with column pivoting. Qr creates a solver, copies column-major values
 * into its matrix, and reads R and the coefficients back from that same array. factor(start, end)
 * runs first and returns the rank. rank, condition, solve, in_range, dependency_coefficients and
 * columns_in_range are then checked against LAPACK's pivoted QR and least squares, and against
 * hand-worked cases. Allocation failures during creation are checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../alloc_fixture.h"
#include "lapack_oracle.h"
#include "runtime/foundation/linsolve/pm_qr.h"

namespace {

struct Qr {
    PmDenseQrSolver* s;
    Qr(size_t m, size_t n) : s(pm_dense_qr_solver_new(m, n, pm_default_allocator())) {}
    ~Qr() { s->destroy(s); }
    void fill(const std::vector<double>& a) { std::copy(a.begin(), a.end(), s->matrix->values); }
    // Column-major read with leading dimension m.
    double r(size_t i, size_t j) const { return s->matrix->values[i + j * s->matrix->m]; }
};

std::vector<double> random_matrix(size_t m, size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(m * n);
    for (double& x : a) x = u(g);
    return a;
}

std::vector<double> abs_diag(const Qr& q, size_t k) {
    std::vector<double> d;
    for (size_t i = 0; i < k; ++i) d.push_back(std::fabs(q.r(i, i)));
    return d;
}

// m x n with rank r: columns r.. are fixed combinations of the first r.
std::vector<double> low_rank(size_t m, size_t n, size_t r, unsigned seed) {
    std::vector<double> a = random_matrix(m, n, seed);
    for (size_t j = r; j < n; ++j)
        for (size_t i = 0; i < m; ++i) {
            double s = 0.0;
            // Coefficient (c + j)*0.5 - 1. For j = 2 and c = 0 it is 0, so column 2 is 0.5 times
            // column 1 when r = 2.
            for (size_t c = 0; c < r; ++c) s += (double(c + j) * 0.5 - 1.0) * a[i + c * m];
            a[i + j * m] = s;
        }
    return a;
}

TEST(DenseQr, NormIsOverflowFreeHypotAccumulation) {
    const double big[] = {3e300, 4e300};
    // Squaring 3e300 would overflow a double, so getting exactly 5e300 shows the sum is scaled.
    EXPECT_DOUBLE_EQ(pm_scaled_norm2(2, big), 5e300);
    const double mixed[] = {0.0, -3.0, 0.0, 4.0};
    EXPECT_DOUBLE_EQ(pm_scaled_norm2(4, mixed), 5.0);
    // A zero length gives 0 without reading the pointer.
    EXPECT_EQ(pm_scaled_norm2(0, nullptr), 0.0);
}

// The reflector is scaled by multiplying with 1/nrm: 3 x (1/5) rounds to 0.6000000000000001
// where 3 / 5 gives 0.6, and the stored reflector keeps that bit.
TEST(DenseQr, ReflectorIsScaledByTheReciprocalOfTheNorm) {
    Qr q(2, 1);
    q.fill({4, 3});
    EXPECT_EQ(q.s->factor(q.s, 0, 1), 1);
    EXPECT_EQ(q.r(1, 0), 0.6000000000000001);
}

// |diag R| and rank against LAPACK's pivoted QR, full-rank and rank-deficient.
TEST(DenseQr, DiagonalAndRankMatchLapack) {
    struct Case {
        size_t m, n, r;
        unsigned seed;
    };
    for (Case c : {Case{6, 4, 4, 1}, Case{4, 6, 4, 2}, Case{7, 5, 3, 3}, Case{5, 5, 2, 4},
                   Case{1, 3, 1, 5}}) {
        std::vector<double> a = low_rank(c.m, c.n, c.r, c.seed);
        Qr q(c.m, c.n);
        q.fill(a);
        // The return value is the rank found.
        EXPECT_EQ(q.s->factor(q.s, 0, c.n), int(c.r)) << c.m << "x" << c.n;
        EXPECT_EQ(q.s->rank(q.s), int(c.r));
        std::vector<double> want = lapack_qr_abs_diag(int(c.m), int(c.n), a);
        std::vector<double> got = abs_diag(q, std::min(c.m, c.n));
        // Only the first r diagonals are compared; past the rank both sides hold rounding noise,
        // and the solver's must stay below 1e-14.
        for (size_t i = 0; i < c.r; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
        for (size_t i = c.r; i < got.size(); ++i) EXPECT_LT(got[i], 1e-14);
        // permutation is a permutation
        std::vector<int32_t> p(q.s->permutation->data, q.s->permutation->data + c.n);
        std::sort(p.begin(), p.end());
        for (size_t j = 0; j < c.n; ++j) EXPECT_EQ(p[j], int32_t(j));
        // The condition estimate, the ratio of the largest to the smallest |diag R|, is checked
        // only at full rank.
        if (c.r == std::min(c.m, c.n)) {
            EXPECT_NEAR(q.s->condition(q.s),
                        *std::max_element(want.begin(), want.end()) /
                            *std::min_element(want.begin(), want.end()),
                        1e-9);
        }
    }
}

TEST(DenseQr, ZeroMatrix) {
    Qr q(3, 2);
    // No column is pivoted, so the rank and the condition are both 0.
    EXPECT_EQ(q.s->factor(q.s, 0, 2), 0);
    EXPECT_EQ(q.s->condition(q.s), 0.0);
    std::vector<double> x(3, 7.0), b = {1.0, 2.0}, y = {0.0, 1.0, 0.0};
    PmRealVector xv{3, x.data()}, bv{2, b.data()}, yv{3, y.data()};
    // Here b has n = 2 entries and x has m = 3. The solve zeroes all of x and returns the rank 0.
    EXPECT_EQ(q.s->solve(q.s, &xv, &bv), 0);
    EXPECT_EQ(x, std::vector<double>(3, 0.0));
    EXPECT_EQ(q.s->in_range(q.s, &yv), 0);
}

TEST(DenseQr, EqualColumnsGiveCoefficientOneAndAreInRange) {
    // columns: u, v, u
    std::vector<double> a = {1, 2, 0, 2, 0, 1, -1, 1, 1, 2, 0, 2};
    Qr q(4, 3);
    q.fill(a);
    EXPECT_EQ(q.s->factor(q.s, 0, 3), 2);
    std::vector<double> u(a.begin(), a.begin() + 4);
    PmRealVector uv{4, u.data()};
    EXPECT_EQ(q.s->in_range(q.s, &uv), 1);
    std::vector<double> e = {0, 0, 0, 1};
    PmRealVector ev{4, e.data()};
    EXPECT_EQ(q.s->in_range(q.s, &ev), 0);
    q.s->dependency_coefficients(q.s);
    const int32_t* p = q.s->permutation->data;
    // The third pivot position holds the dependent copy of u.
    int32_t dep = p[2];
    ASSERT_TRUE(dep == 0 || dep == 2);
    int32_t twin = dep == 0 ? 2 : 0;
    // Its coefficient column in R reads 1 on its twin and 0 on v.
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(q.r(k, 2), p[k] == twin ? 1.0 : 0.0, 1e-12) << k;
}

TEST(DenseQr, CoefficientsRebuildDependentColumns) {
    const size_t m = 6, n = 5, r = 3;
    std::vector<double> a = low_rank(m, n, r, 11);
    Qr q(m, n);
    q.fill(a);
    ASSERT_EQ(q.s->factor(q.s, 0, n), int(r));
    q.s->dependency_coefficients(q.s);
    const int32_t* p = q.s->permutation->data;
    for (size_t i = r; i < n; ++i)
        for (size_t row = 0; row < m; ++row) {
            double s = 0.0;
            // Column i's first r entries rebuild the permuted column p[i] from the pivot columns
            // p[0..r-1].
            for (size_t k = 0; k < r; ++k) s += q.r(k, i) * a[row + p[k] * m];
            EXPECT_NEAR(s, a[row + p[i] * m], 1e-12);
        }
}

TEST(DenseQr, AbsoluteToleranceIgnoresScale) {
    // a column of norm 1e-15 next to columns of size 1e6 is dependent; 1e-13 is not.
    for (double tiny : {1e-15, 1e-13}) {
        std::vector<double> a = {1e6, 0, 0, 0, 1e6, 0, 0, 0, tiny};
        Qr q(3, 3);
        q.fill(a);
        // The dependence threshold is absolute and lies between 1e-15 and 1e-13, whatever the 1e6
        // entries.
        EXPECT_EQ(q.s->factor(q.s, 0, 3), tiny < 1e-14 ? 2 : 3);
    }
}

TEST(DenseQr, SingleRowAndTiesPickLeftmost) {
    Qr one(1, 2);
    // |0.5| equals |-0.5|, so the leftmost column wins.
    one.fill({0.5, -0.5});
    EXPECT_EQ(one.s->factor(one.s, 0, 2), 1);
    EXPECT_EQ(one.s->permutation->data[0], 0);
    // With a single row no reflector is applied, so the sign is kept.
    EXPECT_EQ(one.r(0, 0), 0.5);  // no reflector for the last row
    Qr tie(3, 3);
    // The column norms are 2, 2 and 1. The tie picks column 0, and after that column 1 still has
    // norm 2 against 1.
    tie.fill({0, 2, 0, 2, 0, 0, 0, 0, 1});
    tie.s->factor(tie.s, 0, 3);
    EXPECT_EQ(tie.s->permutation->data[0], 0);
    EXPECT_EQ(tie.s->permutation->data[1], 1);
}

// A factor with start > 0 continues the earlier reflectors: the new pivot's diagonal is
// the norm of its component orthogonal to the columns already factored.
TEST(DenseQr, ContinuedFactorisation) {
    // e0, e1 | e0 + e1, (1, 2, 3, 4)
    std::vector<double> a = {1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 2, 3, 4};
    Qr q(4, 4);
    q.fill(a);
    EXPECT_EQ(q.s->factor(q.s, 0, 2), 2);
    // Continuing from column 2, e0 + e1 has no residual left, while (1, 2, 3, 4) leaves (0, 0, 3,
    // 4) of norm 5. The cumulative rank 3 is returned.
    EXPECT_EQ(q.s->factor(q.s, 2, 4), 3);
    EXPECT_EQ(q.s->permutation->data[2], 3);
    EXPECT_NEAR(std::fabs(q.r(2, 2)), 5.0, 1e-14);
    EXPECT_LT(std::fabs(q.r(3, 3)), 1e-14);
    // y = 3 e0 - e1 lies in the span of the first two pivots.
    std::vector<double> y = {3, -1, 0, 0};
    PmRealVector yv{4, y.data()};
    EXPECT_EQ(q.s->in_range(q.s, &yv), 1);
}

// Minimum-norm solution of D'x = b against LAPACK's least squares on D'.
TEST(DenseQr, TransposedSolveIsMinimumNorm) {
    struct Case {
        size_t m, n, r;
        unsigned seed;
    };
    for (Case c : {Case{5, 3, 3, 21}, Case{4, 4, 4, 22}, Case{6, 4, 2, 23}}) {
        std::vector<double> a = low_rank(c.m, c.n, c.r, c.seed);
        // consistent right-hand side b = D' z
        std::vector<double> z = random_matrix(c.m, 1, c.seed + 100), b(c.n, 0.0);
        for (size_t j = 0; j < c.n; ++j)
            for (size_t i = 0; i < c.m; ++i) b[j] += a[i + j * c.m] * z[i];
        // at is D' stored as an n x m column-major array, for LAPACK's minimum-norm solve.
        std::vector<double> at(c.n * c.m);
        for (size_t i = 0; i < c.m; ++i)
            for (size_t j = 0; j < c.n; ++j) at[j + i * c.n] = a[i + j * c.m];
        std::vector<double> want = lapack_lstsq(int(c.n), int(c.m), at, b);
        Qr q(c.m, c.n);
        q.fill(a);
        q.s->factor(q.s, 0, c.n);
        // Prefilled with 9 so that every entry must be written.
        std::vector<double> x(c.m, 9.0);
        PmRealVector xv{c.m, x.data()}, bv{c.n, b.data()};
        EXPECT_EQ(q.s->solve(q.s, &xv, &bv), int(c.r));
        for (size_t i = 0; i < c.m; ++i) EXPECT_NEAR(x[i], want[i], 1e-10) << i;
        if (c.r == std::min(c.m, c.n)) {
            std::fill(x.begin(), x.end(), 9.0);
            EXPECT_EQ(q.s->solve_exact_rank(q.s, &xv, &bv), int(c.r));
            for (size_t i = 0; i < c.m; ++i) EXPECT_NEAR(x[i], want[i], 1e-10) << i;
        }
    }
}

TEST(DenseQr, ColumnsInRangeOfSparseMatrix) {
    // D = [e0 e1] in R^3; sparse columns: 2 e0 - e1 (in), e2 (out), empty (in)
    Qr q(3, 2);
    q.fill({1, 0, 0, 0, 1, 0});
    q.s->factor(q.s, 0, 2);
    // Column 0 holds rows 0 and 1 (values 2 and -1), column 1 holds row 2, and column 2 is empty.
    int32_t jc[] = {0, 2, 3, 3}, ir[] = {0, 1, 2};
    PmSparsityPattern p{3, 3, jc, ir};
    double v[] = {2.0, -1.0, 1.0};
    PmRealVector vals{3, v};
    // Every flag starts at 9, so each one has to be overwritten.
    uint8_t f[3] = {9, 9, 9};
    PmBoolVector flags{3, f};
    q.s->columns_in_range(q.s, &flags, &p, &vals);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 1);
}

TEST(DenseQr, CreationFailsCleanly) {
    EXPECT_TRUE(
        msp_test::fails_cleanly([](PmAllocator* a) { return pm_dense_qr_solver_new(4, 3, a); },
                                [](PmDenseQrSolver* s, PmAllocator*) { s->destroy(s); }));
    // One allocation refused alone, the later ones granted: still no solver with a part
    // missing, and nothing left behind.
    bool built = false;
    // Stops at the first k whose run refused nothing, and at most 100 values of k are tried.
    for (long k = 0; !built && k < 100; ++k) {
        msp_test::CountingAllocator c(k);
        c.only_one = true;
        PmDenseQrSolver* s = pm_dense_qr_solver_new(4, 3, c.get());
        // A run with no refusal must build a solver, and any run with a refusal must return null.
        built = c.failures == 0;
        EXPECT_EQ(s != nullptr, built) << "refused allocation " << k;
        if (s) s->destroy(s);
        EXPECT_EQ(c.live(), 0) << "refused allocation " << k;
    }
    EXPECT_TRUE(built);
}

}  // namespace
