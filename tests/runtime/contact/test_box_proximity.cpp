// Box proximity query against exact geometry: hand cases, the brick on the seesaw board, and
// random poses against the separating-axis and feature-pair oracle of box_oracle.h.
#include "runtime/contact/sm_contact_law.h"
#include "runtime/contact/sm_epa.h"
#include "runtime/contact/sm_proximity.h"

#include "tests/runtime/contact/box_oracle.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>

namespace {
using box_oracle::Box;
using box_oracle::random_rotation;
using box_oracle::V3;

struct Result {
    double sep;
    double w1[3], w2[3], n1[3], n2[3];
};

Result query(const double* e1, const double* e2, const double* p1, const double* p2) {
    Result r;
    r.sep = sm_box_pair_proximity(e1, e2, p1, p2, r.w1, r.w2, r.n1, r.n2);
    return r;
}

V3 v3(const double* p) { return {p[0], p[1], p[2]}; }

TEST(BoxSupport, SignsOfTheDirection) {
    const double e[3] = {2, 4, 6};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double d[3], p[3];
    } cases[] = {
        {{1, -1, 1}, {1, -2, 3}},
        {{0, 0, 0}, {1, 2, 3}},
        {{-0.0, -1e-300, nan}, {1, -2, 3}},  // -0 is not negative; NaN takes +
    };
    for (const Case& c : cases) {
        double p[3];
        sm_box_support(e, c.d, p);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], c.p[i]);
    }
    EXPECT_EQ(sm_box_scale(e), 3.0);
}

TEST(BoxProximity, UnitCubesApartAlongX) {
    const double e[3] = {1, 1, 1};
    const double p1[7] = {1, 0, 0, 0, 0, 0, 0}, p2[7] = {1, 0, 0, 0, 3, 0, 0};
    const Result r = query(e, e, p1, p2);
    EXPECT_NEAR(r.sep, 2.0, 1e-14);
    EXPECT_NEAR(r.w1[0], 0.5, 1e-14);
    EXPECT_NEAR(r.w2[0], -0.5, 1e-14);
    EXPECT_NEAR(r.w1[1], r.w2[1], 1e-14);
    EXPECT_NEAR(r.w1[2], r.w2[2], 1e-14);
    for (int i = 1; i < 3; ++i) EXPECT_LE(std::fabs(r.w1[i]), 0.5);
    const double n1[3] = {1, 0, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.n1[i], n1[i], 1e-14);
        EXPECT_NEAR(r.n2[i], -n1[i], 1e-14);
    }
    EXPECT_EQ(sm_box_pair_distance(e, e, p1, p2), r.sep);
}

TEST(BoxProximity, TouchingAndOverlappingCubes) {
    const double e[3] = {1, 1, 1};
    const double p1[7] = {1, 0, 0, 0, 0, 0, 0};
    for (double gap : {0.0, -0.001, -0.1, -0.5}) {
        const double p2[7] = {1, 0, 0, 0, 1 + gap, 0, 0};
        const Result r = query(e, e, p1, p2);
        EXPECT_NEAR(r.sep, gap, 1e-12) << gap;
        EXPECT_NEAR(r.n1[0], 1.0, 1e-12) << gap;
        EXPECT_NEAR(r.n2[0], -1.0, 1e-12) << gap;
        EXPECT_NEAR(r.w1[0], 0.5, 1e-12) << gap;  // on the facing faces
        EXPECT_NEAR(r.w2[0], -0.5, 1e-12) << gap;
        EXPECT_EQ(sm_box_pair_distance(e, e, p1, p2), r.sep);
    }
}

// The overlapping query keeps its polytope in a workspace, not on the stack: it runs on a
// thread with a 64 KB stack, in a given workspace as in the thread's own, with one answer.
TEST(BoxProximity, OverlapRunsOnASmallStack) {
    struct Job {
        double sep_given = 1.0, sep_own = 1.0;
        SmEpaWorkspace* work = nullptr;
        static void* run(void* arg) {
            auto* j = static_cast<Job*>(arg);
            const double e[3] = {1, 1, 1};
            const double p1[7] = {1, 0, 0, 0, 0, 0, 0};
            const double p2[7] = {1, 0, 0, 0, 0.7, 0.1, 0.05};
            double w1[3], w2[3], n1[3], n2[3];
            j->sep_given = sm_box_pair_proximity(e, e, p1, p2, w1, w2, n1, n2, j->work);
            j->sep_own = sm_box_pair_proximity(e, e, p1, p2, w1, w2, n1, n2);
            return nullptr;
        }
    };
    auto work = std::make_unique<SmEpaWorkspace>();
    Job job;
    job.work = work.get();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, Job::run, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_NEAR(job.sep_given, -0.3, 1e-12);
    EXPECT_EQ(job.sep_own, job.sep_given);
}

TEST(BoxProximity, CoincidentCentresSearchUpFirst) {
    // With equal translations the first search direction is +z: a spy records it.
    struct Spy {
        double extents[3];
        double first[3];
        int calls;
    };
    auto spy_support = [](const void* shape, const double* d, double* p) {
        Spy* s = static_cast<Spy*>(const_cast<void*>(shape));
        if (s->calls++ == 0)
            for (int i = 0; i < 3; ++i) s->first[i] = d[i];
        sm_box_support(s->extents, d, p);
    };
    Spy a{{1, 2, 3}, {}, 0}, b{{1, 1, 1}, {}, 0};
    const double pose[7] = {1, 0, 0, 0, 0.5, 0.5, 0.5};
    SmGjkSimplex simplex;
    const int32_t outcome =
        sm_gjk(&a, spy_support, &b, spy_support, pose, pose, 1.5, 1e-12, &simplex);
    EXPECT_EQ(outcome, SM_GJK_CONTACT);
    EXPECT_EQ(b.first[0], 0.0);
    EXPECT_EQ(b.first[1], 0.0);
    EXPECT_EQ(b.first[2], 1.0);
    EXPECT_EQ(a.first[2], -1.0);
    // Deep inside each other: depth = min over axes of (1 + 1/2 + ... ) = 1 along x.
    const double e1[3] = {1, 2, 3}, e2[3] = {1, 1, 1};
    EXPECT_NEAR(sm_box_pair_distance(e1, e2, pose, pose), -1.0, 1e-12);
}

TEST(BoxProximity, PosesAreNormalised) {
    const double e[3] = {1, 1, 1};
    const double p1[7] = {0, 0, 0, 0, 0, 0, 0};    // zero quaternion: identity
    const double p2[7] = {2, 0, 0, 0, 0, 0, 2.5};  // scaled quaternion
    EXPECT_NEAR(sm_box_pair_distance(e, e, p1, p2), 1.5, 1e-14);
    double out[7];
    sm_pose_normalize(p2, out);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[6], 2.5);
    // A quaternion whose squares overflow or underflow keeps its rotation: a cube turned 45
    // degrees about z, 2 from a unit cube, is 1.5 - sqrt(2) / 2 away at every scale.
    const double c = std::cos(M_PI / 8), s = std::sin(M_PI / 8);
    for (double f : {1.0, 1e155, 1e-160, 1e-162, 1e-300}) {
        SCOPED_TRACE(f);
        const double turned[7] = {c * f, 0, 0, s * f, 2, 0, 0};
        const double home[7] = {1, 0, 0, 0, 0, 0, 0};
        EXPECT_NEAR(sm_box_pair_distance(e, e, home, turned), 1.5 - std::sqrt(0.5), 1e-14);
    }
}

TEST(BoxProximity, NotANumberPose) {
    const double e[3] = {1, 1, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double p1[7] = {1, 0, 0, 0, 0, 0, 0}, p2[7] = {1, 0, 0, 0, nan, 0, 0};
    const Result r = query(e, e, p1, p2);
    EXPECT_TRUE(std::isnan(r.sep));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(r.w1[i]) && std::isnan(r.w2[i]));
    EXPECT_TRUE(std::isnan(sm_box_pair_distance(e, e, p1, p2)));
}

TEST(BoxProximity, BrickOnTheSeesawBoard) {
    // The brick (shape 1) over the board (shape 2): separation = Py while the brick is over the
    // board, normals across the board.
    const double brick[3] = {0.04, 0.02, 0.02}, board[3] = {1.0, 0.01, 0.01};
    const double identity[7] = {1, 0, 0, 0, 0, 0, 0};
    for (double px : {-0.48, -0.2, 0.0, 0.1337, 0.48})
        for (double py : {0.01, 1e-4, 0.0, -6.65e-5, -1e-3}) {
            const double pose[7] = {-1, 0, 0, 0, px, py + 0.015, 0};
            const Result r = query(brick, board, pose, identity);
            EXPECT_NEAR(r.sep, py, 1e-15) << px << " " << py;
            EXPECT_NEAR(r.n1[1], -1.0, 1e-12) << px << " " << py;
            EXPECT_NEAR(r.n2[1], 1.0, 1e-12) << px << " " << py;
            EXPECT_NEAR(r.w1[1], -0.01, 1e-15);         // the brick's bottom face
            EXPECT_NEAR(r.w2[1], 0.005, 1e-15);         // the board's top face
            EXPECT_NEAR(r.w2[0], px + r.w1[0], 1e-15);  // one point in x
            EXPECT_LE(std::fabs(r.w1[0]), 0.02 + 1e-15);
        }
}

TEST(BoxProximity, BrickSettlesWhereTheContactCarriesItsWeight) {
    // The seesaw's brick (5 kg) on the level board: the penalty force of the query's contact
    // equals the weight 49.05 N at a depth of about 6.65e-5 m, inside the transition depth.
    const double brick[3] = {0.04, 0.02, 0.02}, board[3] = {1.0, 0.01, 0.01};
    const double identity[7] = {1, 0, 0, 0, 0, 0, 0};
    auto normal_force = [&](double py) {
        const double pose[7] = {-1, 0, 0, 0, 0.1, py + 0.015, 0};
        const Result r = query(brick, board, pose, identity);
        double fn, ff;
        sm_contact_force_magnitudes(r.sep, r.w2, r.w1, r.n2, r.n1, identity, identity, identity,
                                    pose, nullptr, nullptr, 1, 1e6, 1000, 1e-4, 0.35,
                                    0.07940214386913855, 0.000847920166570733, &fn, &ff);
        EXPECT_EQ(ff, 0.0);  // at rest: no friction
        return fn;
    };
    double lo = -1e-4, hi = 0.0;  // force above and below the weight
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (normal_force(mid) > 49.05 ? lo : hi) = mid;
    }
    EXPECT_NEAR(-lo, 6.65e-5, 5e-7);
    // Resting exactly: 0.015 - 0.01 lies 2^-60 below 0.005 in doubles, a force of ~1e-40 N.
    EXPECT_LT(normal_force(0.0), 1e-30);
    EXPECT_EQ(normal_force(1e-9), 0.0);
}

// Quaternion of a rotation by angle about a unit axis, composed after q.
void turn(const double* q, const double* axis, double angle, double* out) {
    const double s = std::sin(angle / 2), c = std::cos(angle / 2);
    const double r[4] = {c, s * axis[0], s * axis[1], s * axis[2]};
    out[0] = r[0] * q[0] - r[1] * q[1] - r[2] * q[2] - r[3] * q[3];
    out[1] = r[0] * q[1] + r[1] * q[0] + r[2] * q[3] - r[3] * q[2];
    out[2] = r[0] * q[2] - r[1] * q[3] + r[2] * q[0] + r[3] * q[1];
    out[3] = r[0] * q[3] + r[1] * q[2] - r[2] * q[1] + r[3] * q[0];
}

// Worst errors over a set of checked pairs; each is relative to the larger box size.
struct Errors {
    double depth = 0, distance = 0, normal = 0, witness = 0;
    double depth_own = 0;  // depth error relative to the depth itself
    int overlap_face = 0, overlap_edge = 0, apart_vertex = 0, apart_edge = 0, touching = 0;
};

// Checks one pair against the oracle. Returns false (with a message) on a mismatch.
void check_pair(const double* e1, const double* e2, const double* p1, const double* p2, Errors* err,
                const char* what) {
    const Box a(v3(e1), p1), b(v3(e2), p2);
    const double size = std::max(sm_box_scale(e1), sm_box_scale(e2));
    const Result r = query(e1, e2, p1, p2);
    const V3 w1 = a.to_world(v3(r.w1)), w2 = b.to_world(v3(r.w2));
    const V3 n1 = box_oracle::mul(a.axis[0], r.n1[0]);
    V3 n1w = {0, 0, 0}, n2w = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        n1w = box_oracle::add(n1w, box_oracle::mul(a.axis[i], r.n1[i]));
        n2w = box_oracle::add(n2w, box_oracle::mul(b.axis[i], r.n2[i]));
    }
    (void)n1;
    SCOPED_TRACE(what);
    EXPECT_NEAR(box_oracle::norm(n1w), 1.0, 1e-12);
    EXPECT_NEAR(box_oracle::norm(box_oracle::add(n1w, n2w)), 0.0, 1e-12);
    // Witnesses on their own boxes, their gap along the normal by the separation.
    EXPECT_TRUE(a.contains(w1, 1e-9 * size));
    EXPECT_TRUE(b.contains(w2, 1e-9 * size));
    const V3 gap = box_oracle::sub(box_oracle::sub(w2, w1), box_oracle::mul(n1w, r.sep));
    err->witness = std::max(err->witness, box_oracle::norm(gap) / size);

    const box_oracle::Sat sat = box_oracle::separating_axes(a, b);
    if (sat.depth > 0) {
        // Overlap: the depth is the smallest axis overlap; the normal carries box 2 out by it.
        const double rel = std::fabs(-r.sep - sat.depth) / size;
        err->depth = std::max(err->depth, rel);
        err->depth_own = std::max(err->depth_own, std::fabs(-r.sep - sat.depth) / sat.depth);
        EXPECT_LE(rel, 1e-9) << "depth " << sat.depth << " got " << -r.sep;
        const double along = box_oracle::directed_overlap(a, b, n1w);
        EXPECT_NEAR(along, sat.depth, 1e-9 * size);
        if (sat.second - sat.depth > 1e-6 * size) {
            const double ne = box_oracle::norm(box_oracle::sub(n1w, sat.axis));
            err->normal = std::max(err->normal, ne);
            EXPECT_LE(ne, 1e-8) << "normal off the unique axis";
        }
        (sat.edge_edge ? err->overlap_edge : err->overlap_face)++;
    } else {
        const box_oracle::Distance d = box_oracle::exact_distance(a, b);
        const double rel = std::fabs(r.sep - d.value) / size;
        err->distance = std::max(err->distance, rel);
        EXPECT_LE(rel, 1e-9) << "distance " << d.value << " got " << r.sep;
        if (d.value > 1e-6 * size) {
            const double ne = box_oracle::norm(box_oracle::sub(n1w, d.direction));
            err->normal = std::max(err->normal, ne);
            EXPECT_LE(ne, 1e-8) << "normal off the closest-pair direction";
        }
        (d.edge_edge ? err->apart_edge : err->apart_vertex)++;
    }
}

void report(const char* name, const Errors& e) {
    std::printf(
        "%s: worst depth %.3g (%.3g of the depth), distance %.3g, normal %.3g, witness gap %.3g "
        "(relative to box size); overlaps face %d edge %d, apart vertex %d edge %d, touching "
        "%d\n",
        name, e.depth, e.depth_own, e.distance, e.normal, e.witness, e.overlap_face, e.overlap_edge,
        e.apart_vertex, e.apart_edge, e.touching);
}

// A pair written out in full (half-axes and poses), named for its message.
struct FixedPair {
    const char* what;
    double e1[3], e2[3], p1[7], p2[7];
};

void check_fixed_pairs(std::span<const FixedPair> pairs, const char* name) {
    Errors err;
    for (const FixedPair& p : pairs) check_pair(p.e1, p.e2, p.p1, p.p2, &err, p.what);
    report(name, err);
}

TEST(BoxProximity, FlatBoxTakesItsNormalSideFromTheOtherBox) {
    // A bar and a plate of zero thickness under and over a cube turned 45 degrees about y, whose
    // lowest edge crosses theirs. Seen edge-on, the flat box is as wide one way as the other, so
    // it cannot tell which side the cube is on; the cube can.
    const double bar[3] = {1, 0, 0}, plate[3] = {1, 1, 0}, cube[3] = {1, 1, 1};
    const double at_origin[7] = {1, 0, 0, 0, 0, 0, 0};
    const double c = std::cos(M_PI / 8), s = std::sin(M_PI / 8), reach = std::sqrt(0.5);
    for (const double* flat : {bar, plate})
        for (double side : {1.0, -1.0})
            for (double gap : {0.1, -0.01}) {
                const double turned[7] = {c, 0, s, 0, 0.1, 0.2, side * (reach + gap)};
                const Result r = query(flat, cube, at_origin, turned);
                const Box b(v3(cube), turned);
                double up2 = 0;  // the cube's normal in world, z component
                for (int i = 0; i < 3; ++i) up2 += b.axis[i][2] * r.n2[i];
                const std::string what = std::string(flat == bar ? "bar" : "plate") + " side " +
                                         std::to_string(side) + " gap " + std::to_string(gap);
                EXPECT_NEAR(r.sep, gap, 1e-12) << what;
                EXPECT_NEAR(r.n1[2], side, 1e-12) << what;
                EXPECT_NEAR(up2, -side, 1e-12) << what;
                // With the roles exchanged the cube orients both.
                const Result back = query(cube, flat, turned, at_origin);
                EXPECT_NEAR(back.n2[2], side, 1e-12) << what;
            }
    // Two crossed bars apart: neither can tell, and the gap between the witnesses decides.
    const double cross[3] = {0, 1, 0};
    for (double side : {1.0, -1.0}) {
        const double over[7] = {1, 0, 0, 0, 0.1, 0.2, side * 0.3};
        const Result r = query(bar, cross, at_origin, over);
        EXPECT_NEAR(r.sep, 0.3, 1e-12);
        EXPECT_NEAR(r.n1[2], side, 1e-12) << side;
        EXPECT_NEAR(r.n2[2], -side, 1e-12) << side;
    }
}

TEST(BoxProximityOracle, RandomPoses) {
    std::mt19937_64 rng(20261212);
    std::uniform_real_distribution<double> ext(0.1, 2.0), unit(-1.0, 1.0), reach(0.0, 1.6);
    Errors err;
    for (int t = 0; t < 3000; ++t) {
        double e1[3], e2[3], p1[7], p2[7];
        for (int i = 0; i < 3; ++i) e1[i] = ext(rng), e2[i] = ext(rng);
        random_rotation(rng, p1);
        random_rotation(rng, p2);
        double dir[3], len = 0;
        for (double& v : dir) v = unit(rng), len += v * v;
        const double r = reach(rng) * (std::max(sm_box_scale(e1), sm_box_scale(e2)) + 0.5);
        for (int i = 0; i < 3; ++i)
            p1[4 + i] = unit(rng), p2[4 + i] = p1[4 + i] + r * dir[i] / std::sqrt(len);
        check_pair(e1, e2, p1, p2, &err, "random");
    }
    report("random poses", err);
    // The draw covers every kind of closest feature.
    EXPECT_GT(err.overlap_face, 100);
    EXPECT_GT(err.overlap_edge, 100);
    EXPECT_GT(err.apart_vertex, 100);
    EXPECT_GT(err.apart_edge, 100);
}

TEST(BoxProximityOracle, TouchingAndShallowPairs) {
    // Random pairs slid along their oracle direction until they touch, or overlap by a sliver.
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> ext(0.1, 2.0), unit(-1.0, 1.0);
    Errors err;
    for (int t = 0; t < 600; ++t) {
        double e1[3], e2[3], p1[7], p2[7];
        for (int i = 0; i < 3; ++i) e1[i] = ext(rng), e2[i] = ext(rng);
        random_rotation(rng, p1);
        random_rotation(rng, p2);
        for (int i = 0; i < 3; ++i) p1[4 + i] = 0, p2[4 + i] = 3 * unit(rng) + 4 * (i == 0);
        const Box a(v3(e1), p1), b(v3(e2), p2);
        const box_oracle::Distance d = box_oracle::exact_distance(a, b);
        if (d.value < 1e-3) continue;  // drawn overlapping: no direction to slide along
        const double size = std::max(sm_box_scale(e1), sm_box_scale(e2));
        const double sliver = (t % 3 == 0) ? 0.0 : (t % 3 == 1 ? 1e-7 : 1e-3) * size;
        for (int i = 0; i < 3; ++i) p2[4 + i] -= (d.value + sliver) * d.direction[i];
        if (sliver == 0.0) {
            const double sep = sm_box_pair_distance(e1, e2, p1, p2);
            EXPECT_LE(std::fabs(sep), 1e-9 * size) << "touching pair " << t;
            err.touching++;
        } else {
            check_pair(e1, e2, p1, p2, &err, "shallow");
        }
    }
    report("touching and shallow pairs", err);
}

TEST(BoxProximityOracle, DeepAndNearlyParallel) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> ext(0.2, 2.0), unit(-1.0, 1.0);
    Errors err;
    for (int t = 0; t < 600; ++t) {
        double e1[3], e2[3], p1[7], p2[7];
        for (int i = 0; i < 3; ++i) e1[i] = ext(rng), e2[i] = ext(rng);
        random_rotation(rng, p1);
        if (t % 2 == 0) {
            // Deep: centres close together, arbitrary orientations.
            random_rotation(rng, p2);
            for (int i = 0; i < 3; ++i)
                p1[4 + i] = unit(rng), p2[4 + i] = p1[4 + i] + 0.05 * unit(rng);
        } else {
            // Nearly parallel faces: box 2 turned from box 1 by a tiny angle and stacked on its
            // face i with a small overlap.
            double axis[3], len = 0;
            for (double& v : axis) v = unit(rng), len += v * v;
            for (double& v : axis) v /= std::sqrt(len);
            const double angle = std::pow(10.0, -3 - 6 * (0.5 + 0.5 * unit(rng)));
            turn(p1, axis, angle, p2);
            const Box a(v3(e1), p1);
            const int face = t % 3;
            const double h = (e1[face] + e2[face]) / 2 - 1e-3 * (1 + unit(rng));
            for (int i = 0; i < 3; ++i) {
                p1[4 + i] = unit(rng);
                p2[4 + i] =
                    p1[4 + i] + h * a.axis[face][i] + 0.05 * unit(rng) * a.axis[(face + 1) % 3][i];
            }
        }
        check_pair(e1, e2, p1, p2, &err, t % 2 == 0 ? "deep" : "nearly parallel");
    }
    report("deep and nearly parallel", err);
}

TEST(BoxProximityOracle, ConstructedFeatureContacts) {
    Errors err;
    const double slab[3] = {4, 4, 1};
    const double at_origin[7] = {1, 0, 0, 0, 0, 0, 0};
    // Vertex into face: a cube standing on its corner (diagonal along z) dipping into a slab.
    {
        const double e[3] = {1, 1, 1};
        const double c = std::sqrt(1.0 / 3.0), half = std::acos(c) / 2;
        const double ax[3] = {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
        const double pose[7] = {
            std::cos(half), std::sin(half) * ax[0],         std::sin(half) * ax[1], 0, 0.1,
            -0.2,           0.5 + std::sqrt(3.0) / 2 - 0.01};
        check_pair(slab, e, at_origin, pose, &err, "vertex-face");
        const Result r = query(slab, e, at_origin, pose);
        EXPECT_NEAR(r.sep, -0.01, 1e-12);
        EXPECT_NEAR(r.n1[2], 1.0, 1e-12);
    }
    // Edge across edge: two cubes turned 45 degrees about x and about y, overlapping by delta.
    for (double delta : {0.0, 1e-6, 0.02}) {
        const double e[3] = {1, 1, 1};
        const double s = std::sin(M_PI / 8), c = std::cos(M_PI / 8);
        const double lower[7] = {c, 0, s, 0, 0, 0, 0};
        const double upper[7] = {c, s, 0, 0, 0, 0, std::sqrt(2.0) - delta};
        if (delta > 0) check_pair(e, e, lower, upper, &err, "edge-edge");
        const Result r = query(e, e, lower, upper);
        EXPECT_NEAR(r.sep, -delta, 1e-12);
        double up = 0;  // the lower cube's normal in world, z component
        const Box a({1, 1, 1}, lower);
        for (int i = 0; i < 3; ++i) up += a.axis[i][2] * r.n1[i];
        EXPECT_NEAR(up, 1.0, 1e-9);
    }
    report("constructed features", err);
}

TEST(BoxProximityOracle, FaceToFaceAHairApartAndLongTouchingPairs) {
    // Parallel faces a hair apart leave the distance iteration with a simplex lying flat in the
    // gap's plane, the origin close to its span: segments, triangles and tetrahedra whose signed
    // volumes are rounding noise. And a long pair touching far from the origin, where the
    // expansion meets degenerate faces.
    const double r = 0.70710678118654757;
    const FixedPair pairs[] = {
        {"brick on the board",
         {0.04, 0.02, 0.02},
         {1, 0.01, 0.01},
         {-1, 0, 0, 0, 0.4646562598393841, 0.015000000474122465, 0},
         {1, 0, 0, 0, 0, 0, 0}},
        {"brick near the board's end",
         {0.04, 0.02, 0.02},
         {1, 0.01, 0.01},
         {-1, 0, 0, 0, 0.4999999996540762, 0.015000000005556123, 0},
         {1, 0, 0, 0, 0, 0, 0}},
        {"cube turned about x under a larger one",
         {0.5393857722468004, 0.5393857722468004, 0.5393857722468004},
         {0.21307616011523262, 0.21307616011523262, 0.21307616011523262},
         {1, 0, 0, 0, 0, 0, 0},
         {r, -r, 0, 0, 0, -0.37623096636721642, 0}},
        {"small cube turned about x on a large one",
         {0.17034916267682224, 0.17034916267682224, 0.17034916267682224},
         {0.037878965610662188, 0.037878965610662188, 0.037878965610662188},
         {1, 0, 0, 0, 0, 0, 0},
         {r, r, 0, 0, 0, 0.10411406417651514, 0}},
        {"small cube beside a large one turned about y",
         {0.032015256061025371, 0.032015256061025371, 0.032015256061025371},
         {1.2893890528670473, 1.2893890528670473, 1.2893890528670473},
         {1, 0, 0, 0, 0, 0, 0},
         {r, 0, r, 0, -0.66070215455964654, 0, 0}},
        {"long bar touching a plate far out",
         {4264.394639437468, 4.8772363158439198, 4.8772363158439198},
         {0.047635066357762025, 9.3955236402385793, 2.791186276770846},
         {-0.35265540362263237, 0.3480545001788129, -0.84193833887926983, -0.21361663026611652, 0,
          0, 0},
         {-0.35265540362263237, 0.3480545001788129, -0.84193833887926983, -0.21361663026611652,
          565.91388828468359, 493.71474633699899, 832.04917235131154}},
    };
    check_fixed_pairs(pairs, "face to face a hair apart");
}

TEST(BoxProximityOracle, FacesTiltedAHairApart) {
    // Faces turned by a sliver of a degree and 1e-10 of the box size apart. A nearly flat
    // tetrahedron's one sign proposal lies far out, and the iteration cycles between it and the
    // face it came from until its bound ends it: the answer is the nearest simplex found, not the
    // far one, which would be off by up to hundreds of metres for gaps below a nanometre.
    const FixedPair pairs[] = {
        {"thin plates",
         {0x1.10a65abb53f66p-4, 0x1.d098f49ea6b1cp-7, 0x1.62251d1b44ac6p-5},
         {0x1.1214e500b29a1p-10, 0x1.0c794f32796ap-4, 0x1.4df0405cf39f5p-12},
         {0x1.9addba7da0bfap-3, -0x1.a1817b2597b39p-1, -0x1.b31dcb0d463abp-2, 0x1.5a200e92d367dp-2,
          -0x0p+0, 0x1.7f1679362385fp-6, -0x0p+0},
         {0x1.9addbc17cacb6p-3, -0x1.a1817b3109234p-1, -0x1.b31dca8b393f4p-2, 0x1.5a200e856170dp-2,
          -0x1.72caefd4d2033p-6, -0x1.9854817cde878p-10, 0x1.4b88c8c5c8933p-7}},
        {"large slabs far out",
         {0x1.8ad77b0711f4ap+6, 0x1.5229caaf1c645p+3, 0x1.d9bde55e59966p+8},
         {0x1.5e4b452888de2p+10, 0x1.2da24f055ce74p+11, 0x1.77a49e13f71d5p+3},
         {-0x1.a34a4c71a532bp-1, 0x1.a77eeaf08e168p-5, 0x1.32f7a7cc43ef6p-5, 0x1.2403162400951p-1,
          0x0p+0, 0x1.64014e3a0ca05p+12, 0x0p+0},
         {-0x1.a34a4c85e75b9p-1, 0x1.a77eebac54891p-5, 0x1.32f7ac0ba5185p-5, 0x1.24031601628ebp-1,
          0x1.1db246a60781fp+10, 0x1.7dde8432fd7e3p+12, 0x1.de3737b7174e2p+5}},
        {"post on a block",
         {0x1.c331f593c4382p+1, 0x1.463e083b27c9cp+1, 0x1.21d70ca29deb5p+2},
         {0x1.eb5e75bdaab0ap-5, 0x1.e3da2f9d2bd56p-5, 0x1.b5d39cba83881p-2},
         {0x1.8bc0bccdd49a7p-1, 0x1.256da52720d4ep-1, 0x1.064a8b90d4a37p-2, 0x1.794d3ea14a51ep-4,
          0x0p+0, -0x0p+0, 0x1.526f7d3b475e2p+6},
         {0x1.8bc0bd0a25f39p-1, 0x1.256da4e9461fbp-1, 0x1.064a8a4fa7a5ap-2, 0x1.794d48cb38bebp-4,
          0x1.0dfdb7478d1a3p-3, -0x1.4f09d69b4077ep+1, 0x1.5686088a3a735p+6}},
    };
    check_fixed_pairs(pairs, "faces tilted a hair apart");
}

TEST(BoxProximityOracle, WitnessesAmidDegenerateFaces) {
    // Long boxes overlapping shallowly, nearly parallel: the expansion leaves a heap whose leaves
    // are all degenerate faces. The band of near faces must still reach past the top face, or the
    // final choice has only that face, whose weights the shapes cannot realise, and the witness
    // lands far off its box (2330 of a box 8500 across).
    const FixedPair pairs[] = {
        {"slab across a plank",
         {0x1.09c097475ea1ep+14, 0x1.16eb2c35319a2p+9, 0x1.eac04c78c5155p+5},
         {0x1.1095bc04b0641p+9, 0x1.d506200bd12dep+11, 0x1.2b43fe84676e8p+9},
         {0x1.29d7213c6f421p-1, -0x1.477677775ff69p-1, 0x1.3c0922847d3dep-9, 0x1.014c07a49e28cp-1,
          -0x1.f4419f4a0db2p+15, -0x0p+0, -0x0p+0},
         {0x1.29d7213c6f408p-1, -0x1.477677775ff6cp-1, 0x1.3c0922847dfcfp-9, 0x1.014c07a49e2a4p-1,
          -0x1.f3e40057a65c3p+15, 0x1.a5f1d1e4394e6p+9, -0x1.9dcc9d5372498p+11}},
        {"bar under a long beam",
         {0x1.0fa5754b2fcadp+12, 0x1.97b2fe50b0b4dp+7, 0x1.695747a6d5d18p+6},
         {0x1.79f7b8f277f6ep+4, 0x1.2513c317cc0dap+14, 0x1.c2605bcb360b4p+5},
         {-0x1.7ea318d028fe2p-2, 0x1.ea0b81d70c7c5p-4, 0x1.d5c1dc7493f44p-2, 0x1.98313d64354fdp-1,
          0x1.dd17097ac0b1bp+14, -0x0p+0, -0x0p+0},
         {-0x1.7ea318d029098p-2, 0x1.ea0b81d70cb67p-4, 0x1.d5c1dc7493f7ep-2, 0x1.98313d64354bp-1,
          0x1.f57f673016303p+14, 0x1.07c1cfa3eda6cp+10, -0x1.14e89594c3f07p+10}},
        {"block on a wide wall",
         {0x1.c82858db1234bp+13, 0x1.43b44b36a0bdep+7, 0x1.148ed99712927p+10},
         {0x1.2495522a1740fp+5, 0x1.53bbd7db73096p+10, 0x1.b362e954eed41p+5},
         {0x1.9dc6ac52198bp-3, -0x1.75d0be8d22f3dp-7, -0x1.0e629299d680dp-1, -0x1.a641d7ff26153p-1,
          0x0p+0, 0x0p+0, 0x0p+0},
         {0x1.9dc6ac52198bp-3, -0x1.75d0be8d22fdcp-7, -0x1.0e629299d680ep-1, -0x1.a641d7ff26152p-1,
          -0x1.18f84f2243fbdp+12, -0x1.6d6bcb7b456cap+10, 0x1.019b311d0cd38p+11}},
    };
    check_fixed_pairs(pairs, "witnesses amid degenerate faces");
}
}  // namespace
