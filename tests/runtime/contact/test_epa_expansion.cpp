// The expansion's rules for the nearest faces: a candidate whose expansion would leave the origin
// outside is set aside and the least bad one is the fallback; faces without a plane stay out of
// the band of near faces; a horizon that comes nearer the origin than the nearest face is not
// linked in. Each is checked against an exact depth: a point set's hull, or a sphere in a box.
#include "runtime/contact/sm_epa.h"
#include "runtime/contact/sm_proximity.h"

#include "tests/runtime/contact/box_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
using box_oracle::V3;

const double kIdentity[7] = {1, 0, 0, 0, 0, 0, 0};

// A convex shape given by its points: the support is the first point farthest along d.
struct PointSet {
    int n;
    double p[8][3];
};

V3 point(const PointSet& s, int i) { return {s.p[i][0], s.p[i][1], s.p[i][2]}; }

void point_set_support(const void* shape, const double* d, double* out) {
    const auto& s = *static_cast<const PointSet*>(shape);
    const V3 dir{d[0], d[1], d[2]};
    int best = 0;
    for (int i = 1; i < s.n; ++i)
        if (box_oracle::dot(point(s, i), dir) > box_oracle::dot(point(s, best), dir)) best = i;
    for (int k = 0; k < 3; ++k) out[k] = s.p[best][k];
}

// How deep the origin lies in the hull of the points: the least distance to a plane through three
// of them with every point on one side.
double hull_depth(const PointSet& s) {
    double depth = 1e300;
    for (int i = 0; i < s.n; ++i)
        for (int j = i + 1; j < s.n; ++j)
            for (int k = j + 1; k < s.n; ++k) {
                const V3 a = point(s, i);
                const V3 n = box_oracle::cross(box_oracle::sub(point(s, j), a),
                                               box_oracle::sub(point(s, k), a));
                const double len = box_oracle::norm(n);
                if (len < 1e-12) continue;
                int above = 0, below = 0;
                for (int m = 0; m < s.n; ++m) {
                    const double h = box_oracle::dot(n, box_oracle::sub(point(s, m), a));
                    above += h > 1e-14 * len;
                    below += h < -1e-14 * len;
                }
                if (above == 0 || below == 0)
                    depth = std::min(depth, std::fabs(box_oracle::dot(n, a)) / len);
            }
    return depth;
}

// The origin on the edge from (-1, 0, 0) to (1, 0, 0) of a tetrahedron, so that its two faces
// through that edge are the nearest, with equal keys 0; named by their vertex slots, the face
// (1, 0, 3) is tried first. Beyond each lies one more point of the shape: a beyond the face
// (0, 1, 2), b beyond the face (1, 0, 3).
struct EdgeThroughTheOrigin {
    PointSet set{};
    std::unique_ptr<SmEpaWorkspace> work = std::make_unique<SmEpaWorkspace>();
    int32_t face[3] = {-1, -1, -1};
    double separation = 1.0;

    EdgeThroughTheOrigin(const double* a, const double* b) {
        const double points[6][3] = {{-1, 0, 0}, {1, 0, 0},          {0, -1, 1},
                                     {0, 1, 1},  {a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
        set.n = 6;
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 3; ++k) set.p[i][k] = points[i][k];
        for (int s = 0; s < 4; ++s)
            for (int k = 0; k < 3; ++k) {
                work->vertices[s].p1[k] = 0.0;
                work->vertices[s].p2[k] = work->vertices[s].w[k] = set.p[s][k];
            }
        double w1[3], w2[3];
        sm_epa(nullptr, sm_point_support, &set, point_set_support, kIdentity, kIdentity, 0,
               work.get(), 15, face, &separation, w1, w2);
    }
    bool slot_holds(int slot, const double* p) const {
        const double* w = work->vertices[slot].w;
        return w[0] == p[0] && w[1] == p[1] && w[2] == p[2];
    }
};

TEST(EpaExpansion, CandidateLeavingTheOriginOutsideIsSetAside) {
    // b lies a hair (1e-9) behind the other nearest face's plane, which the horizon takes down
    // with it: one new face would leave the origin outside. a lies clearly beyond both faces.
    const double a[3] = {0, -1, -1.25}, b[3] = {0, 1, -1 + 1e-9};
    const EdgeThroughTheOrigin t(a, b);
    // b keeps its slot and the next candidate, a, is expanded; b, never linked in, is met again.
    EXPECT_TRUE(t.slot_holds(4, b));
    EXPECT_TRUE(t.slot_holds(5, a));
    EXPECT_TRUE(t.slot_holds(6, b));
    EXPECT_NEAR(t.separation, -hull_depth(t.set), 1e-12);
    EXPECT_NEAR(t.separation, -1 / std::sqrt(2.0), 1e-12);
}

TEST(EpaExpansion, FallbackExpandsTheLeastBadCandidate) {
    // Both points a hair behind the other face's plane: both candidates are set aside, and the
    // one whose new faces leave the origin least outside (a, 1e-9 against 2e-9) is expanded
    // after all. That face lies on the origin within rounding, so it does not fold the polytope;
    // left unexpanded, the polytope would stay at depth 0.
    const double a[3] = {0, -1, -1 + 1e-9}, b[3] = {0, 1, -1 + 2e-9};
    const EdgeThroughTheOrigin t(a, b);
    EXPECT_TRUE(t.slot_holds(4, b));
    EXPECT_TRUE(t.slot_holds(5, a));
    EXPECT_TRUE(t.slot_holds(6, a));
    EXPECT_NEAR(t.separation, -hull_depth(t.set), 1e-12);
    EXPECT_LT(t.separation, -0.7);
}

// The signed separation of a sphere and a box in closed form, the centre given in the box's
// frame: the sphere's radius plus the centre's depth below the nearest face, or the radius less
// the centre's distance from the box.
double sphere_in_box(const double* extents, double radius, V3 centre) {
    double outside = 0.0, inside = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double beyond = std::fabs(centre[i]) - extents[i] / 2;
        if (beyond > 0) outside += beyond * beyond;
        inside = std::min(inside, -beyond);
    }
    return outside > 0 ? std::sqrt(outside) - radius : -(radius + inside);
}

struct SphereInBox {
    const char* what;
    double extents[3];
    double radius;
    double half_z, half_x;  // the box turned about x, then about z: half the angles
    double centre[3];       // the sphere's centre, world
    bool sphere_first;
};

void check_sphere_in_box(const SphereInBox& c) {
    SCOPED_TRACE(c.what);
    const double ca = std::cos(c.half_z), sa = std::sin(c.half_z);
    const double cb = std::cos(c.half_x), sb = std::sin(c.half_x);
    const double box[7] = {ca * cb, ca * sb, sa * sb, sa * cb, 0, 0, 0};
    const double sphere[7] = {1, 0, 0, 0, c.centre[0], c.centre[1], c.centre[2]};
    const box_oracle::Box frame(V3{c.extents[0], c.extents[1], c.extents[2]}, box);
    const double exact = sphere_in_box(
        c.extents, c.radius, frame.to_local_dir(V3{c.centre[0], c.centre[1], c.centre[2]}));
    ASSERT_LT(exact, -0.01);
    const double scale = std::max(c.radius, sm_box_scale(c.extents));
    const double sep =
        c.sphere_first
            ? sm_convex_pair_query(&c.radius, sm_sphere_support, c.extents, sm_box_support, sphere,
                                   box, scale, 1e-12, 1, nullptr, nullptr, nullptr, nullptr)
            : sm_convex_pair_query(c.extents, sm_box_support, &c.radius, sm_sphere_support, box,
                                   sphere, scale, 1e-12, 1, nullptr, nullptr, nullptr, nullptr);
    // A round shape ends the expansion at its limits: the depth is as good as the polytope.
    EXPECT_NEAR(sep, exact, 1e-4 * scale);
}

TEST(EpaExpansion, DegenerateFacesDoNotWidenTheBandOfNearFaces) {
    // Spheres at a box's edge leave slivers among the sphere's support points: new faces without a
    // plane, keyed -1e100. Counted as the heap's smallest key, they would put every face into the
    // band of near faces, and the final choice would take the first whose weights the shapes can
    // realise, far below the nearest.
    const SphereInBox cases[] = {
        {"sphere over a thin plate's edge",
         {0.2, 1.9, 0.1},
         0.5,
         -0.2,
         -0.5,
         {-0.4, 0.4, 0.1},
         false},
        {"sphere first, at a tall box's edge",
         {0.4, 1.1, 2},
         0.6,
         0.2,
         0.5,
         {-0.3, -0.6, -0.9},
         true},
    };
    for (const SphereInBox& c : cases) check_sphere_in_box(c);
}

TEST(EpaExpansion, HorizonNearerThanTheNearestFaceIsNotLinkedIn) {
    // The grown polytope holds the old one, so no new face can lie nearer the origin than the
    // nearest face; rounding in a sphere's support cuts these horizons so that one does. Linked in,
    // it would fold the polytope and let the origin fall outside.
    const SphereInBox cases[] = {
        {"sphere first, at a thin bar", {0.2, 1.2, 0.2}, 0.7, 0.6, -0.2, {0.4, 0.4, 0.8}, true},
        {"sphere in a tall box", {0.4, 1.2, 1.9}, 0.7, 0.1, 0.4, {-0.5, 1, -0.2}, false},
        {"sphere at a cube's corner", {0.9, 1.5, 0.9}, 0.4, -0.6, -0.4, {-0.7, 0.4, -0.4}, false},
    };
    for (const SphereInBox& c : cases) check_sphere_in_box(c);
}
}  // namespace
