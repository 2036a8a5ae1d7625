// Pivoted Householder factorisation and the running-hypotenuse norm it uses.
#include "runtime/multibody/sm_qr.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {
// One step of the running hypotenuse: a = big * sqrt(1 + (small / big)^2). When neither |a| >
// |x| nor x != 0 holds, a is 0 or NaN and is kept, so that a NaN is not reset by a later zero.
inline double hypot_step(double a, double x) {
    const double fa = std::fabs(a), fx = std::fabs(x);
    if (fa > fx) {
        const double r = x / a;
        return fa * std::sqrt(1.0 + r * r);
    }
    if (x != 0.0) {
        const double r = a / x;
        return fx * std::sqrt(1.0 + r * r);
    }
    return a;
}
}  // namespace

namespace {
inline double norm2(const double* x, uint32_t n) {
    double a = 0.0;
    for (uint32_t i = 0; i < n; ++i) a = hypot_step(a, x[i]);
    return a;
}
}  // namespace

void sm_norm2_safe(const double* x, uint32_t n, double* out) { *out = norm2(x, n); }

namespace {
void swap_cols(uint32_t m, double* a, uint32_t j, uint32_t k) {
    double* cj = a + static_cast<size_t>(j) * m;
    double* ck = a + static_cast<size_t>(k) * m;
    for (uint32_t i = 0; i < m; ++i) std::swap(cj[i], ck[i]);
}
}  // namespace

namespace {
[[gnu::always_inline]] inline void qr_pivoted(uint32_t m, uint32_t n, double* a, double* lead,
                                              int32_t* pivot, double* work) {
    if (n == 0) return;

    // Initial columns to the front, in their order.
    uint32_t pl = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (pivot[j] < 0) {
            pivot[j] = -static_cast<int32_t>(j + 1);
            continue;
        }
        const bool initial = pivot[j] > 0;
        pivot[j] = static_cast<int32_t>(j);
        if (initial) {
            if (j != pl) swap_cols(m, a, j, pl);
            pivot[j] = pivot[pl];
            pivot[pl] = static_cast<int32_t>(j);
            ++pl;
        }
    }
    // Final columns to the back.
    uint32_t pu = n;
    for (uint32_t j = n; j-- > 0;) {
        if (pivot[j] < 0) {
            pivot[j] = -pivot[j] - 1;
            --pu;
            if (j != pu) {
                swap_cols(m, a, j, pu);
                std::swap(pivot[j], pivot[pu]);
            }
        }
    }
    if (m == 0) return;

    // Initial norms two columns at a time: each is a long serial chain of divisions and
    // square roots, and interleaving two chains lets them overlap.
    uint32_t j0 = pl;
    for (; j0 + 1 < pu; j0 += 2) {
        const double* c0 = a + static_cast<size_t>(j0) * m;
        const double* c1 = c0 + m;
        double h0 = 0.0, h1 = 0.0;
        for (uint32_t i = 0; i < m; ++i) {
            h0 = hypot_step(h0, c0[i]);
            h1 = hypot_step(h1, c1[i]);
        }
        work[j0] = lead[j0] = h0;
        work[j0 + 1] = lead[j0 + 1] = h1;
    }
    if (j0 < pu) {
        lead[j0] = norm2(a + static_cast<size_t>(j0) * m, m);
        work[j0] = lead[j0];
    }

    const uint32_t kmax = m < n ? m : n;
    for (uint32_t l = 0; l < kmax; ++l) {
        if (pl <= l && l + 1 < pu) {
            double best = 0.0;
            uint32_t maxj = l;
            for (uint32_t j = l; j < pu; ++j)
                if (lead[j] > best) {
                    best = lead[j];
                    maxj = j;
                }
            if (maxj != l) {
                swap_cols(m, a, l, maxj);
                lead[maxj] = lead[l];
                work[maxj] = work[l];
                std::swap(pivot[l], pivot[maxj]);
            }
        }
        lead[l] = 0.0;
        if (l == m - 1) continue;

        double* cl = a + static_cast<size_t>(l) * m;
        const uint32_t len = m - l;
        double nrm = norm2(cl + l, len);
        if (nrm == 0.0) continue;
        if (cl[l] < 0.0) nrm = -nrm;
        if (5e-20 * nrm != 0.0) {
            const double inv = 1.0 / nrm;
            for (uint32_t i = l; i < m; ++i) cl[i] *= inv;
        } else {
            for (uint32_t i = l; i < m; ++i) cl[i] /= nrm;
        }
        cl[l] = cl[l] + 1.0;

        for (uint32_t j = l + 1; j < n; ++j) {
            double* cj = a + static_cast<size_t>(j) * m;
            double dot = 0.0;
            for (uint32_t i = l; i < m; ++i) dot += cl[i] * cj[i];
            const double t = -dot / cl[l];
            for (uint32_t i = l; i < m; ++i) cj[i] += t * cl[i];
            if (pl <= j && j < pu && lead[j] != 0.0) {
                // Downdate the column norm; recompute it when cancellation would cost accuracy.
                const double q = std::fabs(cj[l]) / lead[j];
                double tt = 1.0 - q * q;
                if (tt < 0.0) tt = 0.0;
                const double s = tt;
                const double ratio = lead[j] / work[j];
                tt = 1.0 + 0.05 * tt * (ratio * ratio);
                if (tt != 1.0) {
                    lead[j] = lead[j] * std::sqrt(s);
                } else {
                    lead[j] = norm2(cj + l + 1, m - l - 1);
                    work[j] = lead[j];
                }
            }
        }
        lead[l] = cl[l];
        cl[l] = -nrm;
    }
}
}  // namespace

void sm_qr_pivoted(uint32_t m, uint32_t n, double* a, double* lead, int32_t* pivot, double* work) {
    // The contact query fits barycentric weights with a 4 x 3 factorisation at every evaluation:
    // a copy with the sizes fixed lets the compiler unroll its short loops.
    if (m == 4 && n == 3)
        qr_pivoted(4, 3, a, lead, pivot, work);
    else
        qr_pivoted(m, n, a, lead, pivot, work);
}
