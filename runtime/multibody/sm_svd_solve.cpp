// Drivers over the decomposition: the full call, rank from singular values and the truncated
// pseudo-inverse solves (single solution and a list of candidate truncations).
#include "runtime/multibody/sm_svd.h"
#include "runtime/multibody/sm_svd_vec.h"

#include "bridge/ne_nonfinite.h"

#include <cstddef>
#include <cstring>

void sm_svd(uint32_t m, uint32_t n, const double* a, uint8_t full, double* s, double* u, double* v, double* work)
{
    ne_nonfinite_init(8);
    sm_svd_compute(m, n, a, full, u, s, v, work);
}

uint32_t sm_sv_rank(uint32_t m, uint32_t n, const double* s, double tol)
{
    const uint32_t k = m < n ? m : n;
    if (k == 0 || !(s[0] > 0.0)) return 0;
    const double bound = tol * s[0];
    uint32_t r = 0;
    while (r < k && s[r] >= bound) ++r;
    return r;
}

namespace {
using sm_svd_vec::axpy;
using sm_svd_vec::dot;

// |A x - b|^2 with each residual entry formed as its row dot product minus b(i).
double residual_sq(uint32_t m, uint32_t n, const double* a, const double* x, const double* b)
{
    double h = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
        double r = 0.0;
        for (uint32_t j = 0; j < n; ++j) r += a[i + static_cast<size_t>(j) * m] * x[j];
        r = r - b[i];
        h += r * r;
    }
    return h;
}
}  // namespace

uint32_t sm_svd_solve_factors(uint32_t m, uint32_t n, const double* s, const double* u, const double* v,
                              const double* b, double tol, double* x, double* coef)
{
    const uint32_t r = sm_sv_rank(m, n, s, tol);
    for (uint32_t j = 0; j < r; ++j) coef[j] = dot(m, u + static_cast<size_t>(j) * m, b) / s[j];
    for (uint32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (uint32_t j = 0; j < r; ++j) axpy(n, coef[j], v + static_cast<size_t>(j) * n, x);
    return r;
}

uint32_t sm_svd_solve_work_size(uint32_t m, uint32_t n)
{
    const uint32_t k = m < n ? m : n;
    return (m + n) * (n + k) + 2 * k + n + 3 * m + 1;
}

uint32_t sm_svd_solve(uint32_t m, uint32_t n, const double* a, const double* b, double tol, double* x, double* work)
{
    ne_nonfinite_init(8);
    const uint32_t k = m < n ? m : n;
    double* s = work;
    double* u = s + k;
    double* v = u + static_cast<size_t>(m) * k;
    double* coef = v + static_cast<size_t>(n) * k;
    double* dec = coef + m;
    sm_svd_compute(m, n, a, 0, u, s, v, dec);
    return sm_svd_solve_factors(m, n, s, u, v, b, tol, x, coef);
}

uint32_t sm_svd_solve_candidates_work_size(uint32_t m, uint32_t n)
{
    const uint32_t k = m < n ? m : n;
    return (m + n) * (n + k) + 2 * k + 2 * m + 2 * n + 1;
}

uint32_t sm_svd_solve_candidates(uint32_t m, uint32_t n, const double* a, const double* b, double t1, double t2,
                                 double q, double* x, double* work)
{
    ne_nonfinite_init(8);
    const uint32_t k = m < n ? m : n;
    double* s = work;
    double* u = s + k;
    double* v = u + static_cast<size_t>(m) * k;
    double* coef = v + static_cast<size_t>(n) * k;
    double* trial = coef + m;
    double* dec = trial + n;
    sm_svd_compute(m, n, a, 0, u, s, v, dec);
    if (k == 0 || !(s[0] > 0.0)) return 0;

    uint32_t r1 = 0;
    while (r1 < k && !(s[r1] < t1 * s[0])) ++r1;
    uint32_t r2 = k;
    if (r1 < k) {
        if (s[r1] < t2 * s[0]) {
            r2 = r1;
            if (r1 == 0) return 0;
        } else {
            r2 = r1 + 1;
            while (r2 < k && !(s[r2] < t2 * s[0])) ++r2;
        }
    }

    for (uint32_t j = 0; j < r2; ++j) coef[j] = dot(m, u + static_cast<size_t>(j) * m, b) / s[j];
    for (uint32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (uint32_t j = 0; j < r1; ++j) axpy(n, coef[j], v + static_cast<size_t>(j) * n, x);
    if (r1 >= r2) return 1;

    double h = residual_sq(m, n, a, x, b);
    std::memcpy(trial, x, sizeof(double) * n);
    uint32_t count = 1;
    for (uint32_t j = r1; j < r2; ++j) {
        axpy(n, coef[j], v + static_cast<size_t>(j) * n, trial);
        const double res = residual_sq(m, n, a, trial, b);
        if (h * (q * q) > res) {
            std::memcpy(x + static_cast<size_t>(count) * n, trial, sizeof(double) * n);
            h = res;
            ++count;
        }
    }
    return count;
}
