// Singular value decomposition and its solves against LAPACK's dgesvd and closed forms.
#include "runtime/multibody/sm_svd.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using mbt::Mat;

namespace {
// One decomposition laid out column-major: s holds the k = min(m, n) singular values, u holds U
// and v holds V itself rather than its transpose. The sizes depend on which helper fills it:
// lapack always gives full square factors, while ours gives k columns or full ones.
struct Svd {
    Mat s, u, v;
};

// Runs sm_svd for economy factors (U m by k, V n by k) or full ones (m by m, n by n). For m = 3, n
// = 2, economy gives 6 entries in U and 4 in V, and full gives 9 and 4. It also fails the test if
// A changes.
Svd ours(const Mat& a, int m, int n, bool full) {
    const int k = std::min(m, n);
    Svd r{Mat(k), Mat(static_cast<size_t>(m) * (full ? m : k)),
          Mat(static_cast<size_t>(n) * (full ? n : k))};
    // Filling work with NaN means any entry read before it is written turns the results into NaN,
    // so the finiteness checks catch it.
    Mat work(sm_svd_work_size(m, n, full), std::numeric_limits<double>::quiet_NaN());
    Mat a_copy = a;
    sm_svd(m, n, a.data(), full, r.s.data(), r.u.data(), r.v.data(), work.data());
    EXPECT_EQ(std::memcmp(a.data(), a_copy.data(), a.size() * sizeof(double)),
              0);  // A is never changed
    return r;
}

// Takes a by value because dgesvd overwrites its input. Job "A" twice asks for full U and full V
// transposed. The two trailing 1s are the lengths of those job strings. The workspace size is
// fixed and generous for the shapes tested.
Svd lapack(Mat a, int m, int n) {
    Svd r{Mat(std::min(m, n)), Mat(static_cast<size_t>(m) * m), Mat(static_cast<size_t>(n) * n)};
    Mat vt(static_cast<size_t>(n) * n), work(64 * (m + n) + 64);
    int lwork = static_cast<int>(work.size()), info = 0;
    dgesvd_("A", "A", &m, &n, a.data(), &m, r.s.data(), r.u.data(), &m, vt.data(), &n, work.data(),
            &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    // dgesvd returns V', so it is transposed here to match the V layout that sm_svd writes.
    r.v = mbt::transpose(vt, n, n);
    return r;
}

// Forms Q'Q (cols by cols) and returns its largest deviation from the identity. It works for both
// the tall economy factors and the square full ones.
double orthogonality_error(const Mat& q, int rows, int cols) {
    Mat g = mbt::mul(mbt::transpose(q, rows, cols), q, cols, rows, cols);
    double e = 0;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < cols; ++i)
            e = std::max(e, std::fabs(g[i + j * cols] - (i == j ? 1.0 : 0.0)));
    return e;
}
}  // namespace

TEST(Svd, MatchesDgesvdOnRandomAndStructuredMatrices) {
    // A fixed seed keeps every generated matrix reproducible between runs.
    std::mt19937_64 rng(31);
    struct Case {
        int m, n;
        std::vector<double> sv;
    };  // empty sv: plain random matrix
    const Case cases[] = {
        {6, 6, {}},
        {12, 12, {}},
        {8, 5, {}},
        {5, 8, {}},
        {3, 2, {}},
        {1, 4, {}},
        {4, 1, {}},
        {6, 6, {5, 3, 1, 0, 0, 0}},      // rank deficient
        {7, 4, {1, 1e-4, 1e-8, 1e-12}},  // ill conditioned
        {6, 6, {2, 2, 2, 1, 1, 0.5}},    // repeated values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        const int m = c.m, n = c.n, k = std::min(m, n);
        // An empty sv gives a plain random matrix; otherwise the oracle builds one with exactly
        // those singular values.
        Mat a = c.sv.empty() ? mbt::random_matrix(rng, m, n)
                             : mbt::with_singular_values(rng, m, n, c.sv);
        Svd ref = lapack(a, m, n);
        for (bool full : {false, true}) {
            Svd r = ours(a, m, n, full);
            const int uc = full ? m : k, vc = full ? n : k;
            // The bound is relative to the largest value. For {1, 1e-4, 1e-8, 1e-12} every value
            // must match to 1e-14 absolute, so the tiny values are not held to relative accuracy.
            for (int i = 0; i < k; ++i) EXPECT_NEAR(r.s[i], ref.s[i], 1e-14 * ref.s[0]) << i;
            EXPECT_LT(orthogonality_error(r.u, m, uc), 1e-13);
            EXPECT_LT(orthogonality_error(r.v, n, vc), 1e-13);
            // A = U S V' over the first k columns.
            Mat us(static_cast<size_t>(m) * k);
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < m; ++i) us[i + j * m] = r.u[i + j * m] * r.s[j];
            Mat rec =
                mbt::mul(us, mbt::transpose(Mat(r.v.begin(), r.v.begin() + n * k), n, k), m, k, n);
            EXPECT_LT(mbt::max_abs_diff(rec.data(), a.data(), a.size()), 1e-13);
            // Singular vectors of distinct, well separated values agree up to one sign per pair.
            if (!c.sv.empty()) continue;
            for (int j = 0; j < k; ++j) {
                double dot = 0;
                for (int i = 0; i < n; ++i) dot += r.v[i + j * n] * ref.v[i + j * n];
                // Flipping u_j and v_j together leaves U S V' unchanged. The sign is therefore
                // taken from V's dot product and applied to both columns.
                const double sign = dot < 0 ? -1.0 : 1.0;
                for (int i = 0; i < m; ++i)
                    EXPECT_NEAR(r.u[i + j * m], sign * ref.u[i + j * m], 1e-11);
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR(r.v[i + j * n], sign * ref.v[i + j * n], 1e-11);
            }
        }
    }
}

// Exact equality on 2 by 2 diagonals. diag(3, -2) must give s = (3, 2) with the minus sign carried
// by U and V left as the identity. diag(1, 5) must give s sorted descending as (5, 1), with U and
// V both the swap permutation.
TEST(Svd, SignAndOrderConventions) {
    struct Case {
        double a[4];
        double s[2];
        double u[4];
        double v[4];
    };
    const Case cases[] = {
        {{3, 0, 0, -2}, {3, 2}, {1, 0, 0, -1}, {1, 0, 0, 1}},
        {{1, 0, 0, 5}, {5, 1}, {0, 1, 1, 0}, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        Svd r = ours(Mat(c.a, c.a + 4), 2, 2, true);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(r.s[i], c.s[i]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.u[i], c.u[i]) << i;
            EXPECT_EQ(r.v[i], c.v[i]) << i;
        }
    }
}

TEST(Svd, RowVectorDeflatesAndEmptyShapes) {
    // The row (2, -3, 6) has norm sqrt(4 + 9 + 36) = 7, so s0 = 7. u0 is then plus or minus 1, and
    // u0 * v * 7 must give back the entries 2 and 6.
    Svd r = ours({2, -3, 6}, 1, 3, false);
    EXPECT_DOUBLE_EQ(r.s[0], 7.0);
    EXPECT_NEAR(std::fabs(r.u[0]), 1.0, 1e-15);
    EXPECT_NEAR(r.u[0] * r.v[0] * 7.0, 2.0, 1e-14);
    EXPECT_NEAR(r.u[0] * r.v[2] * 7.0, 6.0, 1e-14);

    // 3 x 2: economy U is 3 x 2, full U is 3 x 3.
    EXPECT_EQ(ours({1, 2, 3, 4, 5, 6}, 3, 2, false).u.size(), 6u);
    EXPECT_EQ(ours({1, 2, 3, 4, 5, 6}, 3, 2, true).u.size(), 9u);

    // Empty shapes pass null A and s. U and V are prefilled with 5 and must come back as identity
    // matrices. For 0 by 3, U is empty and V is 3 by 3; for 2 by 0, U is 2 by 2 and V is empty.
    for (auto [m, n] : {std::pair{0, 3}, std::pair{2, 0}}) {
        Mat u(m * m, 5.0), v(n * n, 5.0), work(sm_svd_work_size(m, n, 1) + 1);
        sm_svd(m, n, nullptr, 1, nullptr, u.data(), v.data(), work.data());
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) EXPECT_EQ(u[i + j * m], i == j ? 1.0 : 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) EXPECT_EQ(v[i + j * n], i == j ? 1.0 : 0.0);
    }
}

TEST(Svd, SubnormalColumnNormKeepsFactorsFinite) {
    // A Householder column whose norm is subnormal has no finite reciprocal: scaling by the
    // infinity would make NaN of its zeros. The all-ones matrix reaches such columns through its
    // rounding residue after the first reflection.
    struct Case {
        int m, n;
        Mat a;
        Mat s;  // expected, to 1e-13 relative to the largest
    };
    const Case cases[] = {
        {3, 2, {1, 0, 0, 0, 1e-310, 0}, {1, 1e-310}},
        {21, 42, Mat(21 * 42, 1.0), {}},
        {27, 31, Mat(27 * 31, 1.0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        const int k = std::min(c.m, c.n);
        Mat expect = c.s;
        // An all-ones m by n matrix is e e' with norm sqrt(m n). For 21 by 42 that is sqrt(882),
        // about 29.7, followed by zeros.
        if (expect.empty()) {  // rank one: sqrt(m n), then zeros
            expect.assign(k, 0.0);
            expect[0] = std::sqrt(static_cast<double>(c.m) * c.n);
        }
        for (bool full : {false, true}) {
            Svd r = ours(c.a, c.m, c.n, full);
            const int cu = full ? c.m : k, cv = full ? c.n : k;
            for (int i = 0; i < k; ++i) EXPECT_NEAR(r.s[i], expect[i], 1e-13 * expect[0]) << i;
            EXPECT_LT(orthogonality_error(r.u, c.m, cu), 1e-13);
            EXPECT_LT(orthogonality_error(r.v, c.n, cv), 1e-13);
            double rec = 0.0;
            for (int j = 0; j < c.n; ++j)
                for (int i = 0; i < c.m; ++i) {
                    double x = 0.0;
                    // Rebuilds each entry as the sum over l < k of U(i, l) s_l V(j, l). Economy
                    // and full factors share their first k columns, so both pass the same check.
                    for (int l = 0; l < k; ++l) x += r.u[i + l * c.m] * r.s[l] * r.v[j + l * c.n];
                    rec = std::fmax(rec, std::fabs(x - c.a[i + j * c.m]));
                }
            EXPECT_LT(rec, 1e-13 * expect[0]);
            // The checks above skip NaN through fmax and max: require finite factors.
            auto finite = [](const Mat& x) {
                return std::all_of(x.begin(), x.end(), [](double t) { return std::isfinite(t); });
            };
            EXPECT_TRUE(finite(r.u));
            EXPECT_TRUE(finite(r.v));
        }
    }
}

TEST(Svd, NonFiniteInputDoesNotHangAndPropagates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Svd r = ours({1, 2, nan, 4, 5, 6, 7, 8, 10}, 3, 3, false);
    // Only requires NaN to reach some singular value and the call to return at all.
    EXPECT_TRUE(std::any_of(r.s.begin(), r.s.end(), [](double x) { return std::isnan(x); }));

    // A wide matrix with an infinite entry: the split step must not rotate a column m of U,
    // which does not exist. Guard entries after every output catch a write past the end.
    const double inf = std::numeric_limits<double>::infinity();
    struct Wide {
        int m, n;
        std::vector<double> a;
    };
    const Wide wides[] = {{1, 3, {1, inf, 0}}, {1, 2, {-1, inf}}, {1, 4, {1, -0.0, 0, inf}}};
    for (const Wide& c : wides)
        for (uint8_t full : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.n) + (full ? " full" : " economy"));
            // g = 4 guard entries set to 7.0 sit past the end of each output and the workspace;
            // any change to them is an out-of-range write.
            const int m = c.m, n = c.n, k = std::min(m, n), g = 4;
            const size_t nu = static_cast<size_t>(m) * (full ? m : k),
                         nv = static_cast<size_t>(n) * (full ? n : k);
            Mat u(nu + g, 7.0), s(k + g, 7.0), v(nv + g, 7.0),
                work(sm_svd_work_size(m, n, full) + g, 7.0);
            sm_svd(m, n, c.a.data(), full, s.data(), u.data(), v.data(), work.data());
            for (int i = 0; i < g; ++i) {
                EXPECT_EQ(u[nu + i], 7.0);
                EXPECT_EQ(s[k + i], 7.0);
                EXPECT_EQ(v[nv + i], 7.0);
                EXPECT_EQ(work[work.size() - g + i], 7.0);
            }
        }
}

// The expected x is the sum over j < rank of (u_j' b / s_j) v_j, built from dgesvd's factors. In
// the 7 by 4 case the cutoff is 1e-8 * 3 = 3e-8, so 3, 1 and 1e-3 are kept and 1e-12 is dropped,
// giving rank 3.
TEST(SvdSolve, TruncatedPseudoInverseMatchesDgesvd) {
    std::mt19937_64 rng(32);
    struct Case {
        int m, n;
        std::vector<double> sv;
        double tol;
        uint32_t rank;
    };
    const Case cases[] = {
        {5, 5, {4, 3, 2, 1, 0.5}, 1e-8, 5},
        {7, 4, {3, 1, 1e-3, 1e-12}, 1e-8, 3},
        {4, 6, {2, 1, 1e-10, 1e-11}, 1e-8, 2},
        {6, 6, {1, 0.5, 0.2, 0.01, 1e-5, 1e-9}, 1e-3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        Mat a = mbt::with_singular_values(rng, c.m, c.n, c.sv), b = mbt::random_matrix(rng, c.m, 1);
        Mat x(c.n), work(sm_svd_solve_work_size(c.m, c.n));
        EXPECT_EQ(sm_svd_solve(c.m, c.n, a.data(), b.data(), c.tol, x.data(), work.data()), c.rank);

        Svd ref = lapack(a, c.m, c.n);
        Mat expect(c.n, 0.0);
        for (uint32_t j = 0; j < c.rank; ++j) {
            double coef = 0;
            for (int i = 0; i < c.m; ++i) coef += ref.u[i + j * c.m] * b[i];
            coef /= ref.s[j];
            for (int i = 0; i < c.n; ++i) expect[i] += coef * ref.v[i + j * c.n];
        }
        // The error allowed grows with the square of the kept condition number. For the 7 by 4
        // case that is 3 / 1e-3 = 3000, so the bound is 1e-13 * 9e6 = 9e-7.
        const double scale = c.sv[0] / c.sv[c.rank - 1];
        EXPECT_LT(mbt::max_abs_diff(x.data(), expect.data(), c.n), 1e-13 * scale * scale);
    }
}

TEST(SvdSolve, RankRuleAndSizes) {
    const double s[3] = {4, 1, 0};
    // A value counts when it is at least tol times the first. For {4, 1, 0} with 0.25 the cutoff
    // is 1, so 1 passes and the rank is 2. With 0.3 the cutoff is 1.2 and the rank is 1.
    EXPECT_EQ(sm_sv_rank(3, 3, s, 0.25), 2u);
    EXPECT_EQ(sm_sv_rank(3, 3, s, 0.3), 1u);
    const double zero[2] = {0, 0};
    EXPECT_EQ(sm_sv_rank(2, 2, zero, 0.1), 0u);
    EXPECT_EQ(sm_sv_rank(0, 2, s, 0.1), 0u);
    // Stops at the first failing value even if a later one would pass.
    const double unsorted[3] = {4, 0.1, 3};
    EXPECT_EQ(sm_sv_rank(3, 3, unsorted, 0.25), 1u);

    EXPECT_EQ(sm_svd_work_size(3, 2, 0), 4u + 6 + 2 + 3 + 2 + 1);
    EXPECT_EQ(sm_svd_work_size(3, 2, 1), 6u + 2 + 3 + 2 + 1);
    EXPECT_EQ(sm_svd_solve_work_size(3, 2), 5u * 4 + 4 + 2 + 9 + 1);
    EXPECT_EQ(sm_svd_solve_candidates_work_size(3, 2), 5u * 4 + 4 + 6 + 4 + 1);
    EXPECT_EQ(sm_size_passthrough(17), 17u);

    // Full-rank square: the plain solution and the rank k.
    const double a[4] = {2, 1, 1, 3}, b[2] = {3, 5};
    double x[2], work[64];
    EXPECT_EQ(sm_svd_solve(2, 2, a, b, 1e-8, x, work), 2u);
    EXPECT_NEAR(x[0], 0.8, 1e-15);
    EXPECT_NEAR(x[1], 1.4, 1e-15);
}

// Candidates are stored n entries apart in x. The arguments are the tolerances 0.001 and 1e-9 plus
// the residual ratio 0.1. In the first case 0.05 is at least 0.01, giving r1 = 2, and 1e-12 is
// below 1e-8, giving r2 = 2, so one candidate results.
TEST(SvdSolveCandidates, CountsFollowTheTwoTolerances) {
    // Diagonal A: U and V are (signed) permutations and the values are exact.
    struct Case {
        double s[3];
        uint32_t min_count, max_count;
    };
    const Case cases[] = {
        {{10, 0.05, 1e-12}, 1, 1},  // r1 = r2 = 2
        {{10, 0.005, 1e-7}, 1, 3},  // r1 = 1, r2 = 3
    };
    for (const Case& c : cases) {
        const double a[9] = {c.s[0], 0, 0, 0, c.s[1], 0, 0, 0, c.s[2]}, b[3] = {1, 1, 1};
        Mat x(3 * 4, -1.0), work(sm_svd_solve_candidates_work_size(3, 3));
        const uint32_t count =
            sm_svd_solve_candidates(3, 3, a, b, 0.001, 1e-9, 0.1, x.data(), work.data());
        EXPECT_GE(count, c.min_count);
        EXPECT_LE(count, c.max_count);
        // First candidate: the solution truncated at r1.
        EXPECT_NEAR(x[0], 0.1, 1e-15);
        // With b all ones, each kept component is 1 / s_i: 0.1 from s0 = 10, and 1 / s1 only when
        // s1 passes the first tolerance.
        EXPECT_NEAR(x[1], c.s[1] >= 0.001 * c.s[0] ? 1.0 / c.s[1] : 0.0, 1e-13);
        EXPECT_EQ(x[2], 0.0);
        // Each later candidate lowers the squared residual by more than the ratio squared.
        for (uint32_t i = 1; i < count; ++i) EXPECT_NE(x[3 * i + 1], 0.0);
    }
    // Each added term cuts the squared residual by far more than 0.1^2: both are kept.
    const double a[9] = {10, 0, 0, 0, 0.005, 0, 0, 0, 1e-7}, b[3] = {0, 1, 0.001};
    Mat x(12), work(sm_svd_solve_candidates_work_size(3, 3));
    EXPECT_EQ(sm_svd_solve_candidates(3, 3, a, b, 0.001, 1e-9, 0.1, x.data(), work.data()), 3u);
    EXPECT_NEAR(x[3 + 1], 200.0, 1e-10);
    EXPECT_NEAR(x[6 + 2], 1e4, 1e-8);

    const double zero[4] = {0, 0, 0, 0}, b2[2] = {1, 1};
    double out[6], w[64];
    // An all-zero matrix has no value above any cutoff, so no candidate is written.
    EXPECT_EQ(sm_svd_solve_candidates(2, 2, zero, b2, 0.001, 1e-9, 0.1, out, w), 0u);
}

TEST(Givens, ConstructionAndApplication) {
    struct Case {
        double a, b, r, z, c, s;
    };
    const Case cases[] = {
        {3, 4, 5, 1.0 / 0.6, 0.6, 0.8},  // |b| >= |a|: z = 1/c
        {-4, 3, -5, -0.6, 0.8, -0.6},    // roe = a < 0: r negative, z = s
        {0, 0, 0, 0, 1, 0},
        {0, 2, 2, 1, 0, 1},  // c = 0: z = 1
    };
    for (const Case& t : cases) {
        double a = t.a, b = t.b, c, s;
        // The call overwrites a with r and b with z. c and s come back so that c*a + s*b = r, as
        // in 0.6*3 + 0.8*4 = 5.
        sm_givens(&a, &b, &c, &s);
        EXPECT_DOUBLE_EQ(a, t.r);
        EXPECT_DOUBLE_EQ(b, t.z);
        EXPECT_DOUBLE_EQ(c, t.c);
        EXPECT_DOUBLE_EQ(s, t.s);
    }
    double arr[5] = {1, 2, 9, 3, 4};
    // The rotation gives x' = c x + s y and y' = c y - s x. arr[2] lies between the two vectors
    // and must stay untouched.
    sm_givens_apply(2, arr, 1, 4, 0.6, 0.8);  // x = (1, 2), y = (3, 4)
    EXPECT_DOUBLE_EQ(arr[0], 0.6 * 1 + 0.8 * 3);
    EXPECT_DOUBLE_EQ(arr[3], 0.6 * 3 - 0.8 * 1);
    EXPECT_DOUBLE_EQ(arr[4], 0.6 * 4 - 0.8 * 2);
    EXPECT_EQ(arr[2], 9.0);
    // Adds 2 times arr[0] to arr[3]. arr[0] already holds its rotated value here.
    sm_axpy_at(2, 2.0, 1, arr, 4);
    EXPECT_DOUBLE_EQ(arr[3], 0.6 * 3 - 0.8 * 1 + 2 * arr[0]);
}
