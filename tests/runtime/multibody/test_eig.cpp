// Generalised eigenvalues against LAPACK's dggev and zggev, eigenvector residuals and the closed
// cases of small pairs.
#include "runtime/multibody/sm_eig.h"
#include "tests/runtime/multibody/eig_fixture.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

using mbt::Mat;

namespace {
using namespace eig_test;

// Tests the generalised eigensolver sm_eig_generalized_split and the lower-level routines it is
// built from: sm_eig_qz, sm_eig_qz_iterate, sm_eig_balance and sm_eig_generalized. The main test
// builds seeded random and structured pairs with make_case and runs them through ours. It compares
// our eigenvalues with LAPACK's dggev and zggev by greedily matching homogeneous pairs in chordal
// distance. It then checks our eigenvectors for normalisation and residual, and, where eigenvalues
// are well separated, for direction against zggev's. The remaining tests pin exact results on
// closed-form pairs, NaN propagation, invariance under power-of-two scaling, the iteration limit
// and empty or mismatched calls.
struct Eig {
    // One eigenvalue per column of v, in the same order: check_vectors and the direction test read
    // column j as the vector of e[j].
    std::vector<C> e;
    std::vector<C> v;  // column-major n x n
};

// Outputs and iwork are pre-filled with -7 and the workspace with NaN, so an unwritten output or a
// workspace read before any write shows up in later comparisons.
Eig ours(const Mat& a, const Mat& b, int n) {
    Eig r{std::vector<C>(n), std::vector<C>(static_cast<size_t>(n) * n)};
    Mat er(n, -7.0), ei(n, -7.0), vr(r.v.size(), -7.0), vi(r.v.size(), -7.0);
    Mat work(sm_eig_generalized_work_size(n), kNaN);
    std::vector<int32_t> iwork(2 * n, -7);
    const Mat a0 = a, b0 = b;
    sm_eig_generalized_split(n, a.data(), b.data(), er.data(), ei.data(), vr.data(), vi.data(),
                             work.data(), iwork.data());
    // Bitwise comparison with the saved copies: the solver must leave A and B exactly as given,
    // not even rewriting an equal value of another sign of zero.
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), a.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(b.data(), b0.data(), b.size() * sizeof(double)), 0);
    // The split real and imaginary outputs are packed back into complex values so they compare
    // directly with the oracles.
    for (int i = 0; i < n; ++i) r.e[i] = {er[i], ei[i]};
    for (size_t k = 0; k < r.v.size(); ++k) r.v[k] = {vr[k], vi[k]};
    return r;
}

// Homogeneous eigenvalues (alpha, beta) of an oracle, with vectors for zggev.
struct Oracle {
    // alpha and beta hold the homogeneous pair, with eigenvalue alpha / beta; v is filled only by
    // zggev, and dggev leaves it empty.
    std::vector<C> alpha, beta, v;
};

// The real inputs are copied into complex arrays because zggev needs complex data and overwrites
// its A and B.
Oracle zggev(const Mat& a, const Mat& b, int n) {
    std::vector<C> ac(a.begin(), a.end()), bc(b.begin(), b.end());
    Oracle o{std::vector<C>(n), std::vector<C>(n), std::vector<C>(static_cast<size_t>(n) * n)};
    // Fixed workspace of 64 n + 64 instead of a size query; rwork holds 8 n doubles. vl is a
    // one-element dummy because left vectors are not requested ("N"), and its leading dimension is
    // 1.
    std::vector<C> work(64 * n + 64), vl(1);
    Mat rwork(8 * n);
    int lwork = static_cast<int>(work.size()), info = 0, one = 1;
    // The casts pass each complex array as interleaved real and imaginary doubles; the trailing 1,
    // 1 are the hidden lengths of the two character arguments.
    zggev_("N", "V", &n, reinterpret_cast<double*>(ac.data()), &n,
           reinterpret_cast<double*>(bc.data()), &n, reinterpret_cast<double*>(o.alpha.data()),
           reinterpret_cast<double*>(o.beta.data()), reinterpret_cast<double*>(vl.data()), &one,
           reinterpret_cast<double*>(o.v.data()), &n, reinterpret_cast<double*>(work.data()),
           &lwork, rwork.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    return o;
}

// a and b are taken by value because dggev overwrites them, so the caller's matrices stay intact
// for the zggev call that follows.
Oracle dggev(Mat a, Mat b, int n) {
    Mat ar(n), ai(n), be(n), work(64 * n + 64), vl(1), vr(1);
    int lwork = static_cast<int>(work.size()), info = 0, one = 1;
    // Eigenvalues only ("N", "N"), so vl and vr are one-element dummies.
    dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), vl.data(),
           &one, vr.data(), &one, work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    Oracle o;
    for (int i = 0; i < n; ++i) {
        // dggev returns alpha as separate real and imaginary parts and beta as a real number.
        o.alpha.push_back({ar[i], ai[i]});
        o.beta.push_back(be[i]);
    }
    return o;
}

double frobenius(const Mat& a) {
    double s = 0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// Chordal distance between homogeneous eigenvalues, each pair already scaled by the norms.
double chordal(C a1, C b1, C a2, C b2) {
    // Zero when both pairs name the same point, at most 1, and finite when a beta is 0, so
    // infinite eigenvalues compare like any other. Example: (1, 0) against (1, 1) gives |0 - 1| /
    // (1 * sqrt 2) ≈ 0.707.
    return std::abs(a1 * b2 - a2 * b1) /
           (std::hypot(std::abs(a1), std::abs(b1)) * std::hypot(std::abs(a2), std::abs(b2)));
}

// Our eigenvalue as a homogeneous pair scaled by the norms of A and B.
void homogeneous(C e, double na, double nb, C* alpha, C* beta) {
    // A finite e becomes (e / na, 1 / nb), whose ratio e nb / na equals that of an oracle pair
    // after match divides alpha by na and beta by nb. An infinite e becomes (1, 0), which is
    // unchanged by that scaling.
    if (std::isinf(e.real()) || std::isinf(e.imag())) {
        *alpha = 1.0;
        *beta = 0.0;
    } else {
        *alpha = e / na;
        *beta = 1.0 / nb;
    }
}

// Matches every oracle eigenvalue to one of ours; indeterminate ones (alpha = beta = 0) to a
// NaN of ours. Returns, for each oracle eigenvalue, the index of ours.
std::vector<int> match(const Eig& r, const Oracle& o, double na, double nb, double tol,
                       const std::string& what) {
    const int n = static_cast<int>(r.e.size());
    // pick[k] stays -1 when nothing matches; used lets each of our eigenvalues serve only one
    // oracle eigenvalue, so a repeated eigenvalue must appear as often in ours as in the oracle's.
    std::vector<int> pick(n, -1);
    std::vector<bool> used(n, false);
    for (int k = 0; k < n; ++k) {
        // Exact zero test: the oracle marks a 0 / 0 eigenvalue only by both parts being 0.
        if (o.alpha[k] == 0.0 && o.beta[k] == 0.0) {
            for (int i = 0; i < n; ++i)
                if (!used[i] && std::isnan(r.e[i].real())) {
                    pick[k] = i;
                    break;
                }
            EXPECT_GE(pick[k], 0) << what << ": no NaN for an indeterminate eigenvalue";
            if (pick[k] >= 0) used[pick[k]] = true;
            continue;
        }
        double best = kInf;
        for (int i = 0; i < n; ++i) {
            // NaN entries of ours are kept for indeterminate oracle eigenvalues and never compete
            // for determinate ones.
            if (used[i] || std::isnan(r.e[i].real()) || std::isnan(r.e[i].imag())) continue;
            C a, b;
            homogeneous(r.e[i], na, nb, &a, &b);
            const double d = chordal(a, b, o.alpha[k] / na, o.beta[k] / nb);
            if (d < best) {
                best = d;
                pick[k] = i;
            }
        }
        // If every one of ours is already used, best stays infinite and this expectation fails.
        EXPECT_LE(best, tol) << what << ": oracle eigenvalue " << k << " = " << o.alpha[k] << " / "
                             << o.beta[k];
        if (pick[k] >= 0) used[pick[k]] = true;
    }
    return pick;
}

// Every column of V: largest |re| + |im| is 1, and (A - lambda B) v is small.
void check_vectors(const Mat& a, const Mat& b, int n, const Eig& r, double tol,
                   const std::string& what) {
    const double na = frobenius(a), nb = frobenius(b);
    for (int j = 0; j < n; ++j) {
        // Columns of NaN eigenvalues are not checked.
        if (std::isnan(r.e[j].real())) continue;
        const C* v = &r.v[static_cast<size_t>(j) * n];
        double top = 0, vn = 0;
        for (int i = 0; i < n; ++i) {
            // top is the largest |re| + |im| over the column, which must be exactly 1 to within
            // 1e-15; vn is the Euclidean norm of the column, used to scale the residual bound.
            top = std::max(top, std::fabs(v[i].real()) + std::fabs(v[i].imag()));
            vn += std::norm(v[i]);
        }
        vn = std::sqrt(vn);
        EXPECT_NEAR(top, 1.0, 1e-15) << what << ": column " << j;
        const bool infinite = std::isinf(r.e[j].real()) || std::isinf(r.e[j].imag());
        double res = 0;
        for (int i = 0; i < n; ++i) {
            C av = 0, bv = 0;
            for (int k = 0; k < n; ++k) {
                // Column-major products A v and B v, computed together in one pass over row i.
                av += a[i + k * n] * v[k];
                bv += b[i + k * n] * v[k];
            }
            // For an infinite eigenvalue the vector must lie in the null space of B, so only B v
            // is measured.
            res += std::norm(infinite ? bv : av - r.e[j] * bv);
        }
        // The bound is a backward-error scale in Frobenius norms. Example: na = 2, nb = 1, lambda
        // = 3 and tol = 1e-11 give a bound of 5, so the residual must not exceed 5e-11 times the
        // norm of v.
        const double bound = infinite ? nb : na + std::abs(r.e[j]) * nb;
        EXPECT_LE(std::sqrt(res), tol * bound * vn) << what << ": residual of column " << j;
    }
}

Mat identity(int n) {
    Mat a(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) a[i + i * n] = 1.0;
    return a;
}

Mat diag_product(std::mt19937_64& rng, int n, const std::vector<double>& d, Mat* b) {
    // A = X D Y and B = X Y: the pair's eigenvalues are d.
    const Mat x = mbt::random_matrix(rng, n, n), y = mbt::random_matrix(rng, n, n);
    Mat dm(static_cast<size_t>(n) * n, 0.0);
    // D carries the requested eigenvalues on its diagonal; the order of d does not matter because
    // match pairs eigenvalues by distance.
    for (int i = 0; i < n; ++i) dm[i + i * n] = d[i];
    *b = mbt::mul(x, y, n, n, n);
    // Multiplied as (X D) Y, so A and B = X Y share the same outer factors.
    return mbt::mul(mbt::mul(x, dm, n, n, n), y, n, n, n);
}

enum class Kind {
    kRandom,
    kSingularB,
    kRepeated,
    kJordan,
    kIndeterminate,
    kPermutedTriangular,
    kGraded,
    kClustered
};

struct Case {
    Kind kind;
    int n;
    unsigned seed;
    // A chordal tolerance, used both against the oracles and for nothing else; the eigenvector
    // residual tolerance is fixed by the test.
    double tol;           // chordal distance to the oracles, on the norm-scaled pair
    double spread = 0.0;  // kClustered: the relative gap between neighbouring eigenvalues
};

void make_case(const Case& c, Mat* a, Mat* b) {
    // Seeding per case means a pair depends only on its kind, size, seed and spread, and the
    // failure message names all of them.
    std::mt19937_64 rng(c.seed);
    const int n = c.n;
    switch (c.kind) {
        case Kind::kRandom:
            *a = mbt::random_matrix(rng, n, n);
            *b = mbt::random_matrix(rng, n, n);
            break;
        case Kind::kSingularB: {
            *a = mbt::random_matrix(rng, n, n);
            std::vector<double> s(n, 0.0);
            // The requested singular values are 1, 2, ..., n - 2 followed by two zeros; for n = 3
            // that is {1, 0, 0}.
            for (int i = 0; i + 2 < n; ++i) s[i] = 1.0 + i;
            *b = mbt::with_singular_values(rng, n, n, s);
            break;
        }
        case Kind::kRepeated: {
            std::vector<double> d(n);
            // The first n / 2 entries are 2, and the rest alternate by index: 0.5 at even i and -1
            // at odd i. For n = 5 that gives {2, 2, 0.5, -1, 0.5}.
            for (int i = 0; i < n; ++i) d[i] = i < n / 2 ? 2.0 : (i % 2 ? -1.0 : 0.5);
            *a = diag_product(rng, n, d, b);
            break;
        }
        case Kind::kJordan: {
            std::vector<double> d(n, 3.0);
            // Eigenvalue 1 twice, in the first two diagonal places, so the coupling entry below
            // joins them into one 2x2 Jordan block.
            d[0] = d[1] = 1.0;
            *a = diag_product(rng, n, d, b);
            // Add the Jordan coupling X e1 e2' Y to A.
            Mat x = mbt::random_matrix(rng, n, n), y = mbt::random_matrix(rng, n, n);
            Mat j(static_cast<size_t>(n) * n, 0.0);
            for (int i = 0; i < n; ++i) j[i + i * n] = d[i];
            // Row 0, column 1: the superdiagonal entry that makes eigenvalue 1 defective, with a
            // single eigenvector.
            j[0 + 1 * n] = 1.0;
            *a = mbt::mul(mbt::mul(x, j, n, n, n), y, n, n, n);
            *b = mbt::mul(x, y, n, n, n);
            break;
        }
        case Kind::kIndeterminate:
            // A common zero row and column: one eigenvalue is 0 / 0.
            *a = mbt::random_matrix(rng, n, n);
            *b = mbt::random_matrix(rng, n, n);
            // (*a)[1 + k * n] is row 1 and (*a)[k + 1 * n] is column 1, so both matrices lose the
            // same row and column and det(A - lambda B) vanishes for every lambda.
            for (int k = 0; k < n; ++k) {
                (*a)[1 + k * n] = (*b)[1 + k * n] = 0.0;
                (*a)[k + 1 * n] = (*b)[k + 1 * n] = 0.0;
            }
            break;
        case Kind::kGraded:
            // One column of B far below the rest: its reflector needs the rescaling loop.
            *a = mbt::random_matrix(rng, n, n);
            *b = mbt::random_matrix(rng, n, n);
            // In column-major storage the first n entries are column 0.
            for (int i = 0; i < n; ++i) (*b)[i] *= 1e-300;
            break;
        case Kind::kPermutedTriangular: {
            // Block upper triangular (one full 3x3 block, B with a zero on the diagonal),
            // rows and columns shuffled: the balancing has work to undo.
            *a = mbt::random_matrix(rng, n, n);
            *b = mbt::random_matrix(rng, n, n);
            // The strictly lower triangle is zeroed outside the leading 3x3 block. That leaves one
            // 3x3 diagonal block and n - 3 1x1 blocks, and the last of those gets an infinite
            // eigenvalue from the zero in B.
            for (int j = 0; j < n; ++j)
                for (int i = j + 1; i < n; ++i)
                    if (!(i < 3 && j < 3)) (*a)[i + j * n] = (*b)[i + j * n] = 0.0;
            (*b)[(n - 1) + (n - 1) * n] = 0.0;
            std::vector<int> pr(n), pc(n);
            std::iota(pr.begin(), pr.end(), 0);
            std::iota(pc.begin(), pc.end(), 0);
            std::shuffle(pr.begin(), pr.end(), rng);
            std::shuffle(pc.begin(), pc.end(), rng);
            Mat pa(a->size()), pb(b->size());
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // pa(i, j) = a(pr[i], pc[j]); applying the same shuffle to both matrices keeps
                    // the eigenvalues.
                    pa[i + j * n] = (*a)[pr[i] + pc[j] * n];
                    pb[i + j * n] = (*b)[pr[i] + pc[j] * n];
                }
            *a = pa;
            *b = pb;
            break;
        }
        case Kind::kClustered: {
            // Symmetric A = Q D Q' with eigenvalues 1, 1 + s, 1 + 2s, ... (one far off), B = I:
            // the bottom block's discriminant is of order s^2, far below the rounding of its
            // squared diagonal.
            std::vector<double> d(n);
            // For n = 3 and spread 1e-9 the eigenvalues are {1, 1 + 1e-9, 5}; spread 0 makes the
            // clustered ones exactly equal.
            for (int i = 0; i < n; ++i) d[i] = 1.0 + i * c.spread;
            if (n > 2) d[n - 1] = 5.0;
            const Mat q = mbt::random_orthogonal(rng, n);
            Mat dm(static_cast<size_t>(n) * n, 0.0);
            for (int i = 0; i < n; ++i) dm[i + i * n] = d[i];
            *a = mbt::mul(mbt::mul(q, dm, n, n, n), mbt::transpose(q, n, n), n, n, n);
            // The computed product is symmetric only up to rounding, so the upper triangle is
            // mirrored into the lower one to make A exactly symmetric.
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < j; ++i) (*a)[j + i * n] = (*a)[i + j * n];
            *b = identity(n);
            break;
        }
    }
}
}  // namespace

TEST(GeneralizedEig, MatchesLapackOnRandomAndStructuredPairs) {
    std::vector<Case> cases;
    for (int n : {1, 2, 3, 4, 5, 6, 8, 10, 16})
        for (unsigned seed = 1; seed <= 6; ++seed) cases.push_back({Kind::kRandom, n, seed, 1e-9});
    for (int n : {3, 5, 8})
        for (unsigned seed = 1; seed <= 3; ++seed) {
            cases.push_back({Kind::kSingularB, n, seed, 1e-9});
            cases.push_back({Kind::kRepeated, n, seed, 1e-8});
            // A double eigenvalue in a Jordan block moves by about the square root of the rounding
            // error, hence the looser tolerance.
            cases.push_back({Kind::kJordan, n, seed, 1e-5});
            cases.push_back({Kind::kIndeterminate, n, seed, 1e-9});
            // n + 2 leaves room for 1x1 blocks beyond the 3x3 one: sizes 5, 7 and 10.
            cases.push_back({Kind::kPermutedTriangular, n + 2, seed, 1e-9});
            cases.push_back({Kind::kGraded, n, seed, 1e-9});
        }
    for (int n : {2, 3, 4})
        for (double spread : {1e-9, 1e-12, 1e-15, 0.0})
            for (unsigned seed = 1; seed <= 3; ++seed)
                cases.push_back({Kind::kClustered, n, seed, 1e-12, spread});
    for (const Case& c : cases) {
        char spread[32];
        // spread is printed for every case so that clustered cases with equal kind, size and seed
        // can be told apart.
        std::snprintf(spread, sizeof spread, " spread %g", c.spread);
        const std::string what = "kind " + std::to_string(static_cast<int>(c.kind)) + " n " +
                                 std::to_string(c.n) + " seed " + std::to_string(c.seed) + spread;
        Mat a, b;
        make_case(c, &a, &b);
        const int n = c.n;
        const Eig r = ours(a, b, n);
        const double na = frobenius(a), nb = frobenius(b);
        // dggev takes its own copies, so a and b are unchanged for zggev and check_vectors.
        match(r, dggev(a, b, n), na, nb, c.tol, what + " dggev");
        const Oracle z = zggev(a, b, n);
        // zggev's matching is kept because its vectors are compared with ours below.
        const std::vector<int> pick = match(r, z, na, nb, c.tol, what + " zggev");
        check_vectors(a, b, n, r, 1e-12 * n, what);
        // Repeated, defective and clustered eigenvalues have no unique eigenvector direction, so
        // only their residuals are checked.
        if (c.kind == Kind::kJordan || c.kind == Kind::kRepeated || c.kind == Kind::kClustered)
            continue;
        // Eigenvectors of well separated eigenvalues point the same way as zggev's.
        for (int k = 0; k < n; ++k) {
            if (pick[k] < 0 || std::isnan(r.e[pick[k]].real())) continue;
            // gap is the chordal distance from oracle eigenvalue k to its nearest other oracle
            // eigenvalue; below 1e-3 the eigenvector is too ill-conditioned to compare directions.
            double gap = kInf;
            for (int l = 0; l < n; ++l)
                if (l != k)
                    gap = std::min(gap, chordal(z.alpha[k] / na, z.beta[k] / nb, z.alpha[l] / na,
                                                z.beta[l] / nb));
            if (gap < 1e-3) continue;
            C dot = 0;
            double n1 = 0, n2 = 0;
            for (int i = 0; i < n; ++i) {
                const C x = r.v[i + static_cast<size_t>(pick[k]) * n], y = z.v[i + k * n];
                dot += std::conj(x) * y;
                n1 += std::norm(x);
                n2 += std::norm(y);
            }
            // |x^H y| / (|x| |y|) is 1 exactly when the vectors are parallel up to a complex
            // factor, so differing normalisations do not matter.
            EXPECT_NEAR(std::abs(dot) / std::sqrt(n1 * n2), 1.0, 1e-8) << what << " vector " << k;
        }
    }
}

TEST(GeneralizedEig, OneByOnePairs) {
    struct Row {
        double a, b;
        C e, v;
    };
    // Each row is a, b, the expected eigenvalue and the expected 1x1 vector. A zero b gives an
    // infinity with the sign of a, 0 / 0 gives NaN, and the pair (3, -2) expects the vector -1.
    const Row rows[] = {
        {3.0, 2.0, {1.5, 0.0}, {1.0, 0.0}},  {3.0, -2.0, {-1.5, 0.0}, {-1.0, 0.0}},
        {2.0, 0.0, {kInf, 0.0}, {1.0, 0.0}}, {-2.0, 0.0, {-kInf, 0.0}, {1.0, 0.0}},
        {0.0, 0.0, {kNaN, 0.0}, {1.0, 0.0}}, {0.0, 5.0, {0.0, 0.0}, {1.0, 0.0}},
    };
    for (const Row& row : rows) {
        const Eig r = ours({row.a}, {row.b}, 1);
        // NaN never compares equal, so the NaN row is checked with isnan.
        if (std::isnan(row.e.real()))
            EXPECT_TRUE(std::isnan(r.e[0].real())) << row.a << " / " << row.b;
        else
            EXPECT_EQ(r.e[0].real(), row.e.real()) << row.a << " / " << row.b;
        EXPECT_EQ(r.e[0].imag(), 0.0);
        EXPECT_EQ(r.v[0], row.v) << row.a << " / " << row.b;
    }
}

TEST(GeneralizedEig, ClosedFormPairs) {
    {  // I, I: all eigenvalues 1, V = I.
        const Eig r = ours(identity(3), identity(3), 3);
        for (const C& e : r.e) EXPECT_EQ(e, C(1.0, 0.0));
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(r.v[i + j * 3], C(i == j ? 1.0 : 0.0, 0.0));
    }
    {  // A rotation block with B = I: +i and -i.
        // Column-major, this is [0 -1; 1 0], whose eigenvalues are exactly +i and -i.
        const Eig r = ours({0.0, 1.0, -1.0, 0.0}, identity(2), 2);
        std::vector<double> im = {r.e[0].imag(), r.e[1].imag()};
        std::sort(im.begin(), im.end());
        EXPECT_NEAR(im[0], -1.0, 1e-15);
        EXPECT_NEAR(im[1], 1.0, 1e-15);
        EXPECT_NEAR(r.e[0].real(), 0.0, 1e-15);
        EXPECT_NEAR(r.e[1].real(), 0.0, 1e-15);
        check_vectors({0.0, 1.0, -1.0, 0.0}, identity(2), 2, r, 1e-14, "rotation");
    }
    {  // [1 e; e 1] with B = I: 1 - e and 1 + e, also where e^2 vanishes beside 1.
        // At e = 1e-12, e^2 is 1e-24, far below the rounding of 1, yet each eigenvalue must still
        // be within 2e-15 of 1 ± e.
        for (double e : {1e-3, 1e-9, 1e-12}) {
            const Eig r = ours({1.0, e, e, 1.0}, identity(2), 2);
            std::vector<double> re = {r.e[0].real(), r.e[1].real()};
            std::sort(re.begin(), re.end());
            EXPECT_NEAR(re[0], 1.0 - e, 2e-15) << e;
            EXPECT_NEAR(re[1], 1.0 + e, 2e-15) << e;
            check_vectors({1.0, e, e, 1.0}, identity(2), 2, r, 1e-14, "near double");
        }
    }
    {  // I with diag(1, 0): 1 and +Inf, V = I.
        // The eigenvalues must come out in diagonal order: 1 first, then +Inf from the zero in B.
        const Eig r = ours(identity(2), {1.0, 0.0, 0.0, 0.0}, 2);
        EXPECT_EQ(r.e[0], C(1.0, 0.0));
        EXPECT_EQ(r.e[1], C(kInf, 0.0));
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) EXPECT_EQ(r.v[i + j * 2], C(i == j ? 1.0 : 0.0, 0.0));
    }
}

TEST(GeneralizedEig, NonFiniteInputGivesNaNEverywhere) {
    std::mt19937_64 rng(5);
    for (double bad : {kNaN, kInf, -kInf})
        for (int which = 0; which < 2; ++which) {
            Mat a = mbt::random_matrix(rng, 3, 3), b = mbt::random_matrix(rng, 3, 3);
            (which == 0 ? a : b)[4] = bad;
            const Eig r = ours(a, b, 3);
            for (const C& e : r.e) {
                EXPECT_TRUE(std::isnan(e.real()));
                EXPECT_EQ(e.imag(), 0.0);
            }
            for (const C& v : r.v) {
                EXPECT_TRUE(std::isnan(v.real()));
                EXPECT_EQ(v.imag(), 0.0);
            }
        }
}

TEST(GeneralizedEig, ExtremeNormsGiveTheEigenvaluesOfNormalCopies) {
    std::mt19937_64 rng(11);
    const int n = 5;
    const Mat a = mbt::random_matrix(rng, n, n), b = mbt::random_matrix(rng, n, n);
    const Eig base = ours(a, b, n);
    const Oracle o = zggev(a, b, n);
    // Powers of two scale every entry exactly unless it leaves the normal range.
    for (double sa : {0x1p-500, 0x1p-470, 1.0, 0x1p470, 0x1p600})
        for (double sb : {0x1p-520, 1.0, 0x1p560}) {
            // Eigenvalues scaled out of the normal range cannot be compared.
            if (std::abs(std::ilogb(sa) - std::ilogb(sb)) > 1000) continue;
            Mat as = a, bs = b;
            for (double& x : as) x *= sa;
            for (double& x : bs) x *= sb;
            const Eig r = ours(as, bs, n);
            // The eigenvalues scale by sa / sb; compare them unscaled.
            Eig back = r;
            // sb / sa is again a power of two, so unscaling adds no rounding of its own.
            for (C& e : back.e) e *= sb / sa;
            // The unscaled eigenvalues are matched against the oracle of the unscaled pair, with
            // the unscaled norms.
            match(back, o, frobenius(a), frobenius(b), 1e-12, "scaled " + std::to_string(sa));
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(std::abs(back.e[i] - base.e[i]), 0.0, 1e-12 * std::abs(base.e[i]));
            // The residual is checked on the scaled pair itself, with its own norms.
            check_vectors(as, bs, n, r, 1e-12 * n, "scaled");
        }
}

TEST(GeneralizedEig, OverflowingNormOfAGivesNaN) {
    // Each entry is finite but its modulus is not.
    const int n = 2;
    // |1.5e308 + 1.5e308 i| is about 2.1e308, above the largest finite double of about 1.8e308.
    // Column-major, A is [z 1; 0 1] and B is the identity.
    std::vector<SmComplex> ac = {{1.5e308, 1.5e308}, {0, 0}, {1, 0}, {1, 0}};
    std::vector<SmComplex> bc = {{1, 0}, {0, 0}, {0, 0}, {1, 0}};
    std::vector<SmComplex> alpha(n), beta(n), v(n * n), tau(n), w1(n), w2(n), w3(n);
    Mat rn1(n), rn2(n);
    std::vector<int32_t> rec(n);
    // info starts at -1 so that a call leaving it unwritten fails the check below.
    int32_t info = -1;
    sm_eig_qz(n, n, ac.data(), bc.data(), &info, alpha.data(), beta.data(), v.data(), tau.data(),
              w1.data(), w2.data(), w3.data(), rn1.data(), rn2.data(), rec.data());
    // The overflow surfaces as NaN outputs, not as a nonzero info.
    EXPECT_EQ(info, 0);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(alpha[i].re) && std::isnan(beta[i].re));
    for (const SmComplex& x : v) EXPECT_TRUE(std::isnan(x.re) && x.im == 0.0);
}

TEST(GeneralizedEig, IterationLimitMarksTheUnfoundEigenvaluesNaN) {
    // A NaN in the active block defeats every deflation test until the limit; eigenvalue 3
    // lies outside the block and keeps its value, with T(3, 3) made positive.
    const int n = 3;
    // Column-major: H(1, 0) is the NaN, H(2, 2) = 5, and T(2, 2) = -2, so the third eigenvalue is
    // 5 / -2.
    std::vector<SmComplex> h = {{1, 0}, {kNaN, 0}, {0, 0}, {2, 0}, {1, 0},
                                {0, 0}, {1, 0},    {1, 0}, {5, 0}};
    std::vector<SmComplex> t = {{1, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0},
                                {0, 0}, {1, 0}, {1, 0}, {-2, 0}};
    std::vector<SmComplex> z(n * n, {0, 0}), alpha(n), beta(n);
    // Index 4 i is (i, i) in a column-major 3x3 matrix, so Z starts as the identity.
    for (int i = 0; i < n; ++i) z[i * 4] = {1, 0};
    int32_t info = 0;
    sm_eig_qz_iterate(n, n, h.data(), t.data(), 1, 2, z.data(), &info, alpha.data(), beta.data());
    EXPECT_EQ(info, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isnan(alpha[i].re) && alpha[i].im == 0.0);
        EXPECT_TRUE(std::isnan(beta[i].re) && beta[i].im == 0.0);
    }
    // The pair (5, -2) is negated to (-5, 2) to make beta positive; the eigenvalue stays -2.5.
    EXPECT_EQ(alpha[2].re, -5.0);
    EXPECT_EQ(beta[2].re, 2.0);
    // Every entry of Z is NaN, including the column of the eigenvalue that kept its value.
    for (const SmComplex& x : z) EXPECT_TRUE(std::isnan(x.re) && x.im == 0.0);
}

TEST(GeneralizedEig, EmptyAndNonSquareCalls) {
    // One marker stands for every output: for n = 0 and n = -1 nothing may be written, and the
    // null pointers must not be touched.
    double marker = -7.0;
    for (int32_t n : {0, -1})
        sm_eig_generalized_split(n, nullptr, nullptr, &marker, &marker, &marker, &marker, &marker,
                                 nullptr);
    EXPECT_EQ(marker, -7.0);
    EXPECT_EQ(sm_eig_generalized_work_size(0), 0u);
    // For n = 3: 6 * 9 + 14 * 3 = 96.
    EXPECT_EQ(sm_eig_generalized_work_size(3), 6u * 9 + 14 * 3);

    // m = 0 zeroes E; m != n gives NaN for all of V and E.
    const Mat a = identity(2);
    // v and e start at -7 and the workspace at NaN, so a zeroing or NaN-filling of an output is
    // visible.
    std::vector<SmComplex> v(4, {-7, -7}), e(2, {-7, -7}), work(16, {kNaN, kNaN});
    Mat rn(4);
    std::vector<int32_t> rec(4);
    sm_eig_generalized(2, 0, a.data(), a.data(), v.data(), e.data(), work.data(), work.data() + 4,
                       work.data() + 8, work.data() + 10, work.data() + 12, work.data() + 14,
                       work.data() + 14, rn.data(), rn.data() + 2, rec.data(), rec.data() + 2);
    for (const SmComplex& x : e) EXPECT_TRUE(x.re == 0.0 && x.im == 0.0);
    // Same call with m = 1 and n = 2.
    sm_eig_generalized(2, 1, a.data(), a.data(), v.data(), e.data(), work.data(), work.data() + 4,
                       work.data() + 8, work.data() + 10, work.data() + 12, work.data() + 14,
                       work.data() + 14, rn.data(), rn.data() + 2, rec.data(), rec.data() + 2);
    for (const SmComplex& x : e) EXPECT_TRUE(std::isnan(x.re));
    for (const SmComplex& x : v) EXPECT_TRUE(std::isnan(x.re));
}

TEST(GeneralizedEig, BalancingIsolatesAPermutedTriangularPair) {
    std::mt19937_64 rng(3);
    const int n = 6;
    Mat a = mbt::random_matrix(rng, n, n), b = mbt::random_matrix(rng, n, n);
    // Both matrices are made upper triangular before the permutation, so balancing can isolate
    // every diagonal pair.
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) a[i + j * n] = b[i + j * n] = 0.0;
    std::vector<int> pr = {3, 0, 5, 1, 4, 2}, pc = {2, 4, 0, 5, 3, 1};
    std::vector<SmComplex> ac(n * n), bc(n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // ac(i, j) = a(pr[i], pc[j]), with the same fixed row and column permutations applied
            // to B.
            ac[i + j * n] = {a[pr[i] + pc[j] * n], 0.0};
            bc[i + j * n] = {b[pr[i] + pc[j] * n], 0.0};
        }
    std::vector<int32_t> record(n, -1);
    int32_t ilo = 0, ihi = 0;
    sm_eig_balance(n, ac.data(), bc.data(), &ilo, &ihi, record.data());
    // With every diagonal pair isolated there is no block left to reduce, which balancing reports
    // as ilo = ihi = 1.
    EXPECT_EQ(ilo, 1);
    EXPECT_EQ(ihi, 1);
    // After balancing both matrices must be upper triangular again.
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) {
            EXPECT_EQ(ac[i + j * n].re, 0.0) << i << "," << j;
            EXPECT_EQ(bc[i + j * n].re, 0.0) << i << "," << j;
        }
    // The diagonal pairs are the original ones, each once.
    std::vector<std::pair<double, double>> want, got;
    for (int i = 0; i < n; ++i) {
        want.push_back({a[i + i * n], b[i + i * n]});
        got.push_back({ac[i + i * n].re, bc[i + i * n].re});
    }
    // Sorting ignores the order in which balancing places the pairs. Exact equality holds because
    // only permutations were applied and no values were scaled.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (int32_t r : record) {
        // Each record entry must be a one-based index within 1..n.
        EXPECT_GE(r, 1);
        EXPECT_LE(r, n);
    }
}
