// 3-vector kit, its kernel counterparts and the orthonormal basis from a direction.
#include "runtime/multibody/sm_geometry.h"

#include <cmath>

void sm_vec3_div_scalar(const double* a, double s, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] / s;
}
// A zero divisor gives the zero vector instead of infinities or NaN.
void sm_vec3_div_scalar_safe(const double* a, double s, double* out) {
    if (s == 0.0) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    sm_vec3_div_scalar(a, s, out);
}

void sm_normalize3(const double* a, double* out) { sm_vec3_normalize(a, out); }

void sm_orthonormal_basis3(const double* v, double* t1, double* t2, double* n) {
    sm_normalize3(v, n);
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // The axis least aligned with n among a cheap choice of two.
    double e[3] = {0.0, 0.0, 0.0};
    // For example, n = (1, 0, 0) picks the y axis, while a mostly-z n with ax >= ay picks the x
    // axis.
    if (ax >= ay)
        e[ax > az ? 1 : 0] = 1.0;
    else
        e[ay > az ? 2 : 0] = 1.0;
    double t[3];
    // t2 = n x e, then t1 = t2 x n, both normalised, so t1, t2 and n are mutually perpendicular
    // unit vectors.
    sm_cross3(n, e, t);
    sm_normalize3(t, t2);
    sm_cross3(t2, n, t);
    sm_normalize3(t, t1);
}

void sm_vec3_basis(const double* v, double* t1, double* t2, double* n) {
    sm_orthonormal_basis3(v, t1, t2, n);
}

void sm_vec6_add(const double* a, const double* b, double* out) {
    for (int i = 0; i < 6; ++i) out[i] = a[i] + b[i];
}
void sm_vec6_sub(const double* a, const double* b, double* out) {
    for (int i = 0; i < 6; ++i) out[i] = a[i] - b[i];
}
