// Rigid transforms (quaternion, translation) and the twists they carry between frames.
#include "runtime/multibody/sm_geometry.h"

namespace {
// Packs the 7-value layout that the readers use: the quaternion in 0..3 and the translation in
// 4..6.
void store(const double* q, const double* t, double* out) {
    for (int i = 0; i < 4; ++i) out[i] = q[i];
    for (int i = 0; i < 3; ++i) out[4 + i] = t[i];
}
}  // namespace

void sm_transform_compose_inverse(const double* t1, const double* t2, double* out) {
    double q[4], r[3], t[3];
    sm_quat_compose_inverse(t1, t2, q);
    // The translation is t1's minus q applied to t2's.
    sm_quat_apply(q, t2 + 4, r);
    sm_vec3_sub(t1 + 4, r, t);
    store(q, t, out);
}

void sm_transform_inverse_compose(const double* t1, const double* t2, double* out) {
    double q[4], d[3], t[3];
    sm_quat_inverse_compose(t1, t2, q);
    // t2's translation relative to t1, taken into t1's frame by its inverse rotation.
    sm_vec3_sub(t2 + 4, t1 + 4, d);
    sm_quat_apply_inverse(t1, d, t);
    store(q, t, out);
}

// Both halves of the (angular, linear) twist are rotated by t, and the linear half gains
// translation x rotated angular.
void sm_transform_twist_forward(const double* wv, const double* t, double* out) {
    double rw[3], rv[3], c[3];
    sm_quat_apply(t, wv, rw);
    sm_quat_apply(t, wv + 3, rv);
    sm_vec3_cross(t + 4, rw, c);
    for (int i = 0; i < 3; ++i) out[i] = rw[i];
    sm_vec3_add(rv, c, out + 3);
}

void sm_transform_twist(const double* twist, const double* t, double* out) {
    double w[3], v[3];
    sm_quat_apply_inverse(t, twist, w);
    sm_transform_twist_linear(twist, t, v);
    for (int i = 0; i < 3; ++i) out[i] = w[i];
    for (int i = 0; i < 3; ++i) out[3 + i] = v[i];
}
