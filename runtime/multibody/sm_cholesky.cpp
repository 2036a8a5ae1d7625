// Cholesky factorisation with a mirrored factor and the substitutions that read it.
#include "runtime/multibody/sm_dense.h"

#include <cmath>

int32_t sm_cholesky_factor(double* a, uint32_t n) {
    if (n == 0) return 0;
    double s = 0.0;  // squares of the finished off-diagonal entries of column i
    for (uint32_t i = 0;; ++i) {
        const double d = a[i + i * n] - s;
        // A NaN pivot is not caught here: it spreads through the rest of the factor.
        if (d <= 0.0) return 1;
        a[i + i * n] = std::sqrt(d);
        if (i == n - 1) return 0;
        const uint32_t c = i + 1;
        double* col_c = a + c * n;
        s = 0.0;
        for (uint32_t j = 0; j <= i; ++j) {
            double* col_j = a + j * n;
            double acc = 0.0;
            for (uint32_t k = 0; k < j; ++k) acc += col_j[k] * col_c[k];
            const double r = (col_c[j] - acc) / col_j[j];
            col_c[j] = r;
            col_j[c] = r;
            s += r * r;
        }
    }
}

void sm_solve_lower(const double* a, const double* b, uint32_t n, uint8_t unit_diag, double* x) {
    for (uint32_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (uint32_t j = 0; j < i; ++j) acc += a[i + j * n] * x[j];
        const double v = b[i] - acc;
        x[i] = unit_diag ? v : v / a[i + i * n];
    }
}

void sm_solve_upper(const double* a, const double* b, uint32_t n, uint8_t unit_diag, double* x) {
    for (uint32_t k = n; k-- > 0;) {
        double acc = 0.0;
        for (uint32_t j = k + 1; j < n; ++j) acc += a[k + j * n] * x[j];
        const double v = b[k] - acc;
        x[k] = unit_diag ? v : v / a[k + k * n];
    }
}

void sm_cholesky_solve(const double* f, const double* b, uint32_t n, double* x, double* work) {
    sm_solve_lower(f, b, n, 0, work);
    sm_solve_upper(f, work, n, 0, x);
}

uint32_t sm_spd_solve_work_size(uint32_t n) { return n * (n + 1); }
