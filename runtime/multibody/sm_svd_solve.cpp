// Drivers over the decomposition: the full call, rank from singular values and the truncated
// pseudo-inverse solves (single solution and a list of candidate truncations).
#include "runtime/multibody/sm_svd.h"
#include "runtime/multibody/sm_svd_vec.h"

#include "runtime/foundation/core/ne_nonfinite.h"

#include <cstddef>
#include <cstring>

// Forwards to the decomposition, whose parameter order puts u before s, after ne_nonfinite_init(8)
// runs on every call.
void sm_svd(uint32_t m, uint32_t n, const double* a, uint8_t full, double* s, double* u, double* v,
            double* work) {
    ne_nonfinite_init(8);
    sm_svd_compute(m, n, a, full, u, s, v, work);
}

// Counts the leading run of singular values that are at least tol * s[0] and stops at the first
// one below. For example, s = {10, 3, 0.5, 0.01} with tol = 0.01 gives a bound of 0.1 and a rank
// of 3.
uint32_t sm_sv_rank(uint32_t m, uint32_t n, const double* s, double tol) {
    const uint32_t k = m < n ? m : n;
    // The negated test also returns 0 when s[0] is NaN, not only when it is zero or negative.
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
double residual_sq(uint32_t m, uint32_t n, const double* a, const double* x, const double* b) {
    double h = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
        double r = 0.0;
        // A is column-major with m rows, so entry (i, j) sits at i + j*m.
        for (uint32_t j = 0; j < n; ++j) r += a[i + static_cast<size_t>(j) * m] * x[j];
        r = r - b[i];
        h += r * r;
    }
    return h;
}

// A solve's work array starts with the thin factors of A, s (k), u (m x k) and v (n x k),
// then m coefficients and `spare` entries of the caller's; the decomposition's own work
// follows them.
struct Factors {
    double* s;
    double* u;
    double* v;
    double* coef;
};

// Carves s, u, v and coef out of the front of work in that order, and hands the decomposition
// whatever follows coef's m entries and the spare ones. Thin factors are requested (full = 0).
Factors decompose(uint32_t m, uint32_t n, const double* a, double* work, uint32_t spare) {
    ne_nonfinite_init(8);
    const uint32_t k = m < n ? m : n;
    Factors f;
    f.s = work;
    f.u = f.s + k;
    f.v = f.u + static_cast<size_t>(m) * k;
    f.coef = f.v + static_cast<size_t>(n) * k;
    double* dec = f.coef + m + spare;
    sm_svd_compute(m, n, a, 0, f.u, f.s, f.v, dec);
    return f;
}
}  // namespace

// x is the sum over the first r columns of (u_j . b / s_j) * v_j. Columns of u have length m and
// columns of v have length n. coef needs room for r entries.
uint32_t sm_svd_solve_factors(uint32_t m, uint32_t n, const double* s, const double* u,
                              const double* v, const double* b, double tol, double* x,
                              double* coef) {
    const uint32_t r = sm_sv_rank(m, n, s, tol);
    for (uint32_t j = 0; j < r; ++j) coef[j] = dot(m, u + static_cast<size_t>(j) * m, b) / s[j];
    // x must start at zero because axpy accumulates into it; at rank 0 the solution stays all
    // zeros.
    for (uint32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (uint32_t j = 0; j < r; ++j) axpy(n, coef[j], v + static_cast<size_t>(j) * n, x);
    return r;
}

uint32_t sm_svd_solve_work_size(uint32_t m, uint32_t n) {
    const uint32_t k = m < n ? m : n;
    // For example, m = 4 and n = 3 give k = 3 and 7*6 + 6 + 3 + 12 + 1 = 64 doubles.
    return (m + n) * (n + k) + 2 * k + n + 3 * m + 1;
}

uint32_t sm_svd_solve(uint32_t m, uint32_t n, const double* a, const double* b, double tol,
                      double* x, double* work) {
    const Factors f = decompose(m, n, a, work, 0);
    return sm_svd_solve_factors(m, n, f.s, f.u, f.v, b, tol, x, f.coef);
}

uint32_t sm_svd_solve_candidates_work_size(uint32_t m, uint32_t n) {
    const uint32_t k = m < n ? m : n;
    return (m + n) * (n + k) + 2 * k + 2 * m + 2 * n + 1;
}

// r1 counts the leading values not below t1*s[0], and r2 extends that count to those not below
// t2*s[0]. The first solution uses r1 terms. Each further term is added to a running trial, and a
// trial is kept in the next n-entry slot of x when it lowers the last kept squared residual by
// more than a factor of q^2.
uint32_t sm_svd_solve_candidates(uint32_t m, uint32_t n, const double* a, const double* b,
                                 double t1, double t2, double q, double* x, double* work) {
    const uint32_t k = m < n ? m : n;
    const Factors f = decompose(m, n, a, work, n);
    const double* s = f.s;
    const double* u = f.u;
    const double* v = f.v;
    double* coef = f.coef;
    double* trial = coef + m;  // the n spare entries
    // Returns before x is written, so a zero or NaN leading value yields no candidates.
    if (k == 0 || !(s[0] > 0.0)) return 0;

    uint32_t r1 = 0;
    while (r1 < k && !(s[r1] < t1 * s[0])) ++r1;
    uint32_t r2 = k;
    if (r1 < k) {
        // The first value failing t1 also fails t2, so no extra terms exist. If r1 is 0 there is
        // no solution at all.
        if (s[r1] < t2 * s[0]) {
            r2 = r1;
            if (r1 == 0) return 0;
        } else {
            r2 = r1 + 1;
            while (r2 < k && !(s[r2] < t2 * s[0])) ++r2;
        }
    }

    // Coefficients for all r2 terms are formed once; the base solution uses only the first r1 of
    // them.
    for (uint32_t j = 0; j < r2; ++j) coef[j] = dot(m, u + static_cast<size_t>(j) * m, b) / s[j];
    for (uint32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (uint32_t j = 0; j < r1; ++j) axpy(n, coef[j], v + static_cast<size_t>(j) * n, x);
    // Only the base solution remains when no extra term falls between the two bounds.
    if (r1 >= r2) return 1;

    double h = residual_sq(m, n, a, x, b);
    std::memcpy(trial, x, sizeof(double) * n);
    uint32_t count = 1;
    for (uint32_t j = r1; j < r2; ++j) {
        axpy(n, coef[j], v + static_cast<size_t>(j) * n, trial);
        const double res = residual_sq(m, n, a, trial, b);
        // With q = 0.5 and h = 4, a trial is kept only if its residual is below 1. A rejected term
        // still stays in trial for the next ones.
        if (h * (q * q) > res) {
            std::memcpy(x + static_cast<size_t>(count) * n, trial, sizeof(double) * n);
            h = res;
            ++count;
        }
    }
    return count;
}
