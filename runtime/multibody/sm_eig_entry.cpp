// Entry of the generalised eigenvalue solver: input checks, the complex copies of the pair,
// the QZ driver and the eigenvalue quotients; and the variant with split real and imaginary
// parts over one caller work array.
#include "runtime/multibody/sm_eig.h"

#include "runtime/foundation/core/pm_math.h"

#include <cstddef>

namespace {
void fill(SmComplex* x, size_t count, SmComplex value) {
    for (size_t k = 0; k < count; ++k) x[k] = value;
}

bool all_finite(const double* a, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (pm_isinf(a[k]) || pm_isnan(a[k])) return false;
    return true;
}
}  // namespace

void sm_eig_generalized(int32_t n, int32_t m, const double* a, const double* b, SmComplex* v,
                        SmComplex* e, SmComplex* ac, SmComplex* bc, SmComplex* beta, SmComplex* tau,
                        SmComplex* work1, SmComplex* work2, SmComplex* work3, double* rnorm1,
                        double* rnorm2, int32_t* record, int32_t* spare) {
    (void)spare;
    sm_nonfinite_init();
    if (n <= 0) return;  // also a negative size: nothing to write
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const SmComplex nan = {sm_nan_value, 0.0};
    if (m <= 0) {
        fill(e, static_cast<size_t>(n), {0.0, 0.0});
        return;
    }
    if (m != n) {
        // A non-square pair has no eigenvalues; V and E are n x n and n long.
        fill(v, nn, nan);
        fill(e, static_cast<size_t>(n), nan);
        return;
    }
    if (!all_finite(a, nn) || !all_finite(b, nn)) {
        fill(v, nn, nan);
        fill(e, static_cast<size_t>(n), nan);
        return;
    }
    for (size_t k = 0; k < nn; ++k) {
        ac[k] = {a[k], 0.0};
        bc[k] = {b[k], 0.0};
    }
    int32_t info = 0;
    sm_eig_qz(n, m, ac, bc, &info, e, beta, v, tau, work1, work2, work3, rnorm1, rnorm2, record);
    for (int32_t i = 0; i < n; ++i) e[i] = sm_complex_div(e[i], beta[i]);
}

uint32_t sm_eig_generalized_work_size(uint32_t n) { return 6 * n * n + 14 * n; }

void sm_eig_generalized_split(int32_t n, const double* a, const double* b, double* e_re,
                              double* e_im, double* v_re, double* v_im, double* work,
                              int32_t* iwork) {
    if (n <= 0) return;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const size_t n1 = static_cast<size_t>(n);
    SmComplex* c = reinterpret_cast<SmComplex*>(work);
    SmComplex* v = c;
    SmComplex* e = v + nn;
    SmComplex* ac = e + n1;
    SmComplex* bc = ac + nn;
    SmComplex* beta = bc + nn;
    SmComplex* tau = beta + n1;
    SmComplex* w1 = tau + n1;
    SmComplex* w2 = w1 + n1;
    SmComplex* w3 = w2 + n1;
    double* rnorm1 = reinterpret_cast<double*>(w3 + n1);
    double* rnorm2 = rnorm1 + n1;
    sm_eig_generalized(n, n, a, b, v, e, ac, bc, beta, tau, w1, w2, w3, rnorm1, rnorm2, iwork,
                       iwork + n1);
    for (size_t k = 0; k < n1; ++k) {
        e_re[k] = e[k].re;
        e_im[k] = e[k].im;
    }
    for (size_t k = 0; k < nn; ++k) {
        v_re[k] = v[k].re;
        v_im[k] = v[k].im;
    }
}
