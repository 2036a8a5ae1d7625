// Rigid-body geometry. Quaternions are (w, x, y, z) with the scalar first; 3x3 matrices are
// row-major; a transform is 7 doubles (quaternion, then translation) placing a frame in its
// parent; a twist is 6 doubles (angular, then linear velocity). Kit entries (sm_vec3_*,
// sm_quat_compose*, sm_rot3_*) and kernel entries (sm_dot3, sm_quat_mul, sm_mat3_*, ...) with the
// same meaning compute bit-identical results.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

// Named views of the 7- and 6-double layouts the routines below take as plain arrays: a
// transform's quaternion comes first so that it can stand wherever a quaternion is expected.
struct SmTransform {
    double q[4];  // unit quaternion (w, x, y, z)
    double t[3];  // translation in the parent
};
struct SmTwist {
    double w[3];  // angular velocity
    double v[3];  // linear velocity
};
static_assert(sizeof(SmTransform) == 7 * sizeof(double) &&
              offsetof(SmTransform, t) == 4 * sizeof(double));
static_assert(sizeof(SmTwist) == 6 * sizeof(double) && offsetof(SmTwist, v) == 3 * sizeof(double));

double sm_wrap_angle(double x);
double sm_wrap_angle_near(double a, double b);

// 3-vectors: results go to the last argument. The small ones are inline: the contact query
// and the mechanisms call them in their innermost loops. Their components are written out, in
// order: the default build leaves three-trip loops rolled, at twice the instructions.
inline void sm_vec3_add(const double* a, const double* b, double* out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void sm_vec3_sub(const double* a, const double* b, double* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void sm_vec3_negate(const double* a, double* out) {
    out[0] = -a[0];
    out[1] = -a[1];
    out[2] = -a[2];
}
inline void sm_vec3_scale(const double* a, double s, double* out) {
    out[0] = a[0] * s;
    out[1] = a[1] * s;
    out[2] = a[2] * s;
}
void sm_vec3_div_scalar(const double* a, double s, double* out);
void sm_vec3_div_scalar_safe(const double* a, double s, double* out);
inline double sm_dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double sm_vec3_norm(const double* a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}
inline double sm_vec3_normalize(const double* a, double* out) {
    const double len = sm_vec3_norm(a);
    out[0] = a[0] / len;
    out[1] = a[1] / len;
    out[2] = a[2] / len;
    return len;
}
inline double sm_vec3_normalize_safe(const double* a, double* out) {
    const double len = sm_vec3_norm(a);
    if (len == 0.0) {
        out[0] = out[1] = out[2] = 0.0;
        return len;
    }
    out[0] = a[0] / len;
    out[1] = a[1] / len;
    out[2] = a[2] / len;
    return len;
}
inline double sm_vec3_dot(const double* a, const double* b) { return sm_dot3(a, b); }
// out must not alias a or b
inline void sm_cross3(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// out may alias a or b
inline void sm_vec3_cross(const double* a, const double* b, double* out) {
    double r[3];
    sm_cross3(a, b, r);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}
void sm_normalize3(const double* a, double* out);
void sm_vec3_basis(const double* v, double* t1, double* t2, double* n);
void sm_orthonormal_basis3(const double* v, double* t1, double* t2, double* n);

// Quaternions. The inverse-composition products use (-w, x, y, z) as the inverse, so they
// return the negative of the conjugate-based product: compose_inverse(q, q) = (-1, 0, 0, 0).
inline void sm_quat_mul(const double* a, const double* b, double* out) {
    const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double x = a[0] * b[1] + b[0] * a[1] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] + b[0] * a[2] + a[3] * b[1] - a[1] * b[3];
    const double z = a[0] * b[3] + b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}
inline void sm_quat_compose(const double* a, const double* b, double* out) {
    sm_quat_mul(a, b, out);
}
void sm_quat_compose_inverse(const double* a, const double* b, double* out);
void sm_quat_mul_inv(const double* a, const double* b, double* out);
void sm_quat_inverse_compose(const double* a, const double* b, double* out);
void sm_quat_inv_mul(const double* a, const double* b, double* out);
// The rotations are inline, as the vector helpers: out = 2 (w t + s) + v with t = u x v and
// s = u x t, u the vector part and w = q[0] (the inverse: w = -q[0]).
inline void sm_quat_rotate_by(double w, const double* q, const double* v, double* out) {
    const double* u = q + 1;
    double t[3], s[3];
    sm_cross3(u, v, t);
    sm_cross3(u, t, s);
    const double r0 = 2.0 * (w * t[0] + s[0]) + v[0];
    const double r1 = 2.0 * (w * t[1] + s[1]) + v[1];
    const double r2 = 2.0 * (w * t[2] + s[2]) + v[2];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}
inline void sm_quat_rotate(const double* q, const double* v, double* out) {
    sm_quat_rotate_by(q[0], q, v, out);
}
inline void sm_quat_rotate_inverse(const double* q, const double* v, double* out) {
    sm_quat_rotate_by(-q[0], q, v, out);
}
inline void sm_quat_apply(const double* q, const double* v, double* out) {
    sm_quat_rotate(q, v, out);
}
inline void sm_quat_apply_inverse(const double* q, const double* v, double* out) {
    sm_quat_rotate_inverse(q, v, out);
}
void sm_quat_rate(const double* q, const double* omega, double* out);
void sm_quat_from_mat3(const double* m, double* q);
void sm_mat3_to_quat(const double* m, double* q);

// Row-major 3x3 products; C must not alias the inputs.
void sm_rot3_mul(const double* a, const double* b, double* c);
void sm_mat3_mul(const double* a, const double* b, double* c);
void sm_rot3_mul_bt(const double* a, const double* b, double* c);
void sm_mat3_mul_bt(const double* a, const double* b, double* c);
void sm_rot3_mul_at(const double* a, const double* b, double* c);
void sm_mat3_mul_at(const double* a, const double* b, double* c);
void sm_rot3_skew_mul(const double* m, const double* v, double* c);
void sm_skew_mul_mat3(const double* m, const double* v, double* c);
void sm_rot3_mul_skew(const double* m, const double* v, double* c);
void sm_mat3_mul_skew(const double* m, const double* v, double* c);
void sm_rot3_apply(const double* m, const double* v, double* out);
void sm_mat3_apply(const double* m, const double* v, double* out);
void sm_rot3_apply_transposed(const double* m, const double* v, double* out);
void sm_mat3_apply_transposed(const double* m, const double* v, double* out);
// Signed column permutation of m with the largest trace and a non-negative determinant.
void sm_mat3_align_axes(const double* m, double* out, int32_t* perm);

// Rigid transforms (7 doubles) and twists (6 doubles). Composition, rotation and placement of
// points are inline: the contact query places every support point it asks for.
inline void sm_transform_compose(const double* t1, const double* t2, double* out) {
    double q[4], r[3], t[3];
    sm_quat_compose(t1, t2, q);
    sm_quat_apply(t1, t2 + 4, r);
    sm_vec3_add(r, t1 + 4, t);
    for (int i = 0; i < 4; ++i) out[i] = q[i];
    for (int i = 0; i < 3; ++i) out[4 + i] = t[i];
}
void sm_transform_compose_inverse(const double* t1, const double* t2, double* out);
void sm_transform_inverse_compose(const double* t1, const double* t2, double* out);
inline void sm_transform_rotate(const double* t, const double* v, double* out) {
    sm_quat_apply(t, v, out);
}
inline void sm_transform_rotate_inverse(const double* t, const double* v, double* out) {
    sm_quat_apply_inverse(t, v, out);
}
inline void sm_transform_point(const double* t, const double* p, double* out) {
    double r[3];
    sm_quat_apply(t, p, r);
    sm_vec3_add(r, t + 4, out);
}
inline void sm_transform_point_inverse(const double* t, const double* p, double* out) {
    double d[3];
    sm_vec3_sub(p, t + 4, d);
    sm_quat_apply_inverse(t, d, out);
}
// (w, v) of the frame -> twist in the parent: (R w, R v + t x R w).
void sm_transform_twist_forward(const double* wv, const double* t, double* out);
// Twist (w, v) in the parent -> (w, v) in the frame: (R' w, R' (v + w x t)).
void sm_transform_twist(const double* twist, const double* t, double* out);
// Its linear part alone, R' (v + w x t): the velocity of the frame's origin, in the frame
// (inline, for the contact law at every evaluation).
inline void sm_transform_twist_linear(const double* twist, const double* t, double* out) {
    double c[3], s[3];
    sm_vec3_cross(twist, t + 4, c);
    sm_vec3_add(twist + 3, c, s);
    sm_quat_apply_inverse(t, s, out);
}
void sm_vec6_add(const double* a, const double* b, double* out);
void sm_vec6_sub(const double* a, const double* b, double* out);
