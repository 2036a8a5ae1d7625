// Pivoted QR, its reflectors, rank rules and least-squares solves against LAPACK.
#include "runtime/multibody/sm_qr.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using mbt::Mat;

namespace {
struct Factor {
    int m, n;
    Mat a, lead, work;
    std::vector<int32_t> pivot;
};

Factor factor(const Mat& a, int m, int n, std::vector<int32_t> classes = {}) {
    Factor f{m, n, a, Mat(n, -7.0), Mat(n), classes.empty() ? std::vector<int32_t>(n, 0) : classes};
    sm_qr_pivoted(m, n, f.a.data(), f.lead.data(), f.pivot.data(), f.work.data());
    return f;
}

struct LapackQr {
    Mat a, tau;
    std::vector<int> jpvt;
};

LapackQr lapack_qr(const Mat& a0, int m, int n) {
    LapackQr r{a0, Mat(std::min(m, n)), std::vector<int>(n, 0)};
    Mat work(64 * (n + 1));
    int lwork = static_cast<int>(work.size()), info = 0;
    dgeqp3_(&m, &n, r.a.data(), &m, r.jpvt.data(), r.tau.data(), work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    return r;
}

// Columns scaled so that the pivot order is far from any tie.
Mat separated(std::mt19937_64& rng, int m, int n) {
    Mat a = mbt::random_matrix(rng, m, n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) a[i + j * m] *= std::pow(1.8, order[j]);
    return a;
}
}  // namespace

TEST(QrPivoted, MatchesDgeqp3PermutationRAndQ) {
    std::mt19937_64 rng(21);
    const std::pair<int, int> shapes[] = {{4, 3}, {6, 6}, {8, 5}, {3, 5}, {12, 12}};
    for (auto [m, n] : shapes) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        Mat a = separated(rng, m, n);
        Factor f = factor(a, m, n);
        LapackQr ref = lapack_qr(a, m, n);
        const int k = std::min(m, n);
        for (int j = 0; j < n; ++j) EXPECT_EQ(f.pivot[j], ref.jpvt[j] - 1);
        const double scale = std::fabs(ref.a[0]);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= std::min(j, k - 1); ++i)
                EXPECT_NEAR(f.a[i + j * m], ref.a[i + j * m], 1e-13 * scale) << i << "," << j;
        for (int l = 0; l < std::min(n, m - 1); ++l) {
            EXPECT_GE(f.lead[l], 1.0);
            EXPECT_LE(f.lead[l], 2.0);
        }

        // Q' y and Q y against dormqr on LAPACK's own factor.
        Mat y = mbt::random_matrix(rng, m, 1), qty = y, qy = y, ref_qty = y, ref_qy = y;
        Mat work(64 * m + 64);
        int one = 1, lwork = static_cast<int>(work.size()), info = 0;
        dormqr_("L", "T", &m, &one, &k, ref.a.data(), &m, ref.tau.data(), ref_qty.data(), &m,
                work.data(), &lwork, &info, 1, 1);
        dormqr_("L", "N", &m, &one, &k, ref.a.data(), &m, ref.tau.data(), ref_qy.data(), &m,
                work.data(), &lwork, &info, 1, 1);
        EXPECT_EQ(sm_qr_apply_qt(m, n, f.a.data(), f.lead.data(), qty.data()), 0);
        EXPECT_EQ(sm_qr_apply_q(m, n, f.a.data(), f.lead.data(), qy.data()), 0);
        EXPECT_LT(mbt::max_abs_diff(qty.data(), ref_qty.data(), m), 1e-13);
        EXPECT_LT(mbt::max_abs_diff(qy.data(), ref_qy.data(), m), 1e-13);
    }
}

TEST(QrPivoted, ColumnClassesAndTies) {
    std::mt19937_64 rng(22);
    const int m = 6, n = 6;
    Mat a = separated(rng, m, n);
    // initial: 3 and 1 (kept in index order), final: 0 and 4, free: 2 and 5.
    Factor f = factor(a, m, n, {-1, 1, 0, 1, -1, 0});
    EXPECT_EQ(f.pivot[0], 1);
    EXPECT_EQ(f.pivot[1], 3);
    EXPECT_EQ(f.pivot[4], 0);
    EXPECT_EQ(f.pivot[5], 4);
    std::vector<int32_t> middle{f.pivot[2], f.pivot[3]};
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<int32_t>{2, 5}));
    // A P = Q R: rebuild every column from R.
    for (int j = 0; j < n; ++j) {
        Mat col(m, 0.0);
        for (int i = 0; i <= std::min(j, m - 1); ++i) col[i] = f.a[i + j * m];
        sm_qr_apply_q(m, n, f.a.data(), f.lead.data(), col.data());
        EXPECT_LT(mbt::max_abs_diff(col.data(), &a[f.pivot[j] * m], m), 1e-12);
    }

    double eye[4] = {1, 0, 0, 1}, lead[2], work[2];
    int32_t piv[2] = {0, 0};
    sm_qr_pivoted(2, 2, eye, lead, piv, work);
    EXPECT_EQ(piv[0], 0);  // equal norms: the first column stays in front
}

TEST(QrPivoted, CancelledNormDowndateIsRecomputed) {
    // Column 2 is column 0 plus 2e-9 e3, and the last of an odd count, whose initial norm is
    // taken alone: after the first reflector its downdated norm cancels to nothing, and only
    // the norm recomputed from its remaining rows (2e-9) ranks it against column 1's e.
    for (double e : {1e-9, 1e-8}) {
        SCOPED_TRACE(e);
        const Mat a = {2, 0, 0, 0, e, 0, 2, 0, 2e-9};
        Factor f = factor(a, 3, 3);
        LapackQr ref = lapack_qr(a, 3, 3);
        const std::vector<int32_t> expected =
            e < 2e-9 ? std::vector<int32_t>{0, 2, 1} : std::vector<int32_t>{0, 1, 2};
        EXPECT_EQ(f.pivot, expected);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f.pivot[j], ref.jpvt[j] - 1);
        EXPECT_NEAR(std::fabs(f.a[4]), std::max(e, 2e-9), 1e-24);
    }
}

TEST(QrPivoted, OneRowPivotsWithoutReflectors) {
    double a[3] = {1, -5, 2}, lead[3], work[3];
    int32_t piv[3] = {0, 0, 0};
    sm_qr_pivoted(1, 3, a, lead, piv, work);
    EXPECT_EQ(piv[0], 1);
    EXPECT_EQ(a[0], -5.0);
    EXPECT_EQ(lead[0], 0.0);
    double y[1] = {10};
    EXPECT_EQ(sm_qr_solve_leading(1, 1, a, lead, y), 0);
    EXPECT_EQ(y[0], -2.0);
    double zero[1] = {0};
    EXPECT_EQ(sm_qr_solve_leading(1, 1, zero, lead, y), 1);
}

TEST(QrRank, LastPassingIndexAndToleranceRules) {
    const double d3[9] = {5, 0, 0, 0, 0, 0, 0, 0, 1};  // diagonal (5, 0, 1)
    EXPECT_EQ(sm_qr_rank_tol(d3, 3, 3, 0.1), 3u);
    EXPECT_EQ(sm_qr_rank_tol(d3, 3, 3, 0.5), 1u);
    EXPECT_EQ(sm_qr_rank_tol(nullptr, 3, 3, 0.1), 0u);
    EXPECT_EQ(sm_qr_rank_tol(d3, 0, 3, 0.1), 0u);
    EXPECT_EQ(sm_qr_rank_tol(d3, 3, 3, std::numeric_limits<double>::quiet_NaN()), 0u);
    // eps * max(m, n) with m = 3, n = 2: 1e-15 * 1 passes (> 6.7e-16), 1e-16 does not.
    const double pass[6] = {1, 0, 0, 0, 1e-15, 0}, fail[6] = {1, 0, 0, 0, 1e-16, 0};
    EXPECT_EQ(sm_qr_rank(pass, 3, 2), 2u);
    EXPECT_EQ(sm_qr_rank(fail, 3, 2), 1u);
}

TEST(QrSolveLeading, ReportsZeroDiagonal) {
    // R = [[2, 1], [0, 0]] stored with no reflectors (leads 0).
    double a[4] = {2, 0, 1, 0}, lead[2] = {0, 0}, y[2] = {4, 3};
    EXPECT_EQ(sm_qr_solve_leading(2, 2, a, lead, y), 2);
    EXPECT_EQ(y[0], 4.0);  // untouched above the failure
    EXPECT_EQ(sm_qr_solve_leading(2, 1, a, lead, y), 0);
    EXPECT_EQ(y[0], 2.0);
    EXPECT_EQ(sm_qr_solve_leading(0, 1, a, lead, y), 0);

    // More leading columns than rows: the solve stops at the m-th, inside y and R.
    double wide[6] = {2, 0, 1, 4, 7, 9}, wlead[3] = {0, 0, 0},
           wy[3] = {5, 8, -1};  // 2 x 3, R = [[2, 1], [0, 4]]
    EXPECT_EQ(sm_qr_solve_leading(2, 3, wide, wlead, wy), 0);
    EXPECT_EQ(wy[0], 1.5);
    EXPECT_EQ(wy[1], 2.0);
    EXPECT_EQ(wy[2], -1.0);
}

TEST(QrSolveLs, FullRankMatchesDgelsy) {
    std::mt19937_64 rng(23);
    const std::pair<int, int> shapes[] = {{4, 3}, {6, 4}, {5, 5}, {12, 12}};
    for (auto [m, n] : shapes) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        Mat a = mbt::random_matrix(rng, m, n), b = mbt::random_matrix(rng, m, 1);
        Factor f = factor(a, m, n);
        Mat x = b;
        EXPECT_EQ(sm_qr_solve_ls(m, n, f.a.data(), f.lead.data(), f.pivot.data(), 1e-12, x.data()),
                  0);
        for (int j = 0; j < n; ++j) EXPECT_EQ(f.pivot[j], j);  // consumed into the identity

        Mat ra = a, rb = b, work(64 * (m + n));
        std::vector<int> jpvt(n, 0);
        int one = 1, rank = 0, info = 0, lwork = static_cast<int>(work.size());
        const double rcond = 1e-12;
        dgelsy_(&m, &n, &one, ra.data(), &m, rb.data(), &m, jpvt.data(), &rcond, &rank, work.data(),
                &lwork, &info);
        ASSERT_EQ(rank, n);
        EXPECT_LT(mbt::max_abs_diff(x.data(), rb.data(), n), 1e-11);
    }
    // 4 x 3 with b in the range of A: an exact solve (the contact system's shape).
    Mat a = mbt::random_matrix(rng, 4, 3), xt = {0.5, -2.0, 1.25};
    Mat b = mbt::mul(a, xt, 4, 3, 1);
    Factor f = factor(a, 4, 3);
    Mat x = b;
    EXPECT_EQ(sm_qr_solve_ls(4, 3, f.a.data(), f.lead.data(), f.pivot.data(), 1e-12, x.data()), 0);
    EXPECT_LT(mbt::max_abs_diff(x.data(), xt.data(), 3), 1e-14);
}

TEST(QrSolveLs, RankDeficientGivesBasicSolution) {
    std::mt19937_64 rng(24);
    const int m = 7, n = 5, r = 3;
    Mat a = mbt::with_singular_values(rng, m, n, {9.0, 4.0, 1.5});
    Mat b = mbt::random_matrix(rng, m, 1);
    Factor f = factor(a, m, n);
    Mat x = b;
    x.resize(std::max(m, n));
    EXPECT_EQ(sm_qr_solve_ls(m, n, f.a.data(), f.lead.data(), f.pivot.data(), 1e-10, x.data()), 1);

    // Basic solution R11^-1 Q1' b from LAPACK's factor, scattered by its permutation.
    LapackQr ref = lapack_qr(a, m, n);
    Mat qtb = b, work(64 * m + 64);
    int one = 1, k = std::min(m, n), lwork = static_cast<int>(work.size()), info = 0;
    dormqr_("L", "T", &m, &one, &k, ref.a.data(), &m, ref.tau.data(), qtb.data(), &m, work.data(),
            &lwork, &info, 1, 1);
    dtrtrs_("U", "N", "N", &r, &one, ref.a.data(), &m, qtb.data(), &m, &info, 1, 1, 1);
    Mat expect(n, 0.0);
    for (int i = 0; i < r; ++i) expect[ref.jpvt[i] - 1] = qtb[i];
    EXPECT_LT(mbt::max_abs_diff(x.data(), expect.data(), n), 1e-10);
}

TEST(QrSolveLs, ZeroFreeColumnStaysBehind) {
    // Column 1 is zero: it is never pivoted forward and gets a zero solution entry.
    Mat a = {1, 2, 0, 0, 0, 0, 3, -1, 4}, b = {1, 2, 3};
    Factor f = factor(a, 3, 3);
    EXPECT_EQ(f.pivot[2], 1);
    EXPECT_EQ(f.a[2 + 2 * 3], 0.0);
    Mat x = b;
    EXPECT_EQ(sm_qr_solve_ls(3, 3, f.a.data(), f.lead.data(), f.pivot.data(), 1e-12, x.data()), 1);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(f.pivot, (std::vector<int32_t>{0, 1, 2}));
    // The other two entries are the least-squares fit on columns 0 and 2.
    Mat a2 = {1, 2, 0, 3, -1, 4}, b2 = b, work(256);
    std::vector<int> jpvt(2, 0);
    int m = 3, n = 2, one = 1, rank = 0, info = 0, lwork = 256;
    const double rcond = 1e-12;
    dgelsy_(&m, &n, &one, a2.data(), &m, b2.data(), &m, jpvt.data(), &rcond, &rank, work.data(),
            &lwork, &info);
    EXPECT_NEAR(x[0], b2[0], 1e-14);
    EXPECT_NEAR(x[2], b2[1], 1e-14);

    EXPECT_EQ(sm_qr_solve_ls(0, 3, nullptr, nullptr, nullptr, 0.0, nullptr), 0);

    // A pivot vector that is not a permutation ends the unscrambling instead of cycling forever.
    double r[4] = {2, 0, 0, 1}, lead[2] = {0, 0}, xb[2] = {4, 2};
    int32_t bad[2] = {1, 1};
    EXPECT_EQ(sm_qr_solve_ls(2, 2, r, lead, bad, 1e-12, xb), 0);
    // So does an entry equal to n, without reading or swapping past either array (the third
    // entries stand for what lies behind them).
    int32_t past[3] = {2, 0, 7};
    double xp[3] = {4, 2, 99};
    EXPECT_EQ(sm_qr_solve_ls(2, 2, r, lead, past, 1e-12, xp), 0);
    EXPECT_EQ(xp[2], 99.0);
    EXPECT_EQ(past[2], 7);
}

TEST(QrSolveTransposed, WithoutPivotMatchesIdentityPivot) {
    std::mt19937_64 rng(25);
    const int nr = 5, nc = 3;
    Mat a = mbt::random_matrix(rng, nr, nc), b = mbt::random_matrix(rng, nc, 1);
    // Every column initial: no exchanges, so the pivot vector is the identity.
    Factor f = factor(a, nr, nc, {1, 1, 1});
    Mat x1(nr), x2(nr);
    EXPECT_EQ(sm_qr_solve_transposed(nc, nr, f.a.data(), f.lead.data(), f.pivot.data(), b.data(),
                                     0.0, x1.data()),
              3u);
    EXPECT_EQ(sm_qr_solve_transposed(nc, nr, f.a.data(), f.lead.data(), nullptr, b.data(), 0.0,
                                     x2.data()),
              3u);
    EXPECT_EQ(x1, x2);
    Mat atx = mbt::mul(mbt::transpose(a, nr, nc), x1, nc, nr, 1);
    EXPECT_LT(mbt::max_abs_diff(atx.data(), b.data(), nc), 1e-13);

    // More equations than unknowns: only nr entries of x exist, and only they are written.
    Mat wide = mbt::random_matrix(rng, 2, 3), bw = mbt::random_matrix(rng, 3, 1);
    Factor fw = factor(wide, 2, 3);
    std::vector<double> xw(2);
    EXPECT_EQ(sm_qr_solve_transposed(3, 2, fw.a.data(), fw.lead.data(), fw.pivot.data(), bw.data(),
                                     0.0, xw.data()),
              2u);
    EXPECT_EQ(sm_qr_solve_transposed(3, 2, fw.a.data(), fw.lead.data(), nullptr, bw.data(), 0.0,
                                     xw.data()),
              2u);
}

TEST(Norm2Safe, ScalingZerosAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> x;
        double expect;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{3, 4}, 5.0},
        {{0, -3, 0, 4}, 5.0},
        {{1e200, 1e200}, std::sqrt(2.0) * 1e200},
        {{1e-200, 1e-200}, std::sqrt(2.0) * 1e-200},
    };
    for (const Case& c : cases) {
        double out = -1;
        sm_norm2_safe(c.x.data(), static_cast<uint32_t>(c.x.size()), &out);
        EXPECT_NEAR(out, c.expect, 1e-15 * c.expect);
    }
    const double nan_then_zero[3] = {1, nan, 0};  // a later zero must not reset the NaN
    double out = 0;
    sm_norm2_safe(nan_then_zero, 3, &out);
    EXPECT_TRUE(std::isnan(out));
}
