// Householder QR kernels with column pivoting on a column-major dense matrix.
#include <cmath>
#include <utility>

#include "runtime/foundation/linsolve/pm_qr.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

inline double* col(PmDenseMatrix* d, size_t j) { return d->values + j * d->m; }
inline const double* col(const PmDenseMatrix* d, size_t j) { return d->values + j * d->m; }

double dot(size_t n, const double* x, const double* y) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

// Applies reflector l (vector D(l:m, l), first entry already in place) to column j,
// flushing entries that cancel to exact zero.
void apply_reflector(PmDenseMatrix* d, size_t l, size_t j) {
    const size_t m = d->m;
    double* v = col(d, l) + l;
    double* y = col(d, j) + l;
    const size_t len = m - l;
    // The reflector is H = I - v v'/v[0], so y + t v with t = -(v'y)/v[0] is H y. Entries smaller
    // than 10 eps times |t v[i]| are treated as cancelled and set to exactly 0.
    const double t = -dot(len, v, y) / v[0];
    const double flush = 10.0 * kEps * t;
    for (size_t i = 0; i < len; ++i) {
        double r = y[i] + t * v[i];
        if (std::fabs(r) < std::fabs(flush * v[i])) r = 0.0;
        y[i] = r;
    }
}

// Applies stored reflector i (qraux[i] as its first entry, D(i+1:m, i) below it) to the
// vector y; a zero qraux[i] marks the identity.
void apply_stored_reflector(const PmDenseMatrix* d, const double* qraux, size_t i, double* y) {
    // qraux[i] is zero where factor stored no reflector (the last row, or a column already zero).
    // Then D(i, i) holds R, not a reflector entry, so y is left as it is.
    if (qraux[i] == 0.0) return;
    const size_t m = d->m;
    const double* v = col(d, i) + i;
    const size_t len = m - i;
    double s = qraux[i] * y[i];
    for (size_t r = 1; r < len; ++r) s += v[r] * y[i + r];
    const double t = -s / qraux[i];
    y[i] += t * qraux[i];
    for (size_t r = 1; r < len; ++r) y[i + r] += t * v[r];
}

// Running-norm downdate of column j after reflector l has been applied to it.
void downdate_norm(PmDenseMatrix* d, size_t l, size_t j, double* run, double* saved) {
    if (run[j] == 0.0) return;
    // r is the share of column j's norm that moved into row l. The remaining norm is run * sqrt(1
    // - r^2).
    const double r = std::fabs(col(d, j)[l]) / run[j];
    double q = 1.0 - r * r;
    if (q < 0.0) q = 0.0;
    const double ratio = run[j] / saved[j];
    const double test = 1.0 + 0.05 * q * (ratio * ratio);
    // When 0.05 q (run/saved)^2 vanishes against 1, the downdate has lost its accuracy, and the
    // norm of rows l+1 .. m-1 is recomputed. Example: q = 1e-16 with ratio 1 gives test == 1.
    if (test != 1.0) {
        run[j] = run[j] * std::sqrt(q);
    } else {
        const double nrm = pm_scaled_norm2(d->m - l - 1, col(d, j) + l + 1);
        run[j] = nrm;
        saved[j] = nrm;
    }
}

void swap_columns(PmDenseMatrix* d, size_t a, size_t b) {
    double* x = col(d, a);
    double* y = col(d, b);
    for (size_t i = 0; i < d->m; ++i) {
        const double t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

}  // namespace

// a is kept as the running norm, and only a ratio of at most 1 is squared, so no square overflows.
// Example: 3 then 4 gives a = 3, then 4 * sqrt(1 + 0.5625) = 5.
double pm_scaled_norm2(size_t n, const double* x) {
    double a = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double b = x[k];
        if (std::fabs(a) > std::fabs(b)) {
            const double r = b / a;
            a = std::fabs(a) * std::sqrt(1.0 + r * r);
        } else if (b != 0.0) {
            const double r = a / b;
            a = std::fabs(b) * std::sqrt(1.0 + r * r);
        }
    }
    return a;
}

void pm_qr_factor_pivoted(PmDenseMatrix* d, int32_t* perm, double* qraux, double* norms,
                          size_t start, size_t end) {
    const size_t m = d->m;
    if (m * end == 0) return;
    for (size_t j = start; j < end; ++j) {
        // Only the new columns get fresh norms and identity permutation entries. Entries before
        // start keep what the earlier call left.
        perm[j] = static_cast<int32_t>(j);
        const double nrm = pm_scaled_norm2(m, col(d, j));
        qraux[j] = nrm;
        norms[j] = nrm;
    }
    // Continue a factorisation made by an earlier call: apply its reflectors first.
    for (size_t l = 0; l < start && l < m; ++l) {
        if (qraux[l] == 0.0) continue;
        double* dl = col(d, l);
        const double keep = dl[l];
        // D(l, l) holds R(l, l). The reflector's first entry is kept in qraux[l] and swapped in
        // only while the reflector is applied.
        dl[l] = qraux[l];
        for (size_t j = start; j < end; ++j) {
            apply_reflector(d, l, j);
            downdate_norm(d, l, j, qraux, norms);
        }
        dl[l] = keep;
    }
    const size_t p = m < end ? m : end;
    for (size_t l = start; l < p; ++l) {
        // The remaining column with the largest running norm moves to position l, taking its norms
        // and permutation entry with it. The first of equal norms wins, and when all norms are
        // zero the order is kept.
        if (l + 1 < end) {
            double best = 0.0;
            size_t pick = l;
            for (size_t j = l; j < end; ++j) {
                if (qraux[j] > best) {
                    best = qraux[j];
                    pick = j;
                }
            }
            if (pick != l) {
                swap_columns(d, l, pick);
                std::swap(qraux[l], qraux[pick]);
                std::swap(norms[l], norms[pick]);
                std::swap(perm[l], perm[pick]);
            }
        }
        qraux[l] = 0.0;
        // The last row needs no reflector: its single entry is already R(l, l), and qraux[l] stays
        // 0.
        if (l == m - 1) continue;
        double* v = col(d, l) + l;
        const size_t len = m - l;
        double nrm = pm_scaled_norm2(len, v);
        if (nrm == 0.0) continue;
        // nrm takes the sign of v[0] so that v[0] + 1 below adds rather than cancels.
        if (v[0] != 0.0) nrm = std::copysign(std::fabs(nrm), v[0]);
        // For a norm so small that 5e-20 * nrm underflows to zero, entries are divided by nrm
        // instead of scaled by its reciprocal.
        if (5e-20 * nrm != 0.0) {
            const double inv = 1.0 / nrm;
            for (size_t i = 0; i < len; ++i) v[i] *= inv;
        } else {
            for (size_t i = 0; i < len; ++i) v[i] /= nrm;
        }
        v[0] += 1.0;
        for (size_t j = l + 1; j < end; ++j) {
            apply_reflector(d, l, j);
            downdate_norm(d, l, j, qraux, norms);
        }
        // Example: a column (3, 4) gives nrm 5 and v (0.6, 0.8), then v[0] = 1.6, which is stored
        // in qraux. The diagonal becomes R(l, l) = -5.
        qraux[l] = v[0];
        v[0] = -nrm;
    }
}

void pm_qr_apply_qt(const PmDenseMatrix* d, const double* qraux, size_t end, double* y) {
    const size_t m = d->m;
    if (m == 0) return;
    // k is capped at m - 1 because row m - 1 never gets a reflector. The m == 0 return above keeps
    // m - 1 from wrapping.
    const size_t k = end < m - 1 ? end : m - 1;
    for (size_t i = 0; i < k; ++i) apply_stored_reflector(d, qraux, i, y);
}

size_t pm_qr_rank(const PmDenseMatrix* d, size_t k, double tol) {
    // The scan runs down from k - 1, so the result is one past the last large entry, not a count.
    // Example: diagonal magnitudes 5, 1e-20, 2 with tol 1e-14 give 3.
    for (size_t i = k; i-- > 0;) {
        if (std::fabs(col(d, i)[i]) > tol) return i + 1;
    }
    return 0;
}

double pm_qr_condition(const PmDenseMatrix* d, size_t k) {
    const size_t r = pm_qr_rank(d, k, 0.0);
    if (r == 0) return 0.0;
    double hi = std::fabs(col(d, 0)[0]);
    double lo = hi;
    for (size_t i = 1; i < r; ++i) {
        const double a = std::fabs(col(d, i)[i]);
        if (a > hi) hi = a;
        if (a < lo) lo = a;
    }
    return hi / lo;
}

int pm_qr_solve_transposed(const PmDenseMatrix* d, const double* qraux, const int32_t* perm,
                           size_t r, double* x, const double* b) {
    const size_t m = d->m;
    if (r == 0 || m == 0) {
        for (size_t i = 0; i < m; ++i) x[i] = 0.0;
        return 0;
    }
    const size_t k = pm_qr_rank(d, m < r ? m : r, 0.0);
    // x first holds P'b: entry i is b at the original index of pivoted column i. R' is lower
    // triangular, so forward substitution follows.
    for (size_t i = 0; i < r; ++i) x[i] = b[perm[i]];
    // R(0:k, 0:k)' z = (P'b)(0:k)
    for (size_t i = 0; i < k; ++i) {
        const double* ri = col(d, i);
        double s = x[i];
        for (size_t j = 0; j < i; ++j) s -= ri[j] * x[j];
        x[i] = s / ri[i];
    }
    for (size_t i = k; i < m; ++i) x[i] = 0.0;
    // x = Q [z; 0]: reflectors in reverse order.
    const size_t top = r < m - 1 ? r : m - 1;
    for (size_t i = top; i-- > 0;) apply_stored_reflector(d, qraux, i, x);
    return static_cast<int>(k);
}
