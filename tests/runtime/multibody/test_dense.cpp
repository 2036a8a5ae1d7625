// Small dense kernels against LAPACK and hand-worked cases.
#include "runtime/multibody/sm_dense.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mbt::Mat;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Exact reciprocal 1-norm condition of an upper triangular R (column-major, n x n) via dtrtri.
double exact_rcond_upper(const Mat& f, int n) {
    Mat r(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) r[i + j * n] = f[i + j * n];
    const double rn = sm_mat_norm1(n, n, r.data());
    int info = 0;
    dtrtri_("U", "N", &n, r.data(), &n, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return 1.0 / (rn * sm_mat_norm1(n, n, r.data()));
}
}  // namespace

TEST(Cholesky, HandWorkedFactorKeepsMirror) {
    double a[4] = {4, 2, 2, 3};
    ASSERT_EQ(sm_cholesky_factor(a, 2), 0);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[2], 1.0);  // R(0, 1)
    EXPECT_EQ(a[1], 1.0);  // mirror at (1, 0)
    EXPECT_DOUBLE_EQ(a[3], std::sqrt(2.0));
}

TEST(Cholesky, NonPositivePivotStopsWithPartialFactor) {
    double zero_second[4] = {4, 2, 2, 1};  // second pivot 1 - 1 = 0 exactly
    EXPECT_EQ(sm_cholesky_factor(zero_second, 2), 1);
    EXPECT_EQ(zero_second[0], 2.0);  // finished column
    EXPECT_EQ(zero_second[2], 1.0);  // off-diagonal entry of the failing column
    EXPECT_EQ(zero_second[1], 1.0);
    EXPECT_EQ(zero_second[3], 1.0);  // its diagonal untouched

    double negative[1] = {-1.0};
    EXPECT_EQ(sm_cholesky_factor(negative, 1), 1);
    EXPECT_EQ(sm_cholesky_factor(nullptr, 0), 0);

    double nan_pivot[4] = {kNaN, 0, 0, 1};  // NaN does not stop the factorisation
    EXPECT_EQ(sm_cholesky_factor(nan_pivot, 2), 0);
    EXPECT_TRUE(std::isnan(nan_pivot[0]));
}

TEST(Cholesky, MatchesLapackAndSolves) {
    std::mt19937_64 rng(11);
    for (int n : {1, 2, 3, 6, 12}) {
        SCOPED_TRACE(n);
        Mat a = mbt::random_spd(rng, n, 0.5);
        Mat ours = a, ref = a;
        ASSERT_EQ(sm_cholesky_factor(ours.data(), n), 0);
        int info = 0;
        dpotrf_("U", &n, ref.data(), &n, &info, 1);
        ASSERT_EQ(info, 0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                EXPECT_NEAR(ours[i + j * n], ref[i + j * n],
                            1e-13 * std::fabs(ref[j + j * n]) + 1e-14);
                EXPECT_EQ(ours[j + i * n], ours[i + j * n]);  // exact mirror
            }
        Mat b = mbt::random_matrix(rng, n, 1), x(n), w(n);
        sm_cholesky_solve(ours.data(), b.data(), n, x.data(), w.data());
        Mat ax = mbt::mul(a, x, n, n, 1);
        EXPECT_LT(mbt::max_abs_diff(ax.data(), b.data(), n), 1e-12);
    }
}

TEST(TriangularSolve, MatchesDtrtrs) {
    std::mt19937_64 rng(12);
    const int n = 7, one = 1;
    Mat a = mbt::random_matrix(rng, n, n);
    for (int i = 0; i < n; ++i) a[i + i * n] += (a[i + i * n] < 0 ? -2.0 : 2.0);
    Mat b = mbt::random_matrix(rng, n, 1);
    struct Case {
        const char* uplo;
        const char* diag;
        bool lower;
        uint8_t unit;
    };
    for (Case c : {Case{"L", "N", true, 0}, Case{"U", "N", false, 0}, Case{"L", "U", true, 1},
                   Case{"U", "U", false, 1}}) {
        SCOPED_TRACE(std::string(c.uplo) + c.diag);
        Mat ref = b, x(n);
        int info = 0;
        dtrtrs_(c.uplo, "N", c.diag, &n, &one, a.data(), &n, ref.data(), &n, &info, 1, 1, 1);
        ASSERT_EQ(info, 0);
        if (c.lower)
            sm_solve_lower(a.data(), b.data(), n, c.unit, x.data());
        else
            sm_solve_upper(a.data(), b.data(), n, c.unit, x.data());
        EXPECT_LT(mbt::max_abs_diff(x.data(), ref.data(), n), 1e-12);
    }
}

TEST(CholRcond, ExactCasesAndBoundOnRandomFactors) {
    double w[12];
    double eye[4] = {1, 0, 0, 1};
    EXPECT_EQ(sm_chol_rcond(eye, 2, 1, w), 1.0);
    double zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(sm_chol_rcond(zero, 2, 1, w), 0.0);
    // Worked by hand: the growth step rescales by 1e-4 at k = 1, the back solve by
    // 1.00025e-4; the last sum of magnitudes is 1 + 4e-8 + 2.5e-9 (exact value 5e-5).
    double diag[9] = {2, 0, 0, 0, 1e-4, 0, 0, 0, 0.5};
    EXPECT_NEAR(sm_chol_rcond(diag, 3, 1, w), 1.00025e-4 / 2 / (1 + 4.25e-8), 1e-17);
    double with_nan[4] = {1, 0, 0, kNaN};
    EXPECT_TRUE(std::isnan(sm_chol_rcond(with_nan, 2, 1, w)));

    std::mt19937_64 rng(13);
    for (int n : {2, 4, 6, 12}) {
        for (double shift : {1.0, 1e-6}) {
            Mat a = mbt::random_spd(rng, n, shift);
            ASSERT_EQ(sm_cholesky_factor(a.data(), n), 0);
            const double est = sm_chol_rcond(a.data(), n, 1, w);
            const double exact = exact_rcond_upper(a, n);
            // The estimate of |R^-1| is a lower bound, so the estimated rcond is an upper bound.
            EXPECT_GE(est, exact * (1 - 1e-12)) << n << " " << shift;
            EXPECT_LT(est, 20 * exact) << n << " " << shift;
        }
    }

    // The all-ones upper factor: its inverse is the bidiagonal (1, -1), so the exact value is
    // 1 / (2 n). Its growth alternates in sign, which only the look-ahead over the remaining
    // columns (the larger of the two candidate sums) follows closely.
    for (uint32_t n : {3u, 4u, 6u, 10u}) {
        Mat ones(static_cast<size_t>(n) * n, 0.0);
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t i = 0; i <= j; ++i) ones[i + j * n] = 1.0;
        const double exact = 1.0 / (2.0 * n);
        const double est = sm_chol_rcond(ones.data(), n, 1, w);
        EXPECT_GE(est, exact) << n;
        EXPECT_LT(est, 1.15 * exact) << n;
    }
}

TEST(MetricOrthonormalize, GivesMetricIdentityOrReportsFailure) {
    std::mt19937_64 rng(14);
    for (int n : {1, 3, 6}) {
        Mat a = mbt::random_spd(rng, n, 0.3);
        Mat q = mbt::random_matrix(rng, n, n);
        for (int i = 0; i < n; ++i) q[i + i * n] += 3.0;
        Mat w(3 * n * n);
        ASSERT_EQ(sm_metric_orthonormalize(n, a.data(), q.data(), w.data()), 0);
        Mat qaq = mbt::mul(mbt::transpose(q, n, n), mbt::mul(a, q, n, n, n), n, n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) EXPECT_NEAR(qaq[i + j * n], i == j ? 1.0 : 0.0, 1e-12);

        // From Q = I the result is R^-1, so Q Q' = A^-1.
        Mat eye(n * n, 0.0);
        for (int i = 0; i < n; ++i) eye[i + i * n] = 1.0;
        Mat qi = eye;
        ASSERT_EQ(sm_metric_orthonormalize(n, a.data(), qi.data(), w.data()), 0);
        Mat prod = mbt::mul(a, mbt::mul(qi, mbt::transpose(qi, n, n), n, n, n), n, n, n);
        EXPECT_LT(mbt::max_abs_diff(prod.data(), eye.data(), n * n), 1e-12);
        for (int j = 0; j < n; ++j)
            for (int i = j + 1; i < n; ++i) EXPECT_EQ(qi[i + j * n], 0.0);  // upper triangular
    }
    double indefinite[4] = {1, 0, 0, -1}, q[4] = {1, 2, 3, 4}, w[12];
    EXPECT_EQ(sm_metric_orthonormalize(2, indefinite, q, w), 1);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(q[3], 4.0);
}

TEST(Solve2Pivoted, PivotChoiceAndSingularInputs) {
    struct Case {
        double m[4];
        double p[2];
        double x0, x1;
    };
    // Regular systems, each pivot position largest once; solutions worked by hand.
    const Case regular[] = {
        {{4, 1, 2, 3}, {8, 5}, 1.4, 1.2},   // a largest
        {{1, 4, 3, 2}, {7, 8}, 1.0, 2.0},   // b largest
        {{1, 2, 4, 3}, {9, 8}, 1.0, 2.0},   // c largest
        {{1, 2, 3, 4}, {7, 10}, 1.0, 2.0},  // g largest
        {{0, 1, 1, 0}, {7, 8}, 8.0, 7.0},   // b largest, a only as large as g: a zero pivot
    };
    for (const Case& c : regular) {
        double x[2];
        sm_solve2_pivoted(c.m, c.p, x);
        EXPECT_NEAR(x[0], c.x0, 1e-15);
        EXPECT_NEAR(x[1], c.x1, 1e-15);
    }
    // |a| = |b| on a singular matrix: the sign of the infinity shows that a was the pivot.
    double tie[4] = {1, 1, 1, 1}, p[2] = {1, 0}, x[2];
    sm_solve2_pivoted(tie, p, x);
    EXPECT_EQ(x[1], -kInf);
    double zeros[4] = {0, 0, 0, 0};
    sm_solve2_pivoted(zeros, p, x);
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_TRUE(std::isnan(x[1]));
}

TEST(DenseLoops, SignedZerosAndEmptyProducts) {
    double z[2] = {0.0, -0.0}, out[2];
    sm_vec_negate(2, z, out);
    EXPECT_TRUE(std::signbit(out[0]));
    EXPECT_FALSE(std::signbit(out[1]));

    double y[2] = {-0.0, -0.0};
    sm_mat_vec_add(2, 0, nullptr, nullptr, y);  // n = 0 leaves -0 alone
    sm_mat_t_vec_add(0, 2, nullptr, nullptr, y);
    EXPECT_TRUE(std::signbit(y[0]) && std::signbit(y[1]));

    double sym[4] = {1, 5, 5, 2}, d[4];
    sm_mat_sub_transpose(2, sym, d);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_FALSE(std::signbit(d[1]));  // lower entry 5 - 5
    EXPECT_TRUE(std::signbit(d[2]));   // upper is the flipped lower
    double asym[4] = {1, 2, 7, 3};
    sm_mat_sub_transpose(2, asym, d);
    EXPECT_EQ(d[1], -5.0);
    EXPECT_EQ(d[2], 5.0);
    sm_mat_add_transpose(2, asym, d);
    EXPECT_EQ(d[0], 2.0);
    EXPECT_EQ(d[1], 9.0);
    EXPECT_EQ(d[2], 9.0);
    EXPECT_EQ(d[3], 6.0);
}

TEST(DenseLoops, ProductsAgainstNaiveReference) {
    std::mt19937_64 rng(15);
    const int m = 4, k = 3, n = 5;
    Mat a = mbt::random_matrix(rng, m, k), b = mbt::random_matrix(rng, k, n);
    Mat ref = mbt::mul(a, b, m, k, n), c(m * n);
    sm_mat_mul(m, k, n, a.data(), b.data(), c.data());
    EXPECT_LT(mbt::max_abs_diff(c.data(), ref.data(), m * n), 1e-15);

    Mat at = mbt::transpose(a, m, k);  // k x m
    sm_mat_mul_tn(k, m, n, at.data(), b.data(), c.data());
    EXPECT_LT(mbt::max_abs_diff(c.data(), ref.data(), m * n), 1e-15);

    // Leading dimensions: embed A and B in larger arrays and write C into a larger one.
    const int lda = 6, ldb = 4, ldc = 7;
    Mat ab(lda * k, 9.0), bb(ldb * n, 9.0), cb(ldc * n, -1.0);
    sm_mat_copy_block(m, k, m, lda, a.data(), ab.data());
    sm_mat_copy_block(k, n, k, ldb, b.data(), bb.data());
    sm_mat_mul_ld(m, k, n, lda, ldb, ldc, ab.data(), bb.data(), cb.data());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < ldc; ++i)
            if (i < m)
                EXPECT_NEAR(cb[i + j * ldc], ref[i + j * m], 1e-15);
            else
                EXPECT_EQ(cb[i + j * ldc], -1.0);

    Mat x = mbt::random_matrix(rng, k, 1), xm = mbt::random_matrix(rng, m, 1);
    Mat ax = mbt::mul(a, x, m, k, 1), atx = mbt::mul(at, xm, k, m, 1);
    Mat y(m), yt(k);
    sm_mat_vec(m, k, a.data(), x.data(), y.data());
    EXPECT_LT(mbt::max_abs_diff(y.data(), ax.data(), m), 1e-15);
    sm_mat_vec_ld(m, k, lda, ab.data(), x.data(), y.data());
    EXPECT_LT(mbt::max_abs_diff(y.data(), ax.data(), m), 1e-15);
    sm_mat_t_vec(m, k, a.data(), xm.data(), yt.data());
    EXPECT_LT(mbt::max_abs_diff(yt.data(), atx.data(), k), 1e-15);
    sm_mat_vec_add(m, k, a.data(), x.data(), y.data());  // y = 2 A x
    sm_mat_vec_sub_ld(m, k, lda, ab.data(), x.data(), y.data());
    sm_mat_vec_add_ld(m, k, lda, ab.data(), x.data(), y.data());
    sm_mat_vec_sub(m, k, a.data(), x.data(), y.data());
    EXPECT_LT(mbt::max_abs_diff(y.data(), ax.data(), m), 1e-15);
    sm_mat_t_vec_add(m, k, a.data(), xm.data(), yt.data());
    sm_mat_t_vec_sub(m, k, a.data(), xm.data(), yt.data());
    EXPECT_LT(mbt::max_abs_diff(yt.data(), atx.data(), k), 1e-15);

    // x' A y as (A' x) . y, and the dot product.
    Mat sq = mbt::random_matrix(rng, 3, 3), u = mbt::random_matrix(rng, 3, 1),
        v = mbt::random_matrix(rng, 3, 1);
    Mat au = mbt::mul(mbt::transpose(sq, 3, 3), u, 3, 3, 1);
    EXPECT_NEAR(sm_bilinear(3, sq.data(), u.data(), v.data()), sm_vec_dot(3, au.data(), v.data()),
                1e-15);

    Mat t(m * k), back(m * k);
    sm_transpose(m, k, a.data(), t.data());
    EXPECT_EQ(t, at);
    sm_transpose_to(m, k, at.data(), back.data());
    EXPECT_EQ(back, a);
}

TEST(DenseLoops, ScalingSelectionAndNorms) {
    const double a[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const double dc[3] = {2, 4, 8}, dr[2] = {2, 4};
    double c[6];
    sm_mat_scale_cols(2, 3, a, dc, c);
    EXPECT_EQ(c[5], 48.0);
    sm_mat_div_cols(2, 3, c, dc, c);
    EXPECT_EQ(c[5], 6.0);
    sm_mat_scale_rows(2, 3, a, dr, c);
    EXPECT_EQ(c[1], 8.0);
    EXPECT_EQ(c[4], 10.0);
    sm_mat_div_rows(2, 3, c, dr, c);
    EXPECT_EQ(c[1], 2.0);

    double keep[8] = {0, 0, 1, 1, 2, 2, 3, 3};  // 2 x 4, column j filled with j
    const int32_t list[3] = {0, 1, 3};
    sm_mat_keep_cols(2, 4, 3, list, keep);
    EXPECT_EQ(keep[4], 3.0);
    EXPECT_EQ(keep[5], 3.0);
    EXPECT_EQ(keep[2], 1.0);

    double v[5] = {10, 11, 12, 99, 99};
    const int32_t idx[3] = {1, 2, 4};
    sm_vec_expand(5, 3, idx, v);
    const double expect_v[5] = {0, 10, 11, 0, 12};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expect_v[i]);

    double zc[6] = {1, 2, 3, 4, 5, 6};
    const int32_t flags[3] = {1, 0, 2};
    sm_mat_zero_cols(3, 2, flags, zc);
    EXPECT_EQ(zc[2], 0.0);
    EXPECT_EQ(zc[3], 0.0);
    EXPECT_EQ(zc[4], 5.0);

    const double mixed[4] = {-1, 2, kNaN, 0};  // NaN column sum never wins the maximum
    EXPECT_EQ(sm_mat_norm1(2, 2, mixed), 3.0);
    EXPECT_EQ(sm_vec_asum(2, mixed), 3.0);
    const double up[4] = {1, 100, -2, 3};  // strict lower entry ignored
    EXPECT_EQ(sm_upper_norm1(up, 2), 5.0);
    EXPECT_EQ(sm_spd_solve_work_size(3), 12u);
}
