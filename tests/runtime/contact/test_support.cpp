// Support mappings of the non-box shapes, checked against their defining geometry.
#include "runtime/contact/sm_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace {
constexpr double kPi = 3.141592653589793;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(Support, SphereExactAndTessellated) {
    const double r = 2.0;
    double p[3];
    const double d[3] = {1, 2, 2};
    sm_sphere_support(&r, d, p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], r * d[i] / 3, 1e-15);
    EXPECT_EQ(sm_sphere_scale(&r), 2.0);

    // Within half a grid step of a pole: the pole itself.
    const double up[3] = {1e-6, 0, 1}, down[3] = {0, -1e-6, -1};
    sm_sphere_support_tessellated(&r, up, p);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], r);
    sm_sphere_support_tessellated(&r, down, p);
    EXPECT_EQ(p[2], -r);

    // Elsewhere: on the sphere, within a grid step of the exact point.
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int t = 0; t < 500; ++t) {
        const double dd[3] = {g(rng), g(rng), g(rng)};
        double exact[3], tess[3];
        sm_sphere_support(&r, dd, exact);
        sm_sphere_support_tessellated(&r, dd, tess);
        EXPECT_NEAR(std::sqrt(dot(tess, tess)), r, 1e-12);
        const double diff[3] = {tess[0] - exact[0], tess[1] - exact[1], tess[2] - exact[2]};
        EXPECT_LE(std::sqrt(dot(diff, diff)), r * kPi * 1e-5 * 1.5);
    }
    // No direction at all: the point on the equator at longitude 0, as the exact mapping.
    const double none[3] = {0, 0, 0};
    sm_sphere_support_tessellated(&r, none, p);
    EXPECT_EQ(p[0], r);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 0.0);
    // Longitudes snap to exact multiples: along +x the point is exact.
    const double x[3] = {1, 0, 0};
    sm_sphere_support_tessellated(&r, x, p);
    EXPECT_EQ(p[0], r);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 0.0);
}

TEST(Support, EllipsoidExact) {
    const double radii[3] = {3, 2, 1};
    double p[3];
    struct Case {
        double d[3], p[3];
    } cases[] = {
        {{0, 0, -1}, {0, 0, -1}},
        {{0, 0, 0}, {3, 0, 0}},
        {{1e-15, 1, 0}, {0, 2, 0}},  // a component below 1e-14 counts as 0
        {{-1, 0, 1e-20}, {-3, 0, 0}},
    };
    for (const Case& c : cases) {
        sm_ellipsoid_support(radii, c.d, p);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], c.p[i]);
    }
    EXPECT_NEAR(sm_ellipsoid_scale(radii), std::sqrt(14.0), 1e-15);
    // Along the axis of a radius of 0.1 the exact point's height over the radius rounds to
    // 1 + 2^-52: the tessellated point is still the pole, not NaN.
    const double small[3] = {0.3, 0.2, 0.1};
    for (const double z : {1.0, -1.0}) {
        const double axis[3] = {0, 0, z};
        sm_ellipsoid_support_tessellated(small, axis, p);
        EXPECT_EQ(p[0], 0.0);
        EXPECT_EQ(p[1], 0.0);
        EXPECT_EQ(p[2], 0.1 * z);
    }
    // On the surface, with the outward normal along d.
    std::mt19937 rng(4);
    std::normal_distribution<double> g;
    for (int t = 0; t < 200; ++t) {
        const double d[3] = {g(rng), g(rng), g(rng)};
        sm_ellipsoid_support(radii, d, p);
        double s = 0, n[3];
        for (int i = 0; i < 3; ++i) s += p[i] * p[i] / (radii[i] * radii[i]);
        EXPECT_NEAR(s, 1.0, 1e-13);
        for (int i = 0; i < 3; ++i) n[i] = p[i] / (radii[i] * radii[i]);
        const double c = dot(n, d) / std::sqrt(dot(n, n) * dot(d, d));
        EXPECT_NEAR(c, 1.0, 1e-13);
        double q[3];
        sm_ellipsoid_support_tessellated(radii, d, q);
        s = 0;
        for (int i = 0; i < 3; ++i) s += q[i] * q[i] / (radii[i] * radii[i]);
        EXPECT_NEAR(s, 1.0, 1e-12);
        const double diff[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        EXPECT_LE(std::sqrt(dot(diff, diff)), 3 * kPi * 1e-5 * 1.5);
    }
}

TEST(Support, Cylinder) {
    const double cyl[2] = {2, 6};
    double p[3];
    const double d[3] = {1, 1, -1};
    sm_cylinder_support(cyl, d, p);
    EXPECT_NEAR(p[0], std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(p[1], std::sqrt(2.0), 1e-15);
    EXPECT_EQ(p[2], -3.0);
    const double vertical[3] = {0, 0, 0};
    sm_cylinder_support(cyl, vertical, p);
    EXPECT_EQ(p[0], 2.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 3.0);
    const double y[3] = {0, -5, 1};
    sm_cylinder_support_tessellated(cyl, y, p);
    EXPECT_NEAR(p[0], 0.0, 1e-15);
    EXPECT_EQ(p[1], -2.0);
    const double skew[3] = {std::cos(0.3 + 1e-7), std::sin(0.3 + 1e-7), 0};
    sm_cylinder_support_tessellated(cyl, skew, p);
    const double phi = std::atan2(p[1], p[0]);
    const double step = 2 * kPi * 1e-5;
    EXPECT_NEAR(phi / step, std::round(phi / step), 1e-6);
    EXPECT_NEAR(phi, 0.3, step);
    EXPECT_NEAR(sm_cylinder_scale(cyl), std::sqrt(40.0), 1e-15);

    // The tessellated point against the exact one: on the same face, within a grid step on
    // the rim; a vertical direction and the quarter turns have the exact point's longitude.
    const double axes[][3] = {{0, 0, -1}, {0, 0, 1}, {0, 5, -1}, {0, -5, 1}, {0, 5, 0}};
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    for (int t = 0; t < 200 + static_cast<int>(std::size(axes)); ++t) {
        double dd[3] = {g(rng), g(rng), g(rng)};
        if (t < static_cast<int>(std::size(axes))) std::copy(axes[t], axes[t] + 3, dd);
        double exact[3], tess[3];
        sm_cylinder_support(cyl, dd, exact);
        sm_cylinder_support_tessellated(cyl, dd, tess);
        EXPECT_EQ(tess[2], exact[2]) << t;
        EXPECT_NEAR(std::hypot(tess[0], tess[1]), 2.0, 1e-14) << t;
        const double limit = t < static_cast<int>(std::size(axes)) ? 1e-15 : 2 * kPi * 1e-5;
        EXPECT_NEAR(tess[0], exact[0], limit) << t;
        EXPECT_NEAR(tess[1], exact[1], limit) << t;
    }
}

// A unit cube as a polyhedron: vertex k has coordinates from its bits, neighbours differ in
// one bit.
struct CubePolyhedron {
    double vertices[24];
    int32_t offsets[9];
    int32_t neighbours[24];
    SmPolyhedron shape;

    explicit CubePolyhedron(int32_t bound) {
        for (int k = 0; k < 8; ++k) {
            for (int i = 0; i < 3; ++i) vertices[3 * k + i] = (k >> i & 1) ? 0.5 : -0.5;
            offsets[k] = 3 * k;
            for (int i = 0; i < 3; ++i) neighbours[3 * k + i] = k ^ (1 << i);
        }
        offsets[8] = 24;
        shape = {vertices, offsets, neighbours, bound, {0, 0, 0, 0, 0, 0, 0, 0}, 1.7};
    }
};

TEST(Support, PolyhedronHillClimb) {
    CubePolyhedron cube(10);
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    for (int t = 0; t < 200; ++t) {
        const double d[3] = {g(rng), g(rng), g(rng)};
        double p[3];
        sm_polyhedron_support(&cube.shape, d, p);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], d[i] > 0 ? 0.5 : -0.5);
    }
    EXPECT_EQ(sm_polyhedron_scale(&cube.shape), 0.85);
    // A bound that runs out, or is not positive, still answers with the vertex reached.
    const double d[3] = {1, 1, 1};
    double p[3];
    CubePolyhedron none(0), one(1);
    sm_polyhedron_support(&none.shape, d, p);
    EXPECT_EQ(p[0], -0.5);
    EXPECT_EQ(p[2], -0.5);
    sm_polyhedron_support(&one.shape, d, p);
    EXPECT_EQ(p[0] + p[1] + p[2], -0.5);  // one step up from the start vertex
    // The octant picks the start vertex: start at the answer, nothing to climb.
    CubePolyhedron octants(0);
    for (int o = 0; o < 8; ++o) octants.shape.start[o] = 7;
    sm_polyhedron_support(&octants.shape, d, p);
    EXPECT_EQ(p[0] + p[1] + p[2], 1.5);
    // Octants 0 to 3 run counter-clockwise from +x+y where dz > 0, 4 to 7 likewise otherwise;
    // with no step allowed the answer is the octant's start vertex, here vertex o for octant o.
    CubePolyhedron numbered(0);
    for (int o = 0; o < 8; ++o) numbered.shape.start[o] = o;
    const struct {
        double d[3];
        int octant;
    } table[] = {{{0.5, 0.5, 0.5}, 0},  {{-0.5, 0.5, 0.5}, 1},  {{-0.5, -0.5, 0.5}, 2},
                 {{0.5, -0.5, 0.5}, 3}, {{0.5, 0.5, -0.5}, 4},  {{-0.5, 0.5, -0.5}, 5},
                 {{-0.5, -0.5, -2}, 6}, {{0.5, -0.5, -0.5}, 7}, {{2, -3, 0}, 7}};
    for (const auto& row : table) {
        sm_polyhedron_support(&numbered.shape, row.d, p);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p[i], (row.octant >> i & 1) ? 0.5 : -0.5) << "octant " << row.octant;
    }
}

TEST(Support, ProfileOfRevolution) {
    // A cylinder of radius 1 and height 2 as a profile, swept fully.
    const double profile[8] = {0, -1, 1, -1, 1, 1, 0, 1};
    SmRevolvedProfile full{profile, 4, profile, 4, 2 * kPi, 1, 3.0};
    double p[3];
    const double d[3] = {1, 1, 1};
    sm_revolved_support(&full, d, p);
    EXPECT_NEAR(p[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(p[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(p[2], 1.0);
    const double down[3] = {0, 0, -1};
    sm_revolved_support(&full, down, p);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[2], -1.0);  // the first profile point
    EXPECT_EQ(sm_revolved_scale(&full), 3.0);
    double t[3];
    sm_revolved_support_tessellated(&full, d, t);
    EXPECT_NEAR(t[0], std::sqrt(0.5), 1e-4);
    EXPECT_EQ(t[2], 1.0);

    // A quarter wedge: directions beyond its edge clamp to it, directions behind it use the end.
    SmRevolvedProfile wedge{profile, 4, profile, 4, kPi / 2, 0, 3.0};
    const double side[3] = {0, 1, 0};
    SmRevolvedPoint rp;
    sm_revolved_support_point(&wedge, side, &rp);
    EXPECT_EQ(rp.clamped, 1);
    EXPECT_NEAR(rp.longitude, kPi / 4, 1e-15);
    EXPECT_NEAR(rp.point[0], std::sqrt(0.5), 1e-15);
    const double behind[3] = {-1, 0.01, 0};
    sm_revolved_support_point(&wedge, behind, &rp);
    EXPECT_EQ(rp.clamped, 1);
    // End rule: a = sigma/2 (dy > 0); q = (dx cos a + dy sin a, 0, dz) < 0 prefers r = 0.
    EXPECT_EQ(rp.point[0], 0.0);
    EXPECT_EQ(rp.point[1], 0.0);
    sm_revolved_support_tessellated(&wedge, behind, t);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i], rp.point[i]);  // clamped: unchanged
    const double inside[3] = {1, 0.2, 0};
    sm_revolved_support_point(&wedge, inside, &rp);
    EXPECT_EQ(rp.clamped, 0);
    EXPECT_NEAR(rp.longitude, std::atan2(0.2, 1.0), 1e-15);
    EXPECT_EQ(rp.r, 1.0);
}

// Wedges narrower and wider than a half turn against their solid: for directions all round,
// on either side of the wedge and behind it, the support point lies in the wedge on a profile
// vertex, and no vertex at any sampled longitude of the wedge reaches further along d.
// A solid profile reaching the axis and a tube's, whose end faces stand off the axis.
TEST(Support, WedgeSupportIsTheFarthestPointOfTheSolid) {
    const double solid[8] = {0, -1, 2, -0.5, 1.5, 1, 0, 1.25};
    const double tube[8] = {0.5, -1, 2, -1, 2, 1, 0.5, 1};
    std::mt19937 rng(6);
    std::normal_distribution<double> g;
    for (const double* profile : {solid, tube})
        for (const double sigma : {kPi / 2, 2 * kPi / 3, 3 * kPi / 2}) {
            SCOPED_TRACE(sigma);
            const SmRevolvedProfile wedge{profile, 4, profile, 4, sigma, 0, 3.0};
            for (int t = 0; t < 300; ++t) {
                const double d[3] = {g(rng), g(rng), g(rng)};
                double p[3];
                sm_revolved_support(&wedge, d, p);
                const double r = std::hypot(p[0], p[1]);
                if (r > 0.0) {
                    EXPECT_LE(std::fabs(std::atan2(p[1], p[0])), sigma / 2 + 1e-12) << t;
                }
                bool vertex = false;
                for (int k = 0; k < 4; ++k)
                    vertex = vertex ||
                             (std::fabs(r - profile[2 * k]) < 1e-12 && p[2] == profile[2 * k + 1]);
                EXPECT_TRUE(vertex) << t;
                double farthest = -HUGE_VAL;
                for (int j = 0; j <= 360; ++j) {
                    const double a = -sigma / 2 + sigma * j / 360;
                    for (int k = 0; k < 4; ++k) {
                        const double q[3] = {profile[2 * k] * std::cos(a),
                                             profile[2 * k] * std::sin(a), profile[2 * k + 1]};
                        farthest = std::max(farthest, dot(d, q));
                    }
                }
                EXPECT_GE(dot(d, p), farthest - 1e-12) << t;
            }
        }
}

TEST(Support, PointIsTheOrigin) {
    double p[3] = {1, 1, 1};
    const double d[3] = {1, 2, 3};
    sm_point_support(nullptr, d, p);
    for (double v : p) EXPECT_EQ(v, 0.0);
}
}  // namespace
