// Right eigenvectors of an upper triangular pair (S, P) by back substitution, each
// back-transformed with V and scaled to a largest |re| + |im| of 1.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {
using namespace sm_cx;
// kSafeMin is 2^-1022, the smallest positive normal double, and kUlp is 2^-52, the gap between 1
// and the next double; every threshold in the routine is built from these two.
constexpr double kSafeMin = 0x1p-1022;
constexpr double kUlp = 0x1p-52;
}  // namespace

// S and P are read column-major with leading dimension n, and only the real part of P's diagonal
// is used. Columns run from je = n down to 1 because column je of V is still read as a basis
// column (k = je) before it is overwritten, and columns above je are never read again. work1,
// work2, rnorm1 and rnorm2 each need n entries.
void sm_eig_vectors(int32_t n, const SmComplex* ac, const SmComplex* bc, SmComplex* v,
                    SmComplex* work1, SmComplex* work2, double* rnorm1, double* rnorm2) {
    if (n <= 0) return;
    const size_t ld = static_cast<size_t>(n);
    auto S = [&](int32_t i, int32_t j) { return ac[(i - 1) + (j - 1) * ld]; };
    auto P = [&](int32_t i, int32_t j) { return bc[(i - 1) + (j - 1) * ld]; };
    auto V = [&](int32_t i, int32_t j) -> SmComplex& { return v[(i - 1) + (j - 1) * ld]; };
    // For n = 4: small = 2^-1022 * 4 * 2^52 = 2^-968, big = 2^968 and bignum = 2^1020.
    const double small = kSafeMin * n / kUlp;
    const double big = 1.0 / small;
    const double bignum = 1.0 / (kSafeMin * n);

    // Column norms of the strictly upper parts bound the growth of the back substitution.
    double anorm = abs1(S(1, 1)), bnorm = abs1(P(1, 1));
    rnorm1[0] = 0.0;
    rnorm2[0] = 0.0;
    for (int32_t j = 2; j <= n; ++j) {
        double ra = 0.0, rb = 0.0;
        for (int32_t i = 1; i <= j - 1; ++i) {
            ra += abs1(S(i, j));
            rb += abs1(P(i, j));
        }
        rnorm1[j - 1] = ra;
        rnorm2[j - 1] = rb;
        anorm = std::max(anorm, ra + abs1(S(j, j)));
        bnorm = std::max(bnorm, rb + abs1(P(j, j)));
    }
    // A norm under kSafeMin, as for an all-zero matrix, takes the fixed scale 2^1022 instead of a
    // division.
    const double ascale = anorm >= kSafeMin ? 1.0 / anorm : 0x1p1022;
    const double bscale = bnorm >= kSafeMin ? 1.0 / bnorm : 0x1p1022;

    SmComplex* x = work1;
    SmComplex* y = work2;
    for (int32_t je = n; je >= 1; --je) {
        const SmComplex sjj = S(je, je);
        const double pjj = P(je, je).re;
        if (abs1(sjj) <= kSafeMin && std::fabs(pjj) <= kSafeMin) {
            // Singular pencil: the unit vector.
            for (int32_t i = 1; i <= n; ++i) V(i, je) = {0.0, 0.0};
            V(je, je) = {1.0, 0.0};
            continue;
        }
        // Coefficients a, b of (a S - b P) x = 0, scaled away from underflow.
        const double temp = 1.0 / std::max({abs1(sjj) * ascale, std::fabs(pjj) * bscale, kSafeMin});
        const SmComplex salpha = scale(ascale, scale(temp, sjj));
        const double sbeta = (temp * pjj) * bscale;
        // With these values acoef * sjj - bcoef * pjj = 0 in exact arithmetic, so a S - b P is
        // singular at (je, je) and x(je) = 1 can be chosen freely.
        double acoef = sbeta * ascale;
        SmComplex bcoef = scale(bscale, salpha);
        // lsa and lsb flag a coefficient that scaling pushed below small although its source was
        // not negligible. sc then enlarges it, capped so that sc times the largest coefficient
        // stays within 1/kSafeMin.
        const bool lsa = std::fabs(sbeta) >= kSafeMin && std::fabs(acoef) < small;
        const bool lsb = abs1(salpha) >= kSafeMin && abs1(bcoef) < small;
        double sc = 1.0;
        if (lsa) sc = (small / std::fabs(sbeta)) * std::min(anorm, big);
        if (lsb) sc = std::max(sc, (small / abs1(salpha)) * std::min(bnorm, big));
        if (lsa || lsb) {
            sc = std::min(sc, 1.0 / (kSafeMin * std::max({1.0, std::fabs(acoef), abs1(bcoef)})));
            // A flagged coefficient is rebuilt from sbeta or salpha rather than from the
            // underflowed product.
            acoef = lsa ? ascale * (sc * sbeta) : sc * acoef;
            bcoef = lsb ? scale(bscale, scale(sc, salpha)) : scale(sc, bcoef);
        }
        const double acoefa = std::fabs(acoef), bcoefa = abs1(bcoef);
        const double dmin = std::max({kUlp * acoefa * anorm, kUlp * bcoefa * bnorm, kSafeMin});

        for (int32_t i = 0; i < n; ++i) x[i] = {0.0, 0.0};
        for (int32_t i = 1; i <= je - 1; ++i)
            x[i - 1] = sub(scale(acoef, S(i, je)), mul(bcoef, P(i, je)));
        x[je - 1] = {1.0, 0.0};
        auto scale_x = [&](double f) {
            for (int32_t i = 0; i < je; ++i) x[i] = scale(f, x[i]);
        };
        for (int32_t j = je - 1; j >= 1; --j) {
            SmComplex d = sub(scale(acoef, S(j, j)), mul(bcoef, P(j, j)));
            // Near-singular pivots are raised to dmin so the division stays finite.
            if (abs1(d) <= dmin) d = {dmin, 0.0};
            // If x(j)/d could pass bignum, all of x is first scaled by 1/|x(j)|. The ratios
            // between entries, and so the vector's direction, are unchanged.
            if (abs1(d) < 1.0 && abs1(x[j - 1]) >= bignum * abs1(d)) scale_x(1.0 / abs1(x[j - 1]));
            x[j - 1] = sm_complex_div(neg(x[j - 1]), d);
            if (j > 1) {
                if (abs1(x[j - 1]) > 1.0) {
                    const double t = 1.0 / abs1(x[j - 1]);
                    // rnorm1 and rnorm2 bound what the column update can add to the entries above
                    // j, so x is scaled down when that growth would reach bignum.
                    if (acoefa * rnorm1[j - 1] + bcoefa * rnorm2[j - 1] >= bignum * t) scale_x(t);
                }
                const SmComplex ca = scale(acoef, x[j - 1]);
                const SmComplex cb = mul(bcoef, x[j - 1]);
                for (int32_t i = 1; i <= j - 1; ++i)
                    x[i - 1] = sub(add(x[i - 1], mul(ca, S(i, j))), mul(cb, P(i, j)));
            }
        }
        // Back-transform with the first je columns of V, then scale.
        for (int32_t i = 0; i < n; ++i) y[i] = {0.0, 0.0};
        // y = V(:, 1..je) x; entries of x past je are zero and are not read.
        for (int32_t k = 1; k <= je; ++k) {
            const SmComplex xk = x[k - 1];
            for (int32_t i = 1; i <= n; ++i) y[i - 1] = add(y[i - 1], mul(xk, V(i, k)));
        }
        double xmax = 0.0;
        for (int32_t i = 0; i < n; ++i) xmax = std::max(xmax, abs1(y[i]));
        // Dividing by the largest |re| + |im| makes that entry 1 in that measure. A y whose
        // entries are all at or below kSafeMin gives a zero column instead.
        if (xmax > kSafeMin) {
            for (int32_t i = 1; i <= n; ++i) V(i, je) = {y[i - 1].re / xmax, y[i - 1].im / xmax};
        } else {
            for (int32_t i = 1; i <= n; ++i) V(i, je) = {0.0, 0.0};
        }
    }
}
