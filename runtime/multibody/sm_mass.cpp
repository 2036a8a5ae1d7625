// Mass-block checks and solves over the Cholesky factor, with a pivoted-QR fallback.
#include "runtime/multibody/sm_mass.h"

#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_qr.h"

#include <cstddef>
#include <cstring>

// For n >= 2, m is factored in place and so overwritten. A failed factorisation counts as
// degenerate, as does rc*rc <= 1e-15 or NaN (rc != rc). Example: rc = 1e-8 gives 1e-16, which is
// degenerate.
int32_t sm_is_mass_block_degenerate(double* m, uint32_t n, double* work) {
    if (n < 2) return sm_is_mass_degenerate(m, n, work);
    if (sm_cholesky_factor(m, n) != 0) return 1;
    const double rc = sm_chol_rcond(m, n, 1, work);
    // rc estimates the factor's reciprocal condition; its square stands for the block's.
    return (rc * rc <= 1e-15 || rc != rc) ? 1 : 0;
}

// The k right-hand sides are stored one after another, each n long, starting at c*n. For n = 1 the
// single factor entry is divided directly.
void sm_factored_solve_multi(const double* f, const double* b, uint32_t n, uint32_t k, double* x,
                             double* work) {
    if (n == 0) return;
    for (uint32_t c = 0; c < k; ++c) {
        const size_t off = static_cast<size_t>(c) * n;
        if (n == 1)
            x[off] = b[off] / f[0];
        else
            sm_cholesky_solve(f, b + off, n, x + off, work);
    }
}

// work must hold n + n*n doubles, since a is saved at work + n. If Cholesky fails or rc*rc <=
// 1e-14, a is restored and solved by pivoted-QR least squares with tolerance 1e-12. Either way a
// ends up overwritten. A 1-by-1 zero gives x = 0.
void sm_spd_solve_with_fallback(double* a, uint32_t n, double* lead, int32_t* pivot,
                                const double* b, double* x, double* work) {
    if (n == 0) return;
    if (n == 1) {
        x[0] = a[0] == 0.0 ? 0.0 : b[0] / a[0];
        return;
    }
    const size_t nn = static_cast<size_t>(n) * n;
    double* saved = work + n;
    std::memcpy(saved, a, nn * sizeof(double));
    if (sm_cholesky_factor(a, n) == 0) {
        const double rc = sm_chol_rcond(a, n, 1, work);
        if (rc * rc > 1e-14) {
            sm_cholesky_solve(a, b, n, x, work);
            return;
        }
    }
    std::memcpy(a, saved, nn * sizeof(double));
    for (uint32_t i = 0; i < n; ++i) pivot[i] = 0;
    sm_qr_pivoted(n, n, a, lead, pivot, work);
    std::memcpy(x, b, n * sizeof(double));
    sm_qr_solve_ls(n, n, a, lead, pivot, 1e-12, x);
}

uint32_t sm_min_norm_solve(uint32_t m, uint32_t n, double* a, double* lead, double* work,
                           int32_t* pivot, const double* b, double tol, double* x) {
    // Only the first m pivot entries are cleared before the factorisation; the returned count is
    // whatever sm_qr_solve_transposed gives.
    for (uint32_t i = 0; i < m; ++i) pivot[i] = 0;
    sm_qr_pivoted(n, m, a, lead, pivot, work);
    return sm_qr_solve_transposed(m, n, a, lead, pivot, b, tol, x);
}
