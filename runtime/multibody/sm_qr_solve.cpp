// Solves on a pivoted QR factor: leading triangle, least squares, minimum norm.
#include "runtime/multibody/sm_qr.h"

#include <cstddef>
#include <utility>

namespace {
inline double diag(const double* a, uint32_t m, uint32_t i) {
    return a[i * (static_cast<size_t>(m) + 1)];
}

uint32_t rank_by_rule(const double* a, uint32_t m, uint32_t n, double tol) {
    if (tol != 0.0) return sm_qr_rank_tol(a, m, n, tol);  // NaN takes this branch too
    return sm_qr_rank(a, m, n);
}
}  // namespace

namespace {
[[gnu::always_inline]] inline int32_t solve_leading(uint32_t m, uint32_t k, const double* a,
                                                    const double* lead, double* y) {
    if (m == 0 || k == 0) return 0;
    // The triangle has m rows and y m entries: a larger k would run past both.
    if (k > m) k = m;
    const uint32_t c = k < m - 1 ? k : m - 1;
    if (c == 0) {
        if (a[0] != 0.0) {
            y[0] = y[0] / a[0];
            return 0;
        }
        return 1;
    }
    for (uint32_t l = 0; l < c; ++l) sm_qr_reflect(m, l, a, lead + l, y + l);
    for (uint32_t i = k; i-- > 0;) {
        const double rii = diag(a, m, i);
        if (rii == 0.0) return static_cast<int32_t>(i + 1);
        y[i] = y[i] / rii;
        const double yi = y[i];
        const double* col = a + static_cast<size_t>(i) * m;
        for (uint32_t r = 0; r < i; ++r) y[r] -= yi * col[r];
    }
    return 0;
}
}  // namespace

int32_t sm_qr_solve_leading(uint32_t m, uint32_t k, const double* a, const double* lead,
                            double* y) {
    // The contact query's 4 x 3 fit solves at every evaluation: a copy with the row count
    // fixed lets the compiler unroll its short loops.
    if (m == 4) return solve_leading(4, k, a, lead, y);
    return solve_leading(m, k, a, lead, y);
}

int32_t sm_qr_solve_ls(uint32_t m, uint32_t n, const double* a, const double* lead, int32_t* pivot,
                       double tol, double* x) {
    if (m == 0 || n == 0) return 0;
    const uint32_t k = m < n ? m : n;
    const uint32_t r = a == nullptr ? 0 : rank_by_rule(a, m, n, tol);
    sm_qr_solve_leading(m, r, a, lead, x);
    for (uint32_t i = r; i < n; ++i) x[i] = 0.0;
    // Undo the permutation by cycles. A vector that is not a permutation of 0..n-1 (never
    // produced by the factorisation) stops the walk instead of looping or indexing out of range.
    for (uint32_t i = 0; i < n; ++i) {
        while (pivot[i] != static_cast<int32_t>(i)) {
            const int32_t p = pivot[i];
            if (p < 0 || static_cast<uint32_t>(p) >= n || pivot[p] == p) break;
            std::swap(x[i], x[p]);
            pivot[i] = pivot[p];
            pivot[p] = p;
        }
    }
    return r < k ? 1 : 0;
}

uint32_t sm_qr_solve_transposed(uint32_t nc, uint32_t nr, const double* a, const double* lead,
                                const int32_t* pivot, const double* b, double tol, double* x) {
    if (nc == 0 || nr == 0) return 0;
    // x holds nr entries and R has min(nr, nc) diagonal entries: never read or write past them.
    const uint32_t k = nc < nr ? nc : nr;
    uint32_t r;
    if (pivot != nullptr) {
        r = rank_by_rule(a, nr, nc, tol);
        for (uint32_t i = 0; i < k; ++i) x[i] = b[pivot[i]];
    } else {
        r = k;
        for (uint32_t i = 0; i < k; ++i) x[i] = b[i];
    }
    if (r > 0) {
        x[0] = x[0] / a[0];
        for (uint32_t q = 1; q < r; ++q) {
            const double* col = a + static_cast<size_t>(q) * nr;
            double s = 0.0;
            for (uint32_t i = 0; i < q; ++i) s += col[i] * x[i];
            x[q] = (x[q] - s) / col[q];
        }
    }
    for (uint32_t i = r; i < nr; ++i) x[i] = 0.0;
    sm_qr_apply_q(nr, nc, a, lead, x);
    return r;
}
