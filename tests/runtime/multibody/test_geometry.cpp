// Rigid-body geometry against closed-form rotations and matrix identities.
#include "runtime/multibody/sm_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {
// Closest double to pi. Table cases with tolerance 0 compare against it exactly, so the wrap must
// map this exact bit pattern.
const double kPi = 3.141592653589793;
// Non-finite inputs pin down behaviour. NaN and -inf wrap to -kPi, while +inf gives NaN (checked
// below), so the two infinities are not treated alike.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rotation matrix (row-major) of a unit quaternion (w, x, y, z), from the textbook formula.
void rotation_of(const double* q, double* r) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // Row-major, so entry (i, j) is m[3 * i + j]. For w = z = sqrt(0.5) the first row is (1 - 1,
    // -1, 0) = (0, -1, 0): a quarter turn about z.
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    // Every entry is computed into the local m before r is written, so the results come from q's
    // original values even if r and q overlapped.
    std::memcpy(r, m, sizeof m);
}

// The fixed seed makes every run draw the same trials, so a failing trial reproduces. All draws
// are uniform in [-1, 1).
struct Rng {
    std::mt19937_64 g{41};
    std::uniform_real_distribution<double> d{-1.0, 1.0};
    double operator()() { return d(g); }
    void vec(double* v, int n) {
        for (int i = 0; i < n; ++i) v[i] = d(g);
    }
    // Four cube draws scaled to unit length. The result is a valid rotation but not uniformly
    // distributed over rotations, which these identity checks do not need.
    void unit_quat(double* q) {
        vec(q, 4);
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int i = 0; i < 4; ++i) q[i] /= n;
    }
    // Transform layout is 7 doubles: unit quaternion in t[0..3], translation in t[4..6]. The tests
    // read the translation as t + 4.
    void transform(double* t) {
        unit_quat(t);
        vec(t + 4, 3);
    }
};

// Reports the failing index. With tol 0, EXPECT_NEAR demands |a - b| <= 0, i.e. exact equality.
void expect_near(const double* a, const double* b, int n, double tol) {
    for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}
// Lets a test pass a braced list such as {0, 1, 0}. The temporary vector lives until the call
// returns.
void expect_near(const double* a, const std::vector<double>& b, int n, double tol) {
    expect_near(a, b.data(), n, tol);
}
}  // namespace

TEST(WrapAngle, TableOfBranchAndSignCases) {
    struct Case {
        double x;
        double expect;
        double tol;
    };
    // The table fixes a half-open range [-pi, pi). +pi becomes -pi, and -pi stays. 3pi/2 goes to
    // -pi/2. 7 becomes 7 - 2pi, about 0.717.
    const Case cases[] = {
        {kPi, -kPi, 0},
        {-kPi, -kPi, 0},
        {3 * kPi / 2, -kPi / 2, 1e-15},
        {-3 * kPi / 2, kPi / 2, 1e-15},
        {1e-20, 0.0, 0},
        {7.0, 7.0 - 2 * kPi, 1e-15},
        {-7.0, -7.0 + 2 * kPi, 1e-15},
        {kNaN, -kPi, 0},
        {-kInf, -kPi, 0},
    };
    for (const Case& c : cases) {
        const double r = sm_wrap_angle(c.x);
        if (c.tol == 0)
            EXPECT_EQ(r, c.expect) << c.x;
        else
            EXPECT_NEAR(r, c.expect, c.tol) << c.x;
    }
    // -0.0 must come back as +0.0. EXPECT_EQ cannot tell the two apart because -0.0 == 0.0, hence
    // the signbit check.
    const double z = sm_wrap_angle(-0.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_FALSE(std::signbit(z));
    EXPECT_TRUE(std::isnan(sm_wrap_angle(kInf)));
    // The second argument is shifted by multiples of 2pi toward the first. 0 + 2pi * 2 = 12.57 is
    // 2.57 from 10, closer than 2pi (3.72 away). For -1, 0.5 itself is 1.5 away, beating 0.5 -
    // 2pi.
    EXPECT_NEAR(sm_wrap_angle_near(10.0, 0.0), 4 * kPi, 1e-14);
    EXPECT_NEAR(sm_wrap_angle_near(-1.0, 2 * kPi + 0.5), 0.5, 1e-15);
}

TEST(Quaternion, ProductsAndRotationsAgreeWithMatrices) {
    Rng rng;
    for (int trial = 0; trial < 20; ++trial) {
        double a[4], b[4], v[3];
        rng.unit_quat(a);
        rng.unit_quat(b);
        rng.vec(v, 3);
        double ab[4], ra[9], rb[9], rab[9], prod[9];
        // compose(a, b) must give the quaternion of R(a) R(b), checked entry by entry against the
        // matrix product.
        sm_quat_compose(a, b, ab);
        rotation_of(a, ra);
        rotation_of(b, rb);
        rotation_of(ab, rab);
        sm_mat3_mul(ra, rb, prod);
        expect_near(rab, prod, 9, 1e-14);

        double qv[3], mv[3], qiv[3], mtv[3];
        sm_quat_apply(a, v, qv);
        sm_mat3_apply(ra, v, mv);
        expect_near(qv, mv, 3, 1e-14);
        // apply_inverse must equal multiplying by the transpose of R(a), i.e. rotating back.
        sm_quat_apply_inverse(a, v, qiv);
        sm_mat3_apply_transposed(ra, v, mtv);
        expect_near(qiv, mtv, 3, 1e-14);

        // Inverse products stand for R(a) R(b)' and R(a)' R(b).
        double q[4], r[9], expect[9];
        sm_quat_compose_inverse(a, b, q);
        rotation_of(q, r);
        // In the mat3 kit, _bt transposes the second factor and _at the first.
        sm_mat3_mul_bt(ra, rb, expect);
        expect_near(r, expect, 9, 1e-14);
        sm_quat_inverse_compose(a, b, q);
        rotation_of(q, r);
        sm_mat3_mul_at(ra, rb, expect);
        expect_near(r, expect, 9, 1e-14);

        // Matrix -> quaternion round trip, up to the sign of q.
        double back[4];
        // q and -q give the same matrix. The recovered quaternion is flipped by the sign of its
        // dot product with a before comparing.
        sm_mat3_to_quat(ra, back);
        const double sign =
            back[0] * a[0] + back[1] * a[1] + back[2] * a[2] + back[3] * a[3] < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], sign * a[i], 1e-14);
    }
}

TEST(Quaternion, ClosedFormCases) {
    const double id[4] = {1, 0, 0, 0}, v[3] = {0.3, -1.2, 2.5}, x[3] = {1, 0, 0};
    double out[4];
    sm_quat_apply(id, v, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], v[i]);
    // (cos 45 deg, 0, 0, sin 45 deg) is a 90-degree turn about z, so x maps to y.
    const double h = std::sqrt(0.5), quarter_z[4] = {h, 0, 0, h};
    sm_quat_apply(quarter_z, x, out);
    expect_near(out, {0, 1, 0}, 3, 1e-15);

    // The kit's inverse is (-w, u): q composed with its own inverse is the identity with w = -1.
    const double q[4] = {0.5, -0.5, 0.5, 0.5};
    // With every component +-0.5, all products and sums are exact. That lets EXPECT_EQ demand
    // exactly -1 and exact zeros.
    sm_quat_compose_inverse(q, q, out);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 0.0);
    sm_quat_inverse_compose(q, q, out);
    EXPECT_EQ(out[0], -1.0);

    // Half turns: ties among the squared components resolve to the later one.
    struct HalfTurn {
        double m[9];
        double q[4];
    };
    // Diagonal sign patterns are the identity and half turns about x, y and z. They must map
    // exactly to the unit quaternion along that axis, with a positive sign.
    const HalfTurn turns[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0}},
        {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
    };
    for (const HalfTurn& t : turns) {
        sm_mat3_to_quat(t.m, out);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], t.q[i]);
    }
    double nan_m[9];
    for (double& e : nan_m) e = kNaN;
    // All-NaN input must leave NaN in the output (z is checked) rather than a finite quaternion.
    sm_quat_from_mat3(nan_m, out);
    EXPECT_TRUE(std::isnan(out[3]));

    // The rate is 0.5 q (x) (0, w): at the identity it is (0, w / 2); elsewhere check by
    // differentiating q(t) = q (x) (cos(|w| t / 2), sin(|w| t / 2) w / |w|).
    const double w[3] = {0.4, -1.0, 2.0};
    sm_quat_rate(id, w, out);
    // At the identity the rate with w = (0.4, -1, 2) is exactly (0, 0.2, -0.5, 1.0), so tolerance
    // 0.
    expect_near(out, {0, 0.2, -0.5, 1.0}, 4, 0);
    // wn is |w| = sqrt(5.16). A central difference with step 1e-6 has truncation error near step^2
    // and rounding near 1e-10, both below 1e-8.
    const double wn = std::sqrt(0.16 + 1.0 + 4.0), step = 1e-6;
    // Right-multiplies q by the rotation through angle wn * t about w / wn. This is the body-frame
    // motion whose derivative at t = 0 is 0.5 q (x) (0, w).
    auto at = [&](double t, double* res) {
        const double e[4] = {std::cos(wn * t / 2), std::sin(wn * t / 2) * w[0] / wn,
                             std::sin(wn * t / 2) * w[1] / wn, std::sin(wn * t / 2) * w[2] / wn};
        sm_quat_mul(q, e, res);
    };
    double qp[4], qm[4], rate[4];
    at(step, qp);
    at(-step, qm);
    sm_quat_rate(q, w, rate);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rate[i], (qp[i] - qm[i]) / (2 * step), 1e-8);
}

TEST(Vec3Kit, SignsZerosAndKernelAgreement) {
    const double zero[3] = {0, 0, 0};
    double out[3];
    // Negating +0 must give -0. Plain subtraction from zero (0 - 0) would give +0, so the sign bit
    // of each entry is checked.
    sm_vec3_negate(zero, out);
    for (double e : out) EXPECT_TRUE(std::signbit(e));
    const double a[3] = {3, 0, -4};
    // A zero divisor yields zeros, but a NaN divisor is not caught and NaN flows through.
    sm_vec3_div_scalar_safe(a, 0.0, out);
    for (double e : out) EXPECT_EQ(e, 0.0);
    sm_vec3_div_scalar_safe(a, kNaN, out);
    EXPECT_TRUE(std::isnan(out[0]));
    // The safe normalize returns norm 0 and a zero vector. The plain one divides 0 by 0 and gives
    // NaN.
    EXPECT_EQ(sm_vec3_normalize_safe(zero, out), 0.0);
    EXPECT_EQ(out[1], 0.0);
    sm_vec3_normalize(zero, out);
    EXPECT_TRUE(std::isnan(out[0]));
    // (3, 0, -4) has norm exactly 5, and -4 / 5 is exactly -0.8 in double, so both are compared
    // with EXPECT_EQ.
    EXPECT_EQ(sm_vec3_normalize(a, out), 5.0);
    EXPECT_EQ(out[2], -0.8);

    // Kit and kernel entries give bit-identical results; the kit cross may overwrite an input.
    Rng rng;
    for (int trial = 0; trial < 50; ++trial) {
        double u[3], v[3], k1[4], k2[4], q1[4], q2[4];
        rng.vec(u, 3);
        rng.vec(v, 3);
        rng.vec(q1, 4);
        rng.vec(q2, 4);
        EXPECT_EQ(sm_vec3_dot(u, v), sm_dot3(u, v));
        sm_cross3(u, v, k1);
        // The copy serves as both input and output. Matching k1 bit for bit shows every input is
        // read before any output is written.
        double in_place[3] = {u[0], u[1], u[2]};
        sm_vec3_cross(in_place, v, in_place);
        // memcmp compares bits, so a -0 versus +0 difference between kit and kernel would fail
        // here.
        EXPECT_EQ(std::memcmp(k1, in_place, sizeof in_place), 0);
        sm_vec3_normalize(u, k1);
        sm_normalize3(u, k2);
        EXPECT_EQ(std::memcmp(k1, k2, 3 * sizeof(double)), 0);
        sm_quat_compose(q1, q2, k1);
        sm_quat_mul(q1, q2, k2);
        EXPECT_EQ(std::memcmp(k1, k2, sizeof k1), 0);
        sm_quat_apply_inverse(q1, u, k1);
        sm_quat_rotate_inverse(q1, u, k2);
        EXPECT_EQ(std::memcmp(k1, k2, 3 * sizeof(double)), 0);
    }
}

TEST(Vec3Kit, OrthonormalBasis) {
    double t1[3], t2[3], n[3], c[3];
    const double up[3] = {0, 0, 2};
    // For (0, 0, 2), n is the normalised (0, 0, 1) and the tangents are exactly x and y.
    sm_vec3_basis(up, t1, t2, n);
    expect_near(n, {0, 0, 1}, 3, 0);
    expect_near(t2, {0, 1, 0}, 3, 0);
    expect_near(t1, {1, 0, 0}, 3, 0);
    Rng rng;
    for (int trial = 0; trial < 20; ++trial) {
        double v[3];
        rng.vec(v, 3);
        sm_orthonormal_basis3(v, t1, t2, n);
        EXPECT_NEAR(sm_dot3(t1, t2), 0, 1e-15);
        EXPECT_NEAR(sm_dot3(t1, n), 0, 1e-15);
        EXPECT_NEAR(sm_vec3_norm(t1), 1, 1e-15);
        sm_cross3(t1, t2, c);
        // t1 x t2 = n makes (t1, t2, n) right-handed. The dot checks above cover orthogonality.
        expect_near(c, n, 3, 1e-15);  // right-handed
    }
}

TEST(Mat3, ProductsAndSkewForms) {
    Rng rng;
    // Random general matrices, not rotations, so the rot3 kit is checked as plain matrix algebra.
    double a[9], b[9], v[3], c[9], ref[9];
    rng.vec(a, 9);
    rng.vec(b, 9);
    rng.vec(v, 3);
    sm_rot3_mul(a, b, c);
    // Exact equality requires sm_rot3_mul to sum in this order: a_i0 b_0j + a_i1 b_1j + a_i2 b_2j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(c[3 * i + j],
                      a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j]);
    // Row-major cross-product matrix: skew * x = v x x.
    const double skew[9] = {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
    sm_rot3_skew_mul(a, v, c);
    sm_mat3_mul(skew, a, ref);
    expect_near(c, ref, 9, 1e-15);
    sm_rot3_mul_skew(a, v, c);
    sm_mat3_mul(a, skew, ref);
    expect_near(c, ref, 9, 1e-15);
    double ab_t[9], bt[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) bt[3 * i + j] = b[3 * j + i];
    sm_rot3_mul_bt(a, b, c);
    sm_mat3_mul(a, bt, ab_t);
    expect_near(c, ab_t, 9, 1e-15);
    double r1[3], r2[3];
    sm_rot3_apply(a, v, r1);
    sm_rot3_apply_transposed(a, v, r2);
    // v'Av is a scalar and equals its own transpose v'A'v, so both applications must give the same
    // dot with v.
    EXPECT_NEAR(sm_dot3(r1, v), sm_dot3(r2, v), 1e-15);  // v'Av = v'A'v
}

TEST(Mat3, AlignAxes) {
    double out[9];
    int32_t perm[3];
    const double reflection[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    // diag(1, 1, -1) becomes the identity by flipping the sign of the third column, with the
    // columns left in place.
    sm_mat3_align_axes(reflection, out, perm);
    expect_near(out, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 9, 0);
    EXPECT_EQ(perm[0], 0);
    EXPECT_EQ(perm[1], 1);
    EXPECT_EQ(perm[2], 2);

    // Columns are (0, 1, 0), (-1, 0, 0), (0, 0, 1). Output column 0 is input column 1 negated, and
    // output column 1 is input column 0, hence perm = (1, 0, ...).
    double quarter_z[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // Same array as input and output.
    sm_mat3_align_axes(quarter_z, quarter_z, perm);  // in place
    expect_near(quarter_z, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 9, 0);
    EXPECT_EQ(perm[0], 1);
    EXPECT_EQ(perm[1], 0);

    // Proper rotations stay proper, and the result is a signed column permutation of the input.
    Rng rng;
    for (int trial = 0; trial < 20; ++trial) {
        double q[4], r[9];
        rng.unit_quat(q);
        rotation_of(q, r);
        sm_mat3_align_axes(r, out, perm);
        double c[3];
        // Rows 1 and 2 crossed, then dotted with row 0, give the determinant. It must stay
        // positive for a proper rotation.
        sm_cross3(out + 3, out + 6, c);
        EXPECT_GT(sm_dot3(out, c), 0.0);
        // perm[k] names the input column behind output column k. Entries may differ only in sign.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(std::fabs(out[3 * i + k]), std::fabs(r[3 * i + perm[k]]));
        // The chosen permutation and signs must not lower the trace below the input's.
        EXPECT_GE(out[0] + out[4] + out[8], r[0] + r[4] + r[8] - 1e-15);
    }
}

TEST(Transform, CompositionInversesAndTwists) {
    Rng rng;
    for (int trial = 0; trial < 20; ++trial) {
        double t1[7], t2[7], p[3], c[7];
        rng.transform(t1);
        rng.transform(t2);
        rng.vec(p, 3);

        // (T1 T2) p = T1 (T2 p)
        double lhs[3], mid[3], rhs[3];
        // compose(t1, t2) applies t2 first, then t1, to a point.
        sm_transform_compose(t1, t2, c);
        sm_transform_point(c, p, lhs);
        sm_transform_point(t2, p, mid);
        sm_transform_point(t1, mid, rhs);
        expect_near(lhs, rhs, 3, 1e-14);

        // T1^-1 (T1 T2) = T2 and (T1 T2) T2^-1 = T1, rotations up to the quaternion's sign.
        double back[7], r_back[9], r_ref[9];
        // inverse_compose(t1, c) forms T1^-1 c, which must recover T2. The rotation is compared
        // through matrices because of the quaternion sign.
        sm_transform_inverse_compose(t1, c, back);
        rotation_of(back, r_back);
        rotation_of(t2, r_ref);
        expect_near(r_back, r_ref, 9, 1e-14);
        expect_near(back + 4, t2 + 4, 3, 1e-14);
        sm_transform_compose_inverse(c, t2, back);
        rotation_of(back, r_back);
        rotation_of(t1, r_ref);
        expect_near(r_back, r_ref, 9, 1e-14);
        expect_near(back + 4, t1 + 4, 3, 1e-14);

        double q[3], pi[3];
        // point_inverse must undo point. rotate and rotate_inverse act on directions only, without
        // translation.
        sm_transform_point_inverse(t1, p, q);
        sm_transform_point(t1, q, pi);
        expect_near(pi, p, 3, 1e-14);
        sm_transform_rotate(t1, p, q);
        sm_transform_rotate_inverse(t1, q, pi);
        expect_near(pi, p, 3, 1e-14);

        // Twists: forward against the closed form, and the round trip.
        double wv[6], fw[6], r[9], rw[3], rv[3], cr[3], bk[6];
        rng.vec(wv, 6);
        // Twist layout is angular in [0..2], linear in [3..5]. Forward gives (R w, R v + p x R w),
        // with p the translation t1 + 4.
        sm_transform_twist_forward(wv, t1, fw);
        rotation_of(t1, r);
        sm_mat3_apply(r, wv, rw);
        sm_mat3_apply(r, wv + 3, rv);
        sm_cross3(t1 + 4, rw, cr);
        expect_near(fw, rw, 3, 1e-14);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fw[3 + i], rv[i] + cr[i], 1e-14);
        // sm_transform_twist must map the forward twist back to the input.
        sm_transform_twist(fw, t1, bk);
        expect_near(bk, wv, 6, 1e-14);

        double s6[6], d6[6];
        sm_vec6_add(wv, fw, s6);
        sm_vec6_sub(s6, fw, d6);
        // (a + b) - b can differ from a by rounding, hence 1e-15 rather than exact equality.
        expect_near(d6, wv, 6, 1e-15);
    }
}
