// Degenerate-mass test and the symmetric solves that accompany it.
#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_mass.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mbt::Mat;

namespace {
Mat lstsq(Mat a, Mat b, int m, int n) {
    b.resize(std::max(m, n));
    std::vector<int> jpvt(n, 0);
    Mat work(64 * (m + n) + 64);
    int one = 1, rank = 0, info = 0, lwork = static_cast<int>(work.size()), ldb = std::max(m, n);
    const double rcond = 1e-12;
    dgelsy_(&m, &n, &one, a.data(), &m, b.data(), &ldb, jpvt.data(), &rcond, &rank, work.data(),
            &lwork, &info);
    b.resize(n);
    return b;
}
}  // namespace

TEST(DegenerateMass, ThresholdTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> m;
        int32_t degenerate;
    };
    const Case cases[] = {
        {{0.0}, 1},
        {{-1.0}, 1},
        {{1e-300}, 0},
        {{nan}, 0},  // a 1x1 NaN is not caught by the sign test
        {{1, 0, 0, 1}, 0},
        {{1, 1, 1, 1}, 1},      // zero second pivot
        {{1, 0, 0, 1e-8}, 0},   // rc ~ 1e-4, rc^2 ~ 1e-8 > 1e-15
        {{1, 0, 0, 1e-16}, 1},  // rc^2 ~ 1e-16
        {{1, 0, 0, nan}, 1},    // NaN estimate
        {{4, 1, 1, -2}, 1},     // indefinite
    };
    for (const Case& c : cases) {
        Mat m = c.m, w(2);
        const uint32_t n = c.m.size() == 1 ? 1 : 2;
        EXPECT_EQ(sm_is_mass_degenerate(m.data(), n, w.data()), c.degenerate) << c.m.back();
    }
    EXPECT_EQ(sm_is_mass_degenerate(nullptr, 0, nullptr), 0);

    // The square of the estimate is compared: a factor condition just above 1e7.5 is degenerate.
    double near[4] = {1, 0, 0, 1e-15 * 0.99}, w[2];
    EXPECT_EQ(sm_is_mass_degenerate(near, 2, w), 1);
    double ok[4] = {1, 0, 0, 1e-15 * 1.01};
    EXPECT_EQ(sm_is_mass_degenerate(ok, 2, w), 0);
}

TEST(DegenerateMass, LeavesFactorForMultiSolve) {
    std::mt19937_64 rng(51);
    const int n = 4, k = 3;
    Mat a = mbt::random_spd(rng, n, 1.0), f = a, w(n);
    ASSERT_EQ(sm_is_mass_degenerate(f.data(), n, w.data()), 0);
    Mat b = mbt::random_matrix(rng, n, k), x(n * k);
    sm_factored_solve_multi(f.data(), b.data(), n, k, x.data(), w.data());
    Mat ax = mbt::mul(a, x, n, n, k);
    EXPECT_LT(mbt::max_abs_diff(ax.data(), b.data(), n * k), 1e-12);

    const double f1[1] = {4}, b1[2] = {2, -8};
    double x1[2];
    sm_factored_solve_multi(f1, b1, 1, 2, x1, nullptr);
    EXPECT_EQ(x1[0], 0.5);
    EXPECT_EQ(x1[1], -2.0);
}

TEST(SpdSolveWithFallback, CholeskyPathAndLeastSquaresFallback) {
    std::mt19937_64 rng(52);
    const int n = 5;
    Mat a = mbt::random_spd(rng, n, 1.0), b = mbt::random_matrix(rng, n, 1), x(n), lead(n),
        w(n + n * n);
    std::vector<int32_t> piv(n);
    Mat af = a;
    sm_spd_solve_with_fallback(af.data(), n, lead.data(), piv.data(), b.data(), x.data(), w.data());
    Mat ax = mbt::mul(a, x, n, n, 1);
    EXPECT_LT(mbt::max_abs_diff(ax.data(), b.data(), n), 1e-12);

    // Singular: the Cholesky test fails and the restored matrix is solved in least squares.
    Mat s = {1, 1, 1, 1}, bs = {1, 3};
    Mat xs(2), ls(2), ws(6);
    int32_t ps[2];
    sm_spd_solve_with_fallback(s.data(), 2, ls.data(), ps, bs.data(), xs.data(), ws.data());
    Mat ref = lstsq({1, 1, 1, 1}, bs, 2, 2);
    EXPECT_NEAR(xs[0] + xs[1], 2.0, 1e-14);  // any least-squares solution has x0 + x1 = 2
    EXPECT_NEAR(xs[0] + xs[1], ref[0] + ref[1], 1e-14);
    EXPECT_EQ(xs[1], 0.0);  // the basic solution uses the first column only

    // Badly conditioned but positive definite: rc^2 below 1e-14 also takes the fallback.
    Mat ill = {1, 0, 0, 1e-15}, bi = {1, 1e-15}, xi(2), li(2), wi(6);
    int32_t pi[2];
    sm_spd_solve_with_fallback(ill.data(), 2, li.data(), pi, bi.data(), xi.data(), wi.data());
    EXPECT_NEAR(xi[0], 1.0, 1e-15);
    EXPECT_EQ(xi[1], 0.0);  // 1e-15 is below the QR rank tolerance 1e-12; Cholesky would give 1

    double one = 0.0, r = 3.0, x1 = -1;
    sm_spd_solve_with_fallback(&one, 1, nullptr, nullptr, &r, &x1, nullptr);
    EXPECT_EQ(x1, 0.0);
    one = 2.0;
    sm_spd_solve_with_fallback(&one, 1, nullptr, nullptr, &r, &x1, nullptr);
    EXPECT_EQ(x1, 1.5);
}

TEST(MinNormSolve, MatchesDgelsyOnUnderdeterminedSystems) {
    std::mt19937_64 rng(53);
    const int m = 3, n = 6;  // m equations, n unknowns
    Mat sys = mbt::random_matrix(rng, m, n), b = mbt::random_matrix(rng, m, 1);
    Mat at = mbt::transpose(sys, m, n);  // n x m, as the routine takes it
    Mat lead(m), work(m), x(n);
    std::vector<int32_t> piv(m, 5);
    EXPECT_EQ(sm_min_norm_solve(m, n, at.data(), lead.data(), work.data(), piv.data(), b.data(),
                                1e-12, x.data()),
              3u);
    Mat ref = lstsq(sys, b, m, n);
    EXPECT_LT(mbt::max_abs_diff(x.data(), ref.data(), n), 1e-12);

    // Rank 2 of 3 equations (the third is the sum of the first two, consistent right-hand side).
    Mat deficient = sys;
    for (int j = 0; j < n; ++j) deficient[2 + j * m] = deficient[0 + j * m] + deficient[1 + j * m];
    Mat bd = {b[0], b[1], b[0] + b[1]};
    Mat atd = mbt::transpose(deficient, m, n), xd(n);
    EXPECT_EQ(sm_min_norm_solve(m, n, atd.data(), lead.data(), work.data(), piv.data(), bd.data(),
                                1e-10, xd.data()),
              2u);
    Mat refd = lstsq(deficient, bd, m, n);
    EXPECT_LT(mbt::max_abs_diff(xd.data(), refd.data(), n), 1e-12);
}
