// Quaternion products, rotations and the quaternion of a rotation matrix.
#include "runtime/multibody/sm_geometry.h"

#include <cmath>

// Scalar: first product, then the vector products in the order x, y, z. Vector component:
// the two scalar-times-vector products, then the two cross-product terms.
void sm_quat_mul_inv(const double* a, const double* b, double* out) {
    // Evaluates -(a * conj(b)): the scalar is the negated four-term dot product and the vector
    // a0·b_v − b0·a_v + a_v × b_v; for unit quaternions the negation stands for the same rotation.
    const double w = -(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    const double x = a[0] * b[1] - b[0] * a[1] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] - b[0] * a[2] + a[3] * b[1] - a[1] * b[3];
    const double z = a[0] * b[3] - b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void sm_quat_inv_mul(const double* a, const double* b, double* out) {
    // Evaluates -(conj(a) * b): the vector part is b0·a_v − a0·b_v + a_v × b_v.
    const double w = -(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    const double x = -(a[0] * b[1]) + b[0] * a[1] + a[2] * b[3] - a[3] * b[2];
    const double y = -(a[0] * b[2]) + b[0] * a[2] + a[3] * b[1] - a[1] * b[3];
    const double z = -(a[0] * b[3]) + b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void sm_quat_compose_inverse(const double* a, const double* b, double* out) {
    sm_quat_mul_inv(a, b, out);
}
void sm_quat_inverse_compose(const double* a, const double* b, double* out) {
    sm_quat_inv_mul(a, b, out);
}

void sm_quat_rate(const double* q, const double* omega, double* out) {
    // The pure quaternion (0, ω/2) is passed as the right factor to sm_quat_mul.
    const double h[4] = {0.0, 0.5 * omega[0], 0.5 * omega[1], 0.5 * omega[2]};
    sm_quat_mul(q, h, out);
}

void sm_mat3_to_quat(const double* m, double* q) {
    // The nine entries are read row by row: m[3·r + c] is row r, column c.
    const double m00 = m[0], m01 = m[1], m02 = m[2];
    const double m10 = m[3], m11 = m[4], m12 = m[5];
    const double m20 = m[6], m21 = m[7], m22 = m[8];
    // The four squared components.
    const double W = (m00 + m11 + m22 + 1.0) * 0.25;
    const double X = W - (m11 + m22) * 0.5;
    const double Y = W - (m22 + m00) * 0.5;
    const double Z = W - (m00 + m11) * 0.5;

    // Ties go to the later component; when NaN defeats every test the case is z.
    char kase;
    if (W > X && W > Y && W > Z)
        kase = 'w';
    else if (W > X && W > Y)
        kase = 'z';
    else if (X >= W && X > Y)
        kase = X > Z ? 'x' : 'z';
    else if ((W > X && Y >= W) || (X >= W && Y >= X))
        kase = Y > Z ? 'y' : 'z';
    else
        kase = 'z';

    double w, x, y, z;
    // The root is taken of the largest squared component, at least 1/4 unless a NaN is present, so
    // the 0.25 / root factor never divides by less than 1/2; the half turn about x gives x = 1 and
    // w = y = z = 0.
    switch (kase) {
        case 'w':
            w = std::sqrt(W);
            x = (m21 - m12) * (0.25 / w);
            y = (m02 - m20) * (0.25 / w);
            z = (m10 - m01) * (0.25 / w);
            break;
        case 'x':
            x = std::sqrt(X);
            w = (m21 - m12) * (0.25 / x);
            y = (m01 + m10) * (0.25 / x);
            z = (m02 + m20) * (0.25 / x);
            break;
        case 'y':
            y = std::sqrt(Y);
            w = (m02 - m20) * (0.25 / y);
            z = (m12 + m21) * (0.25 / y);
            x = (m10 + m01) * (0.25 / y);
            break;
        default:
            z = std::sqrt(Z);
            w = (m10 - m01) * (0.25 / z);
            x = (m20 + m02) * (0.25 / z);
            y = (m21 + m12) * (0.25 / z);
            break;
    }
    // Renormalising removes the rounding left by the four separate formulas.
    const double inv = 1.0 / std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = w * inv;
    q[1] = x * inv;
    q[2] = y * inv;
    q[3] = z * inv;
}

void sm_quat_from_mat3(const double* m, double* q) { sm_mat3_to_quat(m, q); }
