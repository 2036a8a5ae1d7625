// Pivoted Householder factorisation and the running-hypotenuse norm it uses.
#include "runtime/multibody/sm_qr.h"

#include <cmath>
#include <cstddef>
#include <utility>

void sm_norm2_safe(const double* x, uint32_t n, double* out)
{
    double a = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double xi = x[i];
        if (std::fabs(a) > std::fabs(xi)) {
            const double r = xi / a;
            a = std::fabs(a) * std::sqrt(1.0 + r * r);
        } else if (xi != 0.0) {
            const double r = a / xi;
            a = std::fabs(xi) * std::sqrt(1.0 + r * r);
        }
        // xi == 0 here means a is 0 or NaN: keep it, so a NaN is not reset by a later zero.
    }
    *out = a;
}

namespace {
void swap_cols(uint32_t m, double* a, uint32_t j, uint32_t k)
{
    double* cj = a + static_cast<size_t>(j) * m;
    double* ck = a + static_cast<size_t>(k) * m;
    for (uint32_t i = 0; i < m; ++i) std::swap(cj[i], ck[i]);
}
}  // namespace

void sm_qr_pivoted(uint32_t m, uint32_t n, double* a, double* lead, int32_t* pivot, double* work)
{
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

    for (uint32_t j = pl; j < pu; ++j) {
        sm_norm2_safe(a + static_cast<size_t>(j) * m, m, &lead[j]);
        work[j] = lead[j];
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
        double nrm;
        sm_norm2_safe(cl + l, len, &nrm);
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
                    sm_norm2_safe(cj + l + 1, m - l - 1, &lead[j]);
                    work[j] = lead[j];
                }
            }
        }
        lead[l] = cl[l];
        cl[l] = -nrm;
    }
}
