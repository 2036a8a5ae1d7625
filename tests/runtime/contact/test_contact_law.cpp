// Contact force law: the penalty magnitudes, smoothed friction, its fit, NaN and NULL handling
// and the contact frame, against closed forms and an independent frame construction.
#include "runtime/contact/sm_contact_law.h"
#include "tests/runtime/contact/same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {
const double kIdentity[7] = {1, 0, 0, 0, 0, 0, 0};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rotation matrix (row-major) of a unit quaternion (w, x, y, z), written out independently.
void rotation(const double* q, double* m) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

// Body 1 below, body 2 above a contact at the origin with normal +z: the common set-up.
struct Contact {
    double point1[3] = {0, 0, 0}, point2[3] = {0, 0, 0};
    double normal1[3] = {0, 0, 1}, normal2[3] = {0, 0, -1};
    double k = 1e6, c = 1000, d = 1e-4, mu_k = 0.35, mu_b = 0.07940214386913855,
           vs = 0.000847920166570733;

    void magnitudes(double sep, const double* v1, const double* v2, int sel, double* fn,
                    double* ff) const {
        sm_contact_force_magnitudes(sep, point1, point2, normal1, normal2, kIdentity, kIdentity,
                                    kIdentity, kIdentity, v1, v2, sel, k, c, d, mu_k, mu_b, vs, fn,
                                    ff);
    }
    void wrenches(double sep, const double* v1, const double* v2, int sel, double* w1,
                  double* w2) const {
        sm_contact_wrenches(sep, point1, point2, normal1, normal2, kIdentity, kIdentity, kIdentity,
                            kIdentity, v1, v2, sel, k, c, d, mu_k, mu_b, vs, w1, w2);
    }
};

TEST(ContactLaw, NormalForceMagnitudes) {
    const Contact ct;
    const double d = ct.d, k = ct.k;
    const double approach[6] = {0, 0, 0, 0, 0, -0.01};  // body 2 moving down at 0.01 m/s
    const double leave[6] = {0, 0, 0, 0, 0, 1.0};       // body 2 leaving fast
    struct Case {
        double sep;
        const double* v2;
        double expected;
    } cases[] = {
        {0.0, nullptr, 0.0},
        {1e-3, nullptr, 0.0},
        {-d / 2, nullptr, k * d / 4},  // H = 1/2: step 1/2
        {-d, nullptr, k * d},          // step 1 from the transition depth on
        {-2 * d, nullptr, 2 * k * d},
        {-2 * d, approach, 2 * k * d + ct.c * 0.01},
        {-d / 2, leave, 0.0},  // separating faster than the spring pushes
        {-0.25 * d, nullptr, k * 0.25 * d * 0.25 * 0.25 * 2.5},
    };
    for (const Case& cs : cases) {
        double fn = -1, ff = -1;
        ct.magnitudes(cs.sep, nullptr, cs.v2, 0, &fn, &ff);
        EXPECT_NEAR(fn, cs.expected, 1e-9 * (1 + cs.expected)) << cs.sep;
        EXPECT_EQ(ff, 0.0);
        EXPECT_FALSE(std::signbit(fn)) << "magnitudes are never -0";
        double w2[6];
        ct.wrenches(cs.sep, nullptr, cs.v2, 0, nullptr, w2);
        // Body 2's contact frame has z = -z: the push on it is +z.
        EXPECT_NEAR(w2[5], cs.expected, 1e-9 * (1 + cs.expected));
    }
}

TEST(ContactLaw, NotANumberSeparation) {
    const Contact ct;
    double w1[6], w2[6];
    for (int i = 0; i < 6; ++i) w1[i] = w2[i] = 7.0;
    ct.wrenches(kNaN, nullptr, nullptr, 1, w1, w2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(w1[i], 0.0);
        EXPECT_EQ(w2[i], 0.0);
    }
    double fn = 0, ff = 0;
    ct.magnitudes(kNaN, nullptr, nullptr, 1, &fn, &ff);
    EXPECT_TRUE(std::isnan(fn));
    EXPECT_TRUE(std::isnan(ff));
    ct.magnitudes(kNaN, nullptr, nullptr, 0, &fn, &ff);
    EXPECT_TRUE(std::isnan(fn));
    EXPECT_EQ(ff, 0.0);
}

TEST(ContactLaw, NullOutputsAreSkipped) {
    const Contact ct;
    double w[6] = {1, 2, 3, 4, 5, 6};
    ct.wrenches(-1e-4, nullptr, nullptr, 1, w, nullptr);
    EXPECT_NEAR(w[5], -100.0, 1e-9);  // on body 1: down
    ct.wrenches(1.0, nullptr, nullptr, 1, nullptr, nullptr);
    ct.magnitudes(-1e-4, nullptr, nullptr, 1, nullptr, nullptr);
    double fn = 0;
    ct.magnitudes(-1e-4, nullptr, nullptr, 1, &fn, nullptr);
    EXPECT_NEAR(fn, 100.0, 1e-9);
}

TEST(ContactLaw, FrictionOpposesSlidingAndVanishesAtRest) {
    const Contact ct;
    const double sep = -2e-4;  // full spring: fn = -200
    double w1[6], w2[6];
    ct.wrenches(sep, nullptr, nullptr, 1, w1, w2);
    EXPECT_EQ(w1[3], 0.0);
    EXPECT_EQ(w1[4], 0.0);

    // Body 2 slides along +x at vc: friction on body 1 along +x, on body 2 along -x, each of
    // size mu(vc) * 200 (up to the 1e-12 regularisation of the direction).
    const double v2[6] = {0, 0, 0, 0.001, 0, 0};
    ct.wrenches(sep, nullptr, v2, 1, w1, w2);
    EXPECT_NEAR(w1[3], 0.42 * 200, 1e-6);
    EXPECT_NEAR(w2[3], -0.42 * 200, 1e-6);
    EXPECT_NEAR(w1[4], 0.0, 1e-12);
    double fn, ff;
    ct.magnitudes(sep, nullptr, v2, 1, &fn, &ff);
    EXPECT_NEAR(fn, 200.0, 1e-9);
    EXPECT_NEAR(ff, 0.42 * 200, 1e-6);
    // Selector 0, and any selector other than 1, means no friction.
    for (int selector : {0, 2, -1}) {
        ct.magnitudes(sep, nullptr, v2, selector, &fn, &ff);
        EXPECT_EQ(ff, 0.0);
        ct.wrenches(sep, nullptr, v2, selector, w1, w2);
        EXPECT_EQ(w1[3], 0.0);
        EXPECT_NEAR(w1[5], -200.0, 1e-9);
    }
}

TEST(ContactLaw, WrenchMomentIsAboutTheVelocityPoseOrigin) {
    // Body 1 placed at (1, 2, 0) with a contact point (0.5, 0, 0) in it; body 2 slides along y.
    Contact ct;
    ct.point1[0] = 0.5;
    const double pose1[7] = {1, 0, 0, 0, 1, 2, 0};
    const double pose2[7] = {1, 0, 0, 0, 1.5, 2, 0};
    const double v2[6] = {0, 0, 0, 0, 0.01, 0};
    double w1[6];
    sm_contact_wrenches(-2e-4, ct.point1, ct.point2, ct.normal1, ct.normal2, pose1, pose2, pose1,
                        pose2, nullptr, v2, 1, ct.k, ct.c, ct.d, ct.mu_k, ct.mu_b, ct.vs, w1,
                        nullptr);
    const double r[3] = {1.5, 2, 0};
    const double m[3] = {r[1] * w1[5] - r[2] * w1[4], r[2] * w1[3] - r[0] * w1[5],
                         r[0] * w1[4] - r[1] * w1[3]};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w1[i], m[i], 1e-9);
    EXPECT_GT(w1[4], 0.0);
    EXPECT_NEAR(w1[5], -200.0, 1e-9);
}

TEST(ContactLaw, RotatingBodyGivesContactPointVelocity) {
    // Body 2 spins about z through its origin at (0, 0, 0); its contact point at (1, 0, 0)
    // moves along +y at omega: friction on body 1 points along +y.
    Contact ct;
    ct.point1[0] = ct.point2[0] = 1.0;
    const double v2[6] = {0, 0, 0.002, 0, 0, 0};
    double w1[6];
    ct.wrenches(-2e-4, nullptr, v2, 1, w1, nullptr);
    EXPECT_NEAR(w1[3], 0.0, 1e-9);
    EXPECT_GT(w1[4], 0.35 * 200 * 0.99);
}

TEST(ContactLaw, FrictionCoefficientShape) {
    const double mu_k = 0.35, mu_b = 0.07940214386913855, vs = 0.000847920166570733;
    EXPECT_EQ(sm_contact_friction_coefficient(0.0, mu_k, mu_b, vs), 0.0);
    EXPECT_NEAR(sm_contact_friction_coefficient(0.001, mu_k, mu_b, vs), 0.42, 1e-9);
    EXPECT_NEAR(sm_contact_friction_coefficient(1.0, mu_k, mu_b, vs), 0.35, 1e-12);
    // The peak lies at vc.
    EXPECT_LT(sm_contact_friction_coefficient(0.00099, mu_k, mu_b, vs), 0.42);
    EXPECT_LT(sm_contact_friction_coefficient(0.00101, mu_k, mu_b, vs), 0.42);
    double mean = 0;
    const double r1[3] = {3e-4, 4e-4, 9}, r2[3] = {0, -1e-3, -9};
    EXPECT_EQ(sm_contact_sliding_friction(mu_k, mu_b, vs, r1, r2, &mean),
              sm_contact_friction_coefficient(7.5e-4, mu_k, mu_b, vs));
    EXPECT_DOUBLE_EQ(mean, 7.5e-4);
}

// The coefficient, the bump and its slope take the library's tanh and exp where they saturate
// (tanh 1 from 22, exp +0 below -746) without calling them: around each saturation point, at the
// exps' last subnormals, at the special values and at negative arguments they must give the plain
// formulas' bits.
TEST(ContactLaw, FrictionCoefficientIsTheLibraryFormulaToTheBit) {
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || same_bits(a, b);
    };
    // The bump's two Gaussians at y through the library's exp; the bump is their difference.
    const auto gaussians = [](double y) {
        return std::pair{std::exp(-((y - 1.0) * (y - 1.0))), std::exp(-((y + 1.0) * (y + 1.0)))};
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Values of speed / vs: tanh(2x) saturates at x = 11, the exps at (x -+ 1)^2 = 746 and reach
    // their last subnormal near 745.13; and a sweep past all of them.
    std::vector<double> xs = {0.0, -0.0, -11.0, 1e300, inf, -inf, kNaN};
    for (int k = 0; k <= 40 * 64; ++k) xs.push_back(k / 64.0);
    for (const double centre : {11.0, 1.0 + std::sqrt(746.0), std::sqrt(746.0) - 1.0,
                                1.0 + std::sqrt(745.13), std::sqrt(745.13) - 1.0}) {
        double below = centre, above = centre;
        for (int k = 0; k < 24; ++k) {
            xs.push_back(below), xs.push_back(above);
            below = std::nextafter(below, 0.0), above = std::nextafter(above, inf);
        }
    }
    // Negative arguments: there the first exp saturates while the second may give +0 itself.
    for (std::size_t i = 0, n = xs.size(); i < n; ++i) xs.push_back(-xs[i]);
    for (const double x : xs) {
        const auto [e1, e2] = gaussians(x);
        EXPECT_TRUE(same(sm_contact_friction_bump(x), e1 - e2)) << x;
        EXPECT_TRUE(same(sm_contact_friction_bump_slope(x), 2.0 * (e1 + e2 - x * (e1 - e2)))) << x;
        for (const double vs : {1.0, 0.000847920166570733}) {
            for (const double mu_k : {0.35, 0.0}) {
                const double mu_b = 0.07940214386913855, speed = x * vs;
                const auto [g1, g2] = gaussians(speed / vs);
                const double want = mu_k * std::tanh(2.0 * speed / vs) + mu_b * (g1 - g2);
                EXPECT_TRUE(same(sm_contact_friction_coefficient(speed, mu_k, mu_b, vs), want))
                    << "speed " << speed << " vs " << vs << " mu_k " << mu_k;
            }
        }
    }
}

TEST(ContactLaw, BumpAndCurveDerivatives) {
    // Central differences of B, h and h'.
    const double hstep = 1e-5;
    for (double x : {-1.3, 0.0, 0.4, 1.0326690694873524, 2.5}) {
        const double db =
            (sm_contact_friction_bump(x + hstep) - sm_contact_friction_bump(x - hstep)) /
            (2 * hstep);
        EXPECT_NEAR(sm_contact_friction_bump_slope(x), db, 1e-8);
        double h, h1, h2, hp, h1p, h2p, hm, h1m, h2m;
        sm_contact_friction_curve(x, 0.3, &h, &h1, &h2);
        sm_contact_friction_curve(x + hstep, 0.3, &hp, &h1p, &h2p);
        sm_contact_friction_curve(x - hstep, 0.3, &hm, &h1m, &h2m);
        EXPECT_NEAR(h1, (hp - hm) / (2 * hstep), 1e-8);
        EXPECT_NEAR(h2, (h1p - h1m) / (2 * hstep), 1e-7);
        EXPECT_DOUBLE_EQ(h, std::tanh(2 * x) + 0.3 * sm_contact_friction_bump(x));
    }
    EXPECT_NEAR(sm_contact_friction_bump(1.0326690694873524), 0.9828784392127398, 1e-15);
    EXPECT_NEAR(sm_contact_friction_bump_slope(1.0326690694873524), 0.0, 1e-14);
}

TEST(ContactLaw, FrictionFit) {
    double mu_b, vs;
    sm_contact_friction_fit(0.42, 0.35, 0.001, &mu_b, &vs);
    EXPECT_EQ(mu_b, 0.07940214386913855);
    EXPECT_NEAR(vs, 0.000847920166570733, 5e-19);  // the value as printed to 15 digits

    // No kinetic part: the bump alone peaks at mu_s at vc.
    sm_contact_friction_fit(0.5, 0.0, 0.002, &mu_b, &vs);
    EXPECT_EQ(mu_b, 0.5 / 0.9828784392127398);
    EXPECT_EQ(vs, 0.002 / 1.0326690694873524);
    EXPECT_NEAR(sm_contact_friction_coefficient(0.002, 0.0, mu_b, vs), 0.5, 1e-12);

    // mu_s <= mu_k: no bump, the tanh term reaches mu_s at vc; the ratio is clamped.
    struct Case {
        double mu_s, mu_k, q;
    } cases[] = {{0.2, 0.4, 0.5}, {0.4, 0.4, 0.99}, {0.0, 0.4, 0.01}};
    for (const Case& c : cases) {
        sm_contact_friction_fit(c.mu_s, c.mu_k, 0.01, &mu_b, &vs);
        EXPECT_EQ(mu_b, 0.0);
        EXPECT_NEAR(std::tanh(2 * 0.01 / vs), c.q, 1e-12);
    }

    // Other peaks: the fitted law peaks at mu_s at vc.
    for (double ratio : {1.05, 1.5, 3.0}) {
        sm_contact_friction_fit(0.3 * ratio, 0.3, 0.01, &mu_b, &vs);
        const double peak = sm_contact_friction_coefficient(0.01, 0.3, mu_b, vs);
        EXPECT_NEAR(peak, 0.3 * ratio, 1e-8) << ratio;
        EXPECT_LT(sm_contact_friction_coefficient(0.0102, 0.3, mu_b, vs), peak);
        EXPECT_LT(sm_contact_friction_coefficient(0.0098, 0.3, mu_b, vs), peak);
    }
}

TEST(ContactLaw, SmoothStep) {
    EXPECT_EQ(sm_contact_smooth_step(1e-4, 0.5e-4), 0.5);
    EXPECT_EQ(sm_contact_smooth_step(1e-4, 1e-4), 1.0);
    EXPECT_EQ(sm_contact_smooth_step(1e-4, 3e-4), 1.0);
    EXPECT_EQ(sm_contact_smooth_step(0.0, 0.0), 1.0);  // zero width: full force at once
    EXPECT_EQ(sm_contact_smooth_step(2.0, 0.0), 0.0);
}

// Frame axes built from the definition, independently of the implementation's quaternion path.
void expected_axes(const double* n, double* x, double* y) {
    double a[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
    int k = a[0] <= a[1] && a[0] <= a[2] ? 0 : (a[1] <= a[2] ? 1 : 2);
    double u[3];
    for (int i = 0; i < 3; ++i) u[i] = (i == k) - n[k] * n[i];
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= len;
    auto cross = [](const double* p, const double* q, double* r) {
        r[0] = p[1] * q[2] - p[2] * q[1];
        r[1] = p[2] * q[0] - p[0] * q[2];
        r[2] = p[0] * q[1] - p[1] * q[0];
    };
    if (std::fabs(u[0]) >= std::fabs(u[1])) {
        for (int i = 0; i < 3; ++i) x[i] = u[i];
        cross(n, u, y);
    } else {
        cross(u, n, x);
        for (int i = 0; i < 3; ++i) y[i] = u[i];
    }
}

TEST(ContactLaw, FrameFromNormal) {
    struct Case {
        double n[3], x[3], y[3];
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        double q[4], m[9];
        sm_contact_frame_from_normal(c.n, q);
        rotation(q, m);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[3 * i + 0], c.x[i], 1e-15);
            EXPECT_NEAR(m[3 * i + 1], c.y[i], 1e-15);
            EXPECT_NEAR(m[3 * i + 2], c.n[i], 1e-15);
        }
    }
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    for (int t = 0; t < 200; ++t) {
        double n[3] = {g(rng), g(rng), g(rng)};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& v : n) v /= len;
        double x[3], y[3], q[4], m[9];
        expected_axes(n, x, y);
        sm_contact_frame_from_normal(n, q);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-14);
        rotation(q, m);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[3 * i + 0], x[i], 1e-14);
            EXPECT_NEAR(m[3 * i + 1], y[i], 1e-14);
            EXPECT_NEAR(m[3 * i + 2], n[i], 1e-14);
        }
    }
    // Ties in the magnitudes, which random normals never meet: the smallest component is the
    // first of equals, and the first tangent axis stays x when its two leading entries are equal.
    const double r3 = 1 / std::sqrt(3.0), r6 = 1 / std::sqrt(6.0);
    const double ties[][3] = {
        {r3, r3, r3}, {r6, r6, 2 * r6}, {-r6, 2 * r6, r6}, {2.0 / 3, -2.0 / 3, 1.0 / 3}};
    for (const auto& n : ties) {
        double x[3], y[3], q[4], m[9];
        expected_axes(n, x, y);
        sm_contact_frame_from_normal(n, q);
        rotation(q, m);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[3 * i + 0], x[i], 1e-14) << n[0] << " " << n[1] << " " << n[2];
            EXPECT_NEAR(m[3 * i + 1], y[i], 1e-14);
            EXPECT_NEAR(m[3 * i + 2], n[i], 1e-14);
        }
    }
}
// One evaluation for both: the wrenches and magnitudes bit for bit those of their own
// functions, over pressed, touching, apart and NaN separations, rotated poses and sliding, with
// any of the outputs left out.
TEST(ContactLaw, WrenchesAndMagnitudesTogetherMatchEachAlone) {
    const Contact ct;
    const double pose1[7] = {0.9238795325112867, 0, 0, 0.3826834323650898, 0.1, -0.2, 0.05};
    const double pose2[7] = {0.9659258262890683, 0.2588190451025207, 0, 0, -0.3, 0.0, 0.2};
    const double v1[6] = {0.1, -0.2, 0.3, 0.01, 0.02, -0.03};
    const double v2[6] = {-0.4, 0.0, 0.2, 0.05, -0.01, -0.02};
    for (double sep : {-3e-4, -5e-5, -0.0, 0.0, 1e-3, kNaN}) {
        for (int sel : {0, 1}) {
            double w1[6], w2[6], fn, ff;
            sm_contact_wrenches(sep, ct.point1, ct.point2, ct.normal1, ct.normal2, pose1, pose2,
                                pose1, pose2, v1, v2, sel, ct.k, ct.c, ct.d, ct.mu_k, ct.mu_b,
                                ct.vs, w1, w2);
            sm_contact_force_magnitudes(sep, ct.point1, ct.point2, ct.normal1, ct.normal2, pose1,
                                        pose2, pose1, pose2, v1, v2, sel, ct.k, ct.c, ct.d, ct.mu_k,
                                        ct.mu_b, ct.vs, &fn, &ff);
            for (int mask = 0; mask < 16; ++mask) {
                double b1[6] = {7, 7, 7, 7, 7, 7}, b2[6] = {7, 7, 7, 7, 7, 7}, bn = 7, bf = 7;
                sm_contact_wrenches_and_magnitudes(
                    sep, ct.point1, ct.point2, ct.normal1, ct.normal2, pose1, pose2, pose1, pose2,
                    v1, v2, sel, ct.k, ct.c, ct.d, ct.mu_k, ct.mu_b, ct.vs, mask & 1 ? b1 : nullptr,
                    mask & 2 ? b2 : nullptr, mask & 4 ? &bn : nullptr, mask & 8 ? &bf : nullptr);
                SCOPED_TRACE(testing::Message()
                             << "sep " << sep << " sel " << sel << " mask " << mask);
                for (int i = 0; i < 6; ++i) {
                    EXPECT_TRUE(same_bits(b1[i], mask & 1 ? w1[i] : 7.0));
                    EXPECT_TRUE(same_bits(b2[i], mask & 2 ? w2[i] : 7.0));
                }
                EXPECT_TRUE(same_bits(bn, mask & 4 ? fn : 7.0));
                EXPECT_TRUE(same_bits(bf, mask & 8 ? ff : 7.0));
            }
        }
    }
}
}  // namespace
