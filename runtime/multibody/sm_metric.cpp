// Orthonormalisation in an SPD metric and the pivoted 2x2 solve.
#include "runtime/multibody/sm_dense.h"

#include <cmath>

// Needs work of 3·n·n doubles, used as three n-by-n blocks; q is only read before the
// factorisation test, so a return of 1 leaves q as it was. Otherwise q ends as the transpose of
// the lower solves over Q', so that Q'AQ becomes the identity.
uint8_t sm_metric_orthonormalize(uint32_t n, const double* a, double* q, double* work) {
    const size_t nn = static_cast<size_t>(n) * n;
    double* w1 = work;
    double* w2 = work + nn;
    double* w3 = work + 2 * nn;
    sm_mat_mul_tn(n, n, n, q, a, w1);
    sm_mat_mul(n, n, n, w1, q, w2);
    if (sm_cholesky_factor(w2, n) != 0) return 1;
    sm_transpose(n, n, q, w3);
    // W1 = R'^-1 Q', one column at a time with the mirrored lower triangle.
    for (uint32_t c = 0; c < n; ++c) sm_solve_lower(w2, w3 + c * n, n, 0, w1 + c * n);
    sm_transpose(n, n, w1, q);
    return 0;
}

// Solves a·x0 + c·x1 = p0, b·x0 + g·x1 = p1 (column-major m), dividing by the largest-magnitude
// entry. Example: m = {1, 2, 3, 4}, p = {5, 6} takes the last branch, r = 0.75, x0 = 0.5 / −0.5 =
// −1, x1 = 8 / 4 = 2. There is no singularity test: a zero pivot gives Inf or NaN.
void sm_solve2_pivoted(const double* m, const double* p, double* x) {
    const double a = m[0], b = m[1], c = m[2], g = m[3];
    const double p0 = p[0], p1 = p[1];
    const double fa = std::fabs(a), fb = std::fabs(b), fc = std::fabs(c), fg = std::fabs(g);
    double x0, x1;
    if (fa >= fb && fa >= fc && fa >= fg) {
        const double r = b / a;
        x1 = (p1 - p0 * r) / (g - r * c);
        x0 = (p0 - x1 * c) / a;
    } else if (fb >= fc && fb >= fg) {
        const double r = a / b;
        x1 = (p0 - p1 * r) / (c - r * g);
        x0 = (p1 - x1 * g) / b;
    } else if (fc >= fg) {
        const double r = g / c;
        x0 = (p1 - p0 * r) / (b - r * a);
        x1 = (p0 - x0 * a) / c;
    } else {  // also when NaN defeats every comparison
        const double r = c / g;
        x0 = (p0 - p1 * r) / (a - r * b);
        x1 = (p1 - x0 * b) / g;
    }
    x[0] = x0;
    x[1] = x1;
}

void sm_transpose(uint32_t m, uint32_t n, const double* src, double* dst) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i)
            dst[j + static_cast<size_t>(i) * n] = src[i + static_cast<size_t>(j) * m];
}

// The reverse of sm_transpose for the same m and n: it reads an n-by-m column-major source and
// writes the m-by-n result.
void sm_transpose_to(uint32_t m, uint32_t n, const double* src, double* dst) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i)
            dst[i + static_cast<size_t>(j) * m] = src[j + static_cast<size_t>(i) * n];
}
