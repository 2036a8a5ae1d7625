/*
 * Tests the in-place dense LU with partial pivoting and its forward and backward substitutions,
 * all on column-major arrays. Hand-worked cases fix the permutation and the packed factor exactly,
 * a random 7 x 7 matrix is checked against LAPACK's dgetrf, and its factor is then used to solve
 * two right-hand sides. The factor call must come first, and both substitutions read the packed
 * array and the permutation it leaves behind. A last case shows what the unit-diagonal flag
 * changes in each substitution.
 */
#include "runtime/foundation/linsolve/ne_dense_lu.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// LAPACK's LU. ipiv records 1-based row swaps applied one after another.
extern "C" void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv,
                        int* info);

namespace {

// Column-major from rows.
std::vector<double> from_rows(std::initializer_list<std::initializer_list<double>> rows) {
    // Row i, column j lands at a[i + j*n]. n is taken from the row count, so the input must be
    // square.
    const int n = static_cast<int>(rows.size());
    std::vector<double> a(n * n);
    int i = 0;
    for (auto r : rows) {
        int j = 0;
        for (double v : r) a[i + j++ * n] = v;
        ++i;
    }
    return a;
}

TEST(DenseLu, HandWorkedCases) {
    struct Case {
        const char* name;
        std::vector<double> a;
        std::vector<int> perm;
        std::vector<double> factor;
    } cases[] = {
        // [[2,1],[4,3]]: rows swap, multiplier 0.5, U = [[4,3],[0,-0.5]].
        {"swap", from_rows({{2, 1}, {4, 3}}), {1, 0}, from_rows({{4, 3}, {0.5, -0.5}})},
        // Equal magnitudes in rows 0 and 1: the first wins, no swap.
        {"tie", from_rows({{-2, 1}, {2, 5}}), {0, 1}, from_rows({{-2, 1}, {-1, 6}})},
        // A zero column leaves a zero pivot and the column below it unchanged.
        {"zero column",
         from_rows({{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}),
         {0, 2, 1},
         from_rows({{0, 1, 2}, {0, 5, 7}, {0, 0.6, -0.2}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.perm.size());
        // Filled with -1 so that every slot has to be written by the factor.
        std::vector<int> perm(n, -1);
        EXPECT_EQ(ne_dense_lu_factor_in_place(c.a.data(), n, perm.data()), n);
        EXPECT_EQ(perm, c.perm);
        // The packed result keeps unit-L multipliers below the diagonal and U on and above it. In
        // "zero column" the pivot 5 replaces 3, the multiplier is 3/5 = 0.6, and U(2,2) = 4 -
        // 0.6*7 = -0.2.
        for (int k = 0; k < n * n; ++k) EXPECT_NEAR(c.a[k], c.factor[k], 1e-14) << k;
    }
}

TEST(DenseLu, MatchesLapackAndSolves) {
    const int n = 7, nrhs = 2;
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> a(n * n), x_true(n * nrhs);
    for (auto& v : a) v = d(gen);
    for (auto& v : x_true) v = d(gen);
    // b = A x_true per side.
    std::vector<double> b(n * nrhs, 0.0);
    // Right-hand side r is stored at offset r*n, one column after another.
    for (int r = 0; r < nrhs; ++r)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b[r * n + i] += a[i + j * n] * x_true[r * n + j];

    std::vector<double> ref = a;
    std::vector<int> ipiv(n);
    int info = 0;
    dgetrf_(&n, &n, ref.data(), &n, ipiv.data(), &info);
    ASSERT_EQ(info, 0);
    std::vector<int> ref_perm(n);
    for (int i = 0; i < n; ++i) ref_perm[i] = i;
    // Applying LAPACK's sequential swaps to the identity gives perm[i], the original row that ends
    // up at position i.
    for (int i = 0; i < n; ++i) std::swap(ref_perm[i], ref_perm[ipiv[i] - 1]);

    std::vector<int> perm(n);
    ne_dense_lu_factor_in_place(a.data(), n, perm.data());
    EXPECT_EQ(perm, ref_perm);
    for (int k = 0; k < n * n; ++k) EXPECT_NEAR(a[k], ref[k], 1e-12) << k;

    std::vector<double> y(n * nrhs), x(n * nrhs);
    // Flag 1 treats L's diagonal as unit and solves L y = P b. The return is the number of
    // right-hand sides.
    EXPECT_EQ(ne_dense_lu_forward(a.data(), b.data(), y.data(), n, nrhs, perm.data(), 1), nrhs);
    // Backward substitution is handed the last diagonal entry of U and the last entry of y, and
    // flag 0 divides by U's diagonal.
    ne_dense_lu_backward(&a[n * n - 1], &y[n - 1], x.data(), n, nrhs, 0);
    for (int k = 0; k < n * nrhs; ++k) EXPECT_NEAR(x[k], x_true[k], 1e-10) << k;
}

TEST(DenseLu, UnitFlagSkipsDivision) {
    // Lower triangle [[2,0],[1,4]] used as non-unit, then as unit.
    std::vector<double> f = from_rows({{2, 9}, {1, 4}});
    const int perm[2] = {1, 0};
    const double b[2] = {6, 2};  // permuted: (2, 6)
    double y[2];
    // With flag 0: y0 = 2/2 = 1, then y1 = (6 - 1*1)/4 = 1.25.
    ne_dense_lu_forward(f.data(), b, y, 2, 1, perm, 0);
    EXPECT_DOUBLE_EQ(y[0], 1.0);
    EXPECT_DOUBLE_EQ(y[1], 1.25);
    // With flag 1 no division happens: y0 = 2, then y1 = 6 - 2 = 4.
    ne_dense_lu_forward(f.data(), b, y, 2, 1, perm, 1);
    EXPECT_DOUBLE_EQ(y[0], 2.0);
    EXPECT_DOUBLE_EQ(y[1], 4.0);
    // Upper [[2,9],[.,4]]: unit back substitution x1 = 3, x0 = 20 - 27.
    const double yb[2] = {20, 3};
    double x[2];
    // &f[3] is the (1,1) entry of the 2 x 2 column-major array, and &yb[1] is the last y.
    ne_dense_lu_backward(&f[3], &yb[1], x, 2, 1, 1);
    EXPECT_DOUBLE_EQ(x[1], 3.0);
    EXPECT_DOUBLE_EQ(x[0], -7.0);
}

}  // namespace
