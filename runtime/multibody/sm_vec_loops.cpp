// Vector loops of the dense kernel family.
#include "runtime/multibody/sm_dense.h"

#include <cstddef>

void sm_vec_add(uint32_t n, const double* a, const double* b, double* c) {
    for (uint32_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
}

void sm_vec_sub(uint32_t n, const double* a, const double* b, double* c) {
    for (uint32_t i = 0; i < n; ++i) c[i] = a[i] - b[i];
}

void sm_vec_scale(uint32_t n, double s, const double* a, double* b) {
    for (uint32_t i = 0; i < n; ++i) b[i] = s * a[i];
}

void sm_vec_negate(uint32_t n, const double* a, double* b) {
    for (uint32_t i = 0; i < n; ++i) b[i] = -a[i];  // sign flip: 0 becomes -0
}

double sm_vec_dot(uint32_t n, const double* a, const double* b) {
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

double sm_bilinear(uint32_t n, const double* a, const double* x, const double* y) {
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) s += sm_vec_dot(n, a + static_cast<size_t>(i) * n, x) * y[i];
    return s;
}

void sm_vec_expand(uint32_t n, uint32_t k, const int32_t* list, double* v) {
    if (k >= n) return;
    // Walk down from the top: list is ascending with list(t) >= t, so v(t) is still unread.
    int64_t t = static_cast<int64_t>(k) - 1;
    for (uint32_t i = n; i-- > 0;) {
        if (t >= 0 && static_cast<uint32_t>(list[t]) == i) {
            v[i] = v[t];
            --t;
        } else {
            v[i] = 0.0;
        }
    }
}
