// Golub-Kahan-Reinsch singular value decomposition: Householder bidiagonalisation, then
// implicitly shifted QR sweeps with plane rotations, after the classic LINPACK scheme.
#include "runtime/multibody/sm_svd.h"
#include "runtime/multibody/sm_svd_vec.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr double kEps = 2.220446049250313e-16;        // 2^-52
// Absolute floor used next to the relative tests: an s or e entry at or below it is set to zero
// whatever its neighbours.
constexpr double kTiny = 1.0020841800044864e-292;     // 2^-970
constexpr double kRealmin = 2.2250738585072014e-308;  // 2^-1022

// Scaled sum-of-squares norm of a stretch.
double col_norm(const double* x, int len) {
    // Running scaled sum: scale starts at the smallest normal instead of 0, so the first ratio
    // never divides by zero, and all-zero input returns 0. For {3, 4}: scale 3, ssq 1; then r =
    // 0.75, ssq 1.5625, scale 4, result 5. A NaN falls into the else branch and makes the result
    // NaN.
    if (len < 1) return 0.0;
    if (len == 1) return std::fabs(x[0]);
    double scale = kRealmin, ssq = 0.0;
    for (int i = 0; i < len; ++i) {
        const double a = std::fabs(x[i]);
        if (a > scale) {
            const double r = scale / a;
            ssq = 1.0 + ssq * (r * r);
            scale = a;
        } else {
            const double r = a / scale;
            ssq = ssq + r * r;
        }
    }
    return scale * std::sqrt(ssq);
}

using sm_svd_vec::axpy;
using sm_svd_vec::dot;

inline void scal(int len, double t, double* x) {
    for (int i = 0; i < len; ++i) x[i] = t * x[i];
}

// Scales a stretch by 1/d, d its signed norm. A subnormal d has no finite reciprocal, and
// multiplying by the infinity turned its zeros into NaN; dividing by d instead misses unit
// norm, as d keeps only a few significant bits, and the reflector would not be orthogonal.
// Lift the stretch by an exact power of two and normalise it there.
inline void scal_recip(int len, double d, double* x) {
    const double r = 1.0 / d;
    if (!std::isinf(r)) {
        scal(len, r, x);
        return;
    }
    // The copysign keeps d's sign, so the leading entry ends with the same sign the plain
    // reciprocal would give.
    scal(len, 0x1p600, x);
    scal(len, 1.0 / std::copysign(col_norm(x, len), d), x);
}

inline void swap_cols(int len, double* x, double* y) {
    for (int i = 0; i < len; ++i) std::swap(x[i], y[i]);
}

// Largest magnitude, where a NaN never wins and never blocks a later value.
inline void keep_max(double& cur, double v) {
    if (v > cur || cur != cur) cur = v;
}

}  // namespace

uint32_t sm_svd_work_size(uint32_t m, uint32_t n, uint8_t full) {
    const uint32_t k = m < n ? m : n;
    // Matches the layout in sm_svd_compute: copy of A, k + 1 diagonal entries, n superdiagonal, m
    // scratch and, when not full, an n x n V. For m = 4, n = 3, full = 0: 9 + 12 + 3 + 4 + 3 + 1 =
    // 32.
    return (full ? 0 : n * n) + m * n + k + m + n + 1;
}

void sm_svd_compute(uint32_t m_, uint32_t n_, const double* a_in, uint8_t full, double* u,
                    double* s_out, double* v_out, double* work) {
    const int m = static_cast<int>(m_), n = static_cast<int>(n_);
    const int k = m < n ? m : n;
    // u must hold m × ncu doubles: all m columns when full, else the first k.
    const int ncu = full ? m : k;
    double* a = work;
    double* s = a + static_cast<size_t>(m) * n;
    double* e = s + k + 1;
    double* w = e + n;
    // When full, V is built directly in v_out; otherwise it is built in work and its first k
    // columns are copied out at the end.
    double* v = full ? v_out : w + m;
    auto A = [&](int i, int j) -> double& { return a[i + static_cast<size_t>(j) * m]; };
    auto U = [&](int j) { return u + static_cast<size_t>(j) * m; };
    auto V = [&](int j) { return v + static_cast<size_t>(j) * n; };

    if (m > 0 && ncu > 0) std::memset(u, 0, sizeof(double) * static_cast<size_t>(m) * ncu);
    if (n > 0) std::memset(v, 0, sizeof(double) * static_cast<size_t>(n) * n);
    if (m > 0 && n > 0) std::memcpy(a, a_in, sizeof(double) * static_cast<size_t>(m) * n);

    if (m == 0 || n == 0) {
        for (int j = 0; j < (m < ncu ? m : ncu); ++j) U(j)[j] = 1.0;
        for (int i = 0; i < n; ++i) V(i)[i] = 1.0;
        return;  // k is 0: no singular values, no columns of V to copy
    }

    // nct column reflectors, nrt row reflectors and a bidiagonal of order mm. For m = 4, n = 3:
    // nct 3, nrt 1, mm 3; for m = 3, n = 5: nct 2, nrt 3, mm 4.
    const int nct = n < m - 1 ? n : m - 1;
    const int nrt0 = n - 2 < m ? n - 2 : m;
    const int nrt = nrt0 > 0 ? nrt0 : 0;
    int mm = n < m + 1 ? n : m + 1;
    const int mm0 = mm;
    const int lu = nct > nrt ? nct : nrt;

    // 1. Reduce to bidiagonal form: diagonal in s, superdiagonal in e.
    for (int l = 0; l < lu; ++l) {
        if (l < nct) {
            double* cl = &A(l, l);
            s[l] = col_norm(cl, m - l);
            // A NaN norm takes the reflection path as well, so that it spreads into the result.
            if (s[l] != 0.0) {
                // Giving the norm the sign of the leading entry makes the scaled leading entry
                // non-negative, so 1 + A(l, l) has no cancellation; the stored vector u then
                // satisfies u·u = 2·u(l), which is why the updates below divide the dot product by
                // A(l, l).
                if (A(l, l) < 0.0) s[l] = -s[l];
                scal_recip(m - l, s[l], cl);
                A(l, l) = 1.0 + A(l, l);
                // The diagonal entry is the negated signed norm, the value the reflection leaves
                // at A(l, l).
                s[l] = -s[l];
            } else {
                s[l] = 0.0;
            }
        }
        for (int j = l + 1; j < n; ++j) {
            if (l < nct && s[l] != 0.0) {
                const double t = -dot(m - l, &A(l, l), &A(l, j)) / A(l, l);
                if (t != 0.0) axpy(m - l, t, &A(l, l), &A(l, j));
            }
            // e[j] takes row l of the updated matrix, the row the right-hand reflector reduces
            // next.
            e[j] = A(l, j);
        }
        // The column reflector is kept in U for step 3.
        if (l < nct) std::memcpy(U(l) + l, &A(l, l), sizeof(double) * (m - l));
        if (l < nrt) {
            e[l] = col_norm(e + l + 1, n - l - 1);
            if (e[l] != 0.0) {
                if (e[l + 1] < 0.0) e[l] = -e[l];
                scal_recip(n - l - 1, e[l], e + l + 1);
                e[l + 1] = 1.0 + e[l + 1];
                e[l] = -e[l];
                // The row reflector is applied to the trailing block as w = A·v followed by a
                // rank-one update, with w as scratch of length m.
                if (l + 1 < m && e[l] != 0.0) {
                    for (int i = l + 1; i < m; ++i) w[i] = 0.0;
                    for (int j = l + 1; j < n; ++j)
                        if (e[j] != 0.0) axpy(m - l - 1, e[j], &A(l + 1, j), w + l + 1);
                    for (int j = l + 1; j < n; ++j) {
                        const double t = -e[j] / e[l + 1];
                        if (t != 0.0) axpy(m - l - 1, t, w + l + 1, &A(l + 1, j));
                    }
                }
            } else {
                e[l] = 0.0;
            }
            if (l + 1 < n) std::memcpy(V(l) + l + 1, e + l + 1, sizeof(double) * (n - l - 1));
        }
    }

    // 2. Complete the bidiagonal.
    if (nct < n) s[nct] = A(nct, nct);
    if (m < mm) s[mm - 1] = 0.0;
    if (nrt + 1 < mm) e[nrt] = A(nrt, mm - 1);
    e[mm - 1] = 0.0;

    // 3. Generate U.
    for (int j = nct; j < ncu; ++j) {
        std::memset(U(j), 0, sizeof(double) * m);
        U(j)[j] = 1.0;
    }
    // Back-accumulation: each column first receives the later reflectors, then becomes H·e_l = e_l
    // − u, which the negation and the + 1 build.
    for (int l = nct - 1; l >= 0; --l) {
        double* ul = U(l);
        if (s[l] != 0.0) {
            for (int j = l + 1; j < ncu; ++j) {
                const double t = -dot(m - l, ul + l, U(j) + l) / ul[l];
                if (t != 0.0) axpy(m - l, t, ul + l, U(j) + l);
            }
            for (int i = l; i < m; ++i) ul[i] = -ul[i];
            ul[l] = 1.0 + ul[l];
            for (int i = 0; i < l; ++i) ul[i] = 0.0;
        } else {
            std::memset(ul, 0, sizeof(double) * m);
            ul[l] = 1.0;
        }
    }

    // 4. Generate V.
    for (int l = n - 1; l >= 0; --l) {
        double* vl = V(l);
        if (l < nrt && e[l] != 0.0) {
            for (int j = l + 1; j < n; ++j) {
                const double t = -dot(n - l - 1, vl + l + 1, V(j) + l + 1) / vl[l + 1];
                if (t != 0.0) axpy(n - l - 1, t, vl + l + 1, V(j) + l + 1);
            }
        }
        // The V reflector acts on rows l + 1 onward, so column l itself is the unit vector e_l.
        std::memset(vl, 0, sizeof(double) * n);
        vl[l] = 1.0;
    }

    // 5. Make the bidiagonal non-negative.
    for (int q = 0; q < mm; ++q) {
        // Each sign flip moves into a column of U (for s) or of V (for e), leaving the product
        // unchanged; r is ±1.
        if (s[q] != 0.0) {
            const double t = std::fabs(s[q]);
            const double r = s[q] / t;
            s[q] = t;
            if (q + 1 < mm) e[q] = e[q] / r;
            if (q < m) scal(m, r, U(q));
        }
        if (q + 1 < mm && e[q] != 0.0) {
            const double t = std::fabs(e[q]);
            const double r = t / e[q];
            e[q] = t;
            s[q + 1] = s[q + 1] * r;
            scal(n, r, V(q + 1));
        }
    }

    // 6. Scale for the negligibility tests.
    double snorm = 0.0;
    // snorm enters only after 20 sweeps, as a looser negligibility test.
    for (int q = 0; q < mm; ++q) {
        if (std::fabs(s[q]) > snorm) snorm = std::fabs(s[q]);
        if (std::fabs(e[q]) > snorm) snorm = std::fabs(e[q]);
    }

    // 7. Chase the superdiagonal to zero; at most 75 sweeps between convergences.
    const int vx = 1, ux = 1;  // 1-based column offsets are j * rows + 1
    // Column j starts at the 1-based offset j × rows + 1.
    auto rot_v = [&](int j, int kk, double c, double sn) {
        sm_givens_apply(n, v, j * n + vx, kk * n + vx, c, sn);
    };
    auto rot_u = [&](int j, int kk, double c, double sn) {
        sm_givens_apply(m, u, j * m + ux, kk * m + ux, c, sn);
    };
    int iter = 0;
    // iter counts shifted sweeps on the current trailing value and resets when that value
    // converges.
    while (mm > 0 && iter <= 74) {
        int kb = 0;
        // Finds the largest p with negligible e[p]; kb is the first row of the trailing unreduced
        // block, 0 if none is found.
        for (int p = mm - 2; p >= 0; --p) {
            const double ep = std::fabs(e[p]);
            if (ep <= kEps * (std::fabs(s[p]) + std::fabs(s[p + 1])) || ep <= kTiny ||
                (iter > 20 && ep <= kEps * snorm)) {
                e[p] = 0.0;
                kb = p + 1;
                break;
            }
        }

        // kb == mm − 1 means e[mm − 2] was negligible: s[mm − 1] has converged.
        if (kb != mm - 1) {
            int kase = 3;  // 1 deflate s(mm-1), 2 split at p, 3 sweep
            int split = -1;
            for (int i = mm - 1; i >= kb; --i) {
                double test = 0.0;
                if (i < mm - 1) test = test + std::fabs(e[i]);
                if (i > kb) test = test + std::fabs(e[i - 1]);
                const double si = std::fabs(s[i]);
                // A negligible diagonal entry in the block lets a chain of rotations zero its
                // neighbouring superdiagonal instead of sweeping.
                if (si <= kEps * test || si <= kTiny) {
                    s[i] = 0.0;
                    if (i == mm - 1) {
                        kase = 1;
                    } else {
                        kase = 2;
                        split = i;
                    }
                    break;
                }
            }
            double cs, sn;
            if (kase == 1) {
                // Case 1 chases e[mm − 2] upward through rows kb..mm − 2 with rotations applied to
                // V.
                double f = e[mm - 2];
                e[mm - 2] = 0.0;
                for (int j = mm - 2; j >= kb; --j) {
                    sm_givens(&s[j], &f, &cs, &sn);
                    if (j > kb) {
                        f = -sn * e[j - 1];
                        e[j - 1] = cs * e[j - 1];
                    }
                    rot_v(j, mm - 1, cs, sn);
                }
            } else if (kase == 2) {
                const int p = split;
                // Case 2 chases e[p] along row p to the right with rotations applied to U.
                double f = e[p];
                e[p] = 0.0;
                for (int j = p + 1; j < mm; ++j) {
                    sm_givens(&s[j], &f, &cs, &sn);
                    f = -sn * e[j];
                    e[j] = cs * e[j];
                    // A wide matrix has no column m of U; only a non-finite entry can bring the
                    // split that far (the appended zero s(m) otherwise deflates first).
                    if (j < m) rot_u(j, p, cs, sn);
                }
            } else {
                // Scaling by the largest of the five entries keeps the squares below from
                // overflowing.
                double scale = std::fabs(s[mm - 1]);
                keep_max(scale, std::fabs(s[mm - 2]));
                keep_max(scale, std::fabs(e[mm - 2]));
                keep_max(scale, std::fabs(s[kb]));
                keep_max(scale, std::fabs(e[kb]));
                const double sm = s[mm - 1] / scale;
                const double smm1 = s[mm - 2] / scale;
                const double emm1 = e[mm - 2] / scale;
                const double sl = s[kb] / scale;
                const double el = e[kb] / scale;
                const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) * 0.5;
                const double c = (sm * emm1) * (sm * emm1);
                double shift = 0.0;
                if (b != 0.0 || c != 0.0) {
                    shift = std::sqrt(b * b + c);
                    if (b < 0.0) shift = -shift;
                    // shift is the smaller-magnitude root of t² + 2bt − c = 0, written as c / (b ±
                    // √(b² + c)) so no cancellation occurs; b = c = 0 gives shift 0.
                    shift = c / (b + shift);
                }
                double f = (sl + sm) * (sl - sm) + shift;
                double g = sl * el;
                for (int j = kb; j <= mm - 2; ++j) {
                    sm_givens(&f, &g, &cs, &sn);
                    // Each pair of rotations pushes the bulge g one step down: the first acts on
                    // columns (V), the second on rows (U).
                    if (j > kb) e[j - 1] = f;
                    f = cs * s[j] + sn * e[j];
                    e[j] = cs * e[j] - sn * s[j];
                    g = sn * s[j + 1];
                    s[j + 1] = cs * s[j + 1];
                    rot_v(j, j + 1, cs, sn);
                    sm_givens(&f, &g, &cs, &sn);
                    s[j] = f;
                    f = cs * e[j] + sn * s[j + 1];
                    s[j + 1] = -sn * e[j] + cs * s[j + 1];
                    g = sn * e[j + 1];
                    e[j + 1] = cs * e[j + 1];
                    // In a wide matrix U has no column j + 1 once j + 1 reaches m.
                    if (j + 1 < m) rot_u(j, j + 1, cs, sn);
                }
                e[mm - 2] = f;
                iter = iter + 1;
            }
            continue;
        }

        // Convergence of s(mm-1): make it non-negative and sort it into place.
        int p = mm - 1;
        if (s[p] < 0.0) {
            s[p] = -s[p];
            for (int i = 0; i < n; ++i) V(p)[i] = -V(p)[i];
        }
        // Bubbles the converged value down past smaller ones so s ends in descending order; mm0
        // bounds the walk at the original order.
        while (p + 1 < mm0 && s[p] < s[p + 1]) {
            std::swap(s[p], s[p + 1]);
            if (p + 1 < n) swap_cols(n, V(p), V(p + 1));
            if (p + 1 < m) swap_cols(m, U(p), U(p + 1));
            ++p;
        }
        iter = 0;
        mm = mm - 1;
    }

    // 8. Results.
    for (int i = 0; i < k; ++i) s_out[i] = s[i];
    if (!full) std::memcpy(v_out, v, sizeof(double) * static_cast<size_t>(n) * k);
}
