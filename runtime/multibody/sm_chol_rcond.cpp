// Norms and the LINPACK-style condition estimate of an upper triangular Cholesky factor.
#include "runtime/multibody/sm_dense.h"

#include <cmath>

double sm_vec_asum(uint32_t n, const double* x) {
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) s += std::fabs(x[i]);
    return s;
}

double sm_mat_norm1(uint32_t rows, uint32_t cols, const double* a) {
    double best = 0.0;
    for (uint32_t j = 0; j < cols; ++j) {
        const double s = sm_vec_asum(rows, a + static_cast<size_t>(j) * rows);
        if (s > best) best = s;
    }
    return best;
}

// Sums only rows 0..j of column j, so the mirrored lower triangle that the factorisation writes is
// ignored.
double sm_upper_norm1(const double* a, uint32_t n) {
    double best = 0.0;
    for (uint32_t j = 0; j < n; ++j) {
        const double s = sm_vec_asum(j + 1, a + static_cast<size_t>(j) * n);
        if (s > best) best = s;
    }
    return best;
}

static void scale_all(uint32_t n, double t, double* z) {
    for (uint32_t i = 0; i < n; ++i) z[i] *= t;
}

// Estimates 1/(‖R‖1 ‖R^-1‖1) from two triangular solves. z holds n scratch entries and ends
// holding the second solution.
double sm_chol_rcond(const double* r, uint32_t n, uint8_t /*triangular*/, double* z) {
    const double tnorm = sm_upper_norm1(r, n);
    if (tnorm == 0.0) return 0.0;

    // Solve R' y = e, choosing the +-1 entries of e to make y grow.
    for (uint32_t i = 0; i < n; ++i) z[i] = 0.0;
    double ek = 1.0;
    for (uint32_t k = 0; k < n; ++k) {
        const double rkk = r[k + k * n];
        // ek takes the sign opposite to z[k], so |ek - z[k]| is |ek| + |z[k]|, the larger of the
        // two choices.
        if (z[k] <= 0.0)
            ek = std::fabs(ek);
        else
            ek = -std::fabs(ek);  // positive or NaN
        // Rescales before dividing by rkk so the new entry stays within 1 in size. For ek = 1,
        // z[k] = -3 and rkk = 2, t = 0.5, which halves z and ek.
        if (std::fabs(ek - z[k]) > std::fabs(rkk)) {
            const double t = std::fabs(rkk) / std::fabs(ek - z[k]);
            scale_all(n, t, z);
            ek = t * ek;
        }
        double wk = ek - z[k];
        double wkm = -ek - z[k];
        double s = std::fabs(wk);
        double sm = std::fabs(wkm);
        if (rkk != 0.0) {
            wk = wk / rkk;
            wkm = wkm / rkk;
        } else {
            // A zero pivot gets a unit entry instead of a division.
            wk = 1.0;
            wkm = 1.0;
        }
        if (k + 1 < n) {
            for (uint32_t j = k + 1; j < n; ++j) {
                const double rkj = r[k + j * n];
                sm += std::fabs(z[j] + wkm * rkj);
                z[j] += wk * rkj;
                s += std::fabs(z[j]);
            }
            // Keeps whichever of +ek and -ek gives the larger 1-norm of the updated tail. When -ek
            // wins, dw swaps the +ek update for the -ek one.
            if (s < sm) {
                const double dw = wkm - wk;
                for (uint32_t j = k + 1; j < n; ++j) z[j] += dw * r[k + j * n];
                wk = wkm;
            }
        }
        z[k] = wk;
    }
    // y is scaled to unit 1-norm, and ynorm follows every later rescaling.
    scale_all(n, 1.0 / sm_vec_asum(n, z), z);
    double ynorm = 1.0;

    // Solve R z = y.
    for (uint32_t k = n; k-- > 0;) {
        const double rkk = r[k + k * n];
        if (std::fabs(z[k]) > std::fabs(rkk)) {
            const double t = std::fabs(rkk) / std::fabs(z[k]);
            scale_all(n, t, z);
            ynorm = t * ynorm;
        }
        if (rkk != 0.0)
            z[k] = z[k] / rkk;
        else
            z[k] = 1.0;
        const double zk = z[k];
        const double* col = r + static_cast<size_t>(k) * n;
        for (uint32_t i = 0; i < k; ++i) z[i] -= zk * col[i];
    }
    // ‖z‖1/ynorm approximates ‖R^-1‖1, so dividing its reciprocal by tnorm gives the reciprocal
    // condition estimate.
    return (1.0 / sm_vec_asum(n, z)) * ynorm / tnorm;
}
