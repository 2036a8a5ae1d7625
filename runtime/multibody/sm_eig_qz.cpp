// The complex QZ driver: norm scaling, balancing, QR of B, Hessenberg-triangular reduction,
// QZ iteration, eigenvectors, back permutation and column normalisation.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include "runtime/foundation/core/pm_math.h"

#include <cstddef>
#include <utility>

namespace {
using namespace sm_cx;

constexpr double kSmallNorm = 0x1p-459;
constexpr double kLargeNorm = 0x1p459;

inline size_t at(int32_t i, int32_t j, int32_t n) {
    return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(n);
}

// Brings a norm into [2^-459, 2^459] by rescaling the matrix; returns whether it did and the
// norm it scaled to.
bool scale_norm(int32_t n, SmComplex* a, double norm, double* scaled_to) {
    if (norm > 0.0 && norm < kSmallNorm) {
        *scaled_to = kSmallNorm;
    } else if (norm > kLargeNorm) {
        *scaled_to = kLargeNorm;
    } else {
        return false;
    }
    sm_cmat_rescale(n, n, norm, *scaled_to, a);
    return true;
}

// Q^H A for the rows ilo..ihi, columns ilo..n, Q the product of the reflectors stored below
// the diagonal of the factored block of B.
void apply_qh(int32_t n, int32_t ilo, int32_t ihi, const SmComplex* bc, const SmComplex* tau,
              SmComplex* ac, SmComplex* w) {
    const int32_t rows = ihi + 1 - ilo, columns = n + 1 - ilo;
    for (int32_t kk = 0; kk < rows; ++kk) {
        const SmComplex* v = bc + at(ilo + kk, ilo + kk, n);
        reflect_left(rows - kk, columns, v + 1, conj(tau[kk]), ac + at(ilo + kk, ilo, n), n, w);
    }
}

// Reduces A to upper Hessenberg form keeping B upper triangular; the column rotations
// accumulate into V.
void hessenberg_triangular(int32_t n, int32_t ilo, int32_t ihi, SmComplex* ac, SmComplex* bc,
                           SmComplex* v) {
    for (int32_t jcol = ilo; jcol <= ihi - 1; ++jcol)
        for (int32_t jrow = jcol + 1; jrow <= ihi; ++jrow) bc[at(jrow, jcol, n)] = {0.0, 0.0};
    double c;
    SmComplex s;
    for (int32_t jcol = ilo; jcol <= ihi - 2; ++jcol) {
        for (int32_t jrow = ihi; jrow >= jcol + 2; --jrow) {
            // Rows jrow - 1, jrow: clear A(jrow, jcol).
            sm_eig_rotation(ac[at(jrow - 1, jcol, n)], ac[at(jrow, jcol, n)], &c, &s,
                            &ac[at(jrow - 1, jcol, n)]);
            ac[at(jrow, jcol, n)] = {0.0, 0.0};
            for (int32_t j = jcol + 1; j <= n; ++j)
                rotate(ac[at(jrow - 1, j, n)], ac[at(jrow, j, n)], c, s);
            for (int32_t j = jrow - 1; j <= n; ++j)
                rotate(bc[at(jrow - 1, j, n)], bc[at(jrow, j, n)], c, s);
            // Columns jrow, jrow - 1: clear the fill-in B(jrow, jrow - 1).
            sm_eig_rotation(bc[at(jrow, jrow, n)], bc[at(jrow, jrow - 1, n)], &c, &s,
                            &bc[at(jrow, jrow, n)]);
            bc[at(jrow, jrow - 1, n)] = {0.0, 0.0};
            for (int32_t i = 1; i <= ihi; ++i)
                rotate(ac[at(i, jrow, n)], ac[at(i, jrow - 1, n)], c, s);
            for (int32_t i = 1; i <= jrow - 1; ++i)
                rotate(bc[at(i, jrow, n)], bc[at(i, jrow - 1, n)], c, s);
            for (int32_t i = 1; i <= n; ++i) rotate(v[at(i, jrow, n)], v[at(i, jrow - 1, n)], c, s);
        }
    }
}
}  // namespace

void sm_eig_qz(int32_t n, int32_t m, SmComplex* ac, SmComplex* bc, int32_t* info, SmComplex* alpha,
               SmComplex* beta, SmComplex* v, SmComplex* tau, SmComplex* work1, SmComplex* work2,
               SmComplex* work3, double* rnorm1, double* rnorm2, int32_t* record) {
    *info = 0;
    if (n <= 0 || m <= 0) return;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const SmComplex zero = {0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) alpha[k] = beta[k] = zero;
    for (size_t k = 0; k < nn; ++k) v[k] = zero;

    const double anrm = sm_cmat_max_abs(n, n, ac);
    if (pm_isinf(anrm) || pm_isnan(anrm)) {
        const SmComplex nan = {sm_nan_value, 0.0};
        for (int32_t k = 0; k < n; ++k) alpha[k] = beta[k] = nan;
        for (size_t k = 0; k < nn; ++k) v[k] = nan;
        return;
    }
    double anrm_to = 0.0, bnrm_to = 0.0;
    const bool a_scaled = scale_norm(n, ac, anrm, &anrm_to);
    const double bnrm = sm_cmat_max_abs(n, n, bc);
    const bool b_scaled = scale_norm(n, bc, bnrm, &bnrm_to);

    int32_t ilo = 1, ihi = n;
    sm_eig_balance(n, ac, bc, &ilo, &ihi, record);
    sm_eig_qr_factor(ihi + 1 - ilo, n + 1 - ilo, bc, ilo, ihi, n, tau, work1);
    apply_qh(n, ilo, ihi, bc, tau, ac, work3);

    for (int32_t k = 1; k <= n; ++k) v[at(k, k, n)] = {1.0, 0.0};
    hessenberg_triangular(n, ilo, ihi, ac, bc, v);

    sm_eig_qz_iterate(n, m, ac, bc, ilo, ihi, v, info, alpha, beta);
    if (*info != 0) return;
    sm_eig_vectors(n, ac, bc, v, work1, work2, rnorm1, rnorm2);

    // Undo the balancing permutation on the rows of V.
    auto swap_v_rows = [&](int32_t k) {
        const int32_t r = record[k - 1];
        if (r == k) return;
        for (int32_t j = 1; j <= n; ++j) std::swap(v[at(k, j, n)], v[at(r, j, n)]);
    };
    for (int32_t k = ilo - 1; k >= 1; --k) swap_v_rows(k);
    for (int32_t k = ihi + 1; k <= n; ++k) swap_v_rows(k);

    for (int32_t j = 1; j <= n; ++j) {
        SmComplex* col = v + at(1, j, n);
        double t = 0.0;
        for (int32_t i = 0; i < n; ++i)
            if (abs1(col[i]) > t) t = abs1(col[i]);
        if (!(t >= kSmallNorm)) continue;
        const double inv = 1.0 / t;
        for (int32_t i = 0; i < n; ++i) col[i] = scale(inv, col[i]);
    }

    if (a_scaled) sm_cvec_rescale(n, anrm_to, anrm, alpha);
    if (b_scaled) sm_cvec_rescale(n, bnrm_to, bnrm, beta);
}
