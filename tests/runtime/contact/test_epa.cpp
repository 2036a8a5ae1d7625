// Polytope expansion pieces (planes, heap, candidates, horizon, compaction, weights, dumps),
// the simplex reductions, whole queries on shapes whose answers are known in closed form, and
// the polytope whole queries leave behind.
#include "runtime/contact/sm_epa.h"
#include "runtime/contact/sm_proximity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/runtime/contact/box_oracle.h"

namespace {
const double kIdentity[7] = {1, 0, 0, 0, 0, 0, 0};

SmSimplexVertex vertex_at(double x, double y, double z) {
    SmSimplexVertex v{};
    v.w[0] = x, v.w[1] = y, v.w[2] = z;
    v.p2[0] = x, v.p2[1] = y, v.p2[2] = z;
    return v;
}

// The unit tetrahedron around the origin, faces opposite each vertex with outward normals.
struct Tetrahedron {
    SmSimplexVertex v[4];
    SmEpaFace faces[SM_EPA_MAX_FACES];
    SmEpaHeap heap;
    Tetrahedron() {
        v[0] = vertex_at(1, 1, 1);
        v[1] = vertex_at(1, -1, -1);
        v[2] = vertex_at(-1, 1, -1);
        v[3] = vertex_at(-1, -1, 1);
        // Face f lies opposite vertex f, so the neighbour across from vertex k is face k.
        static const int32_t triples[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
        heap.next = 1;
        for (int f = 0; f < 4; ++f) {
            for (int k = 0; k < 3; ++k)
                faces[f].vertex[k] = triples[f][k], faces[f].neighbour[k] = triples[f][k];
            EXPECT_EQ(sm_epa_face_plane(&faces[f], v, 1), 1);
            EXPECT_EQ(sm_epa_heap_push(faces, f, &heap), 0);
        }
    }
    // Where face f sits in the heap (0 if it is not there).
    int32_t heap_position(int32_t f) const {
        for (int32_t p = 1; p < heap.next; ++p)
            if (heap.entry[p] == f) return p;
        return 0;
    }
    // Takes face f out of the heap, as a removal does.
    void drop(int32_t f) { heap.entry[heap_position(f)] = heap.entry[--heap.next]; }
};

TEST(EpaPieces, FacePlaneAndDegeneracy) {
    Tetrahedron t;
    for (int f = 0; f < 4; ++f) {
        const double* n = t.faces[f].normal;
        // Outward: the opposite vertex lies behind the plane; the origin lies 1/sqrt(3) inside.
        EXPECT_NEAR(t.faces[f].offset, -1 / std::sqrt(3.0), 1e-15);
        const double* opposite = t.v[f].w;
        EXPECT_LT(n[0] * opposite[0] + n[1] * opposite[1] + n[2] * opposite[2], 0);
        EXPECT_EQ(t.faces[f].degenerate, 0);
    }
    SmSimplexVertex line[3] = {vertex_at(0, 0, 0), vertex_at(1, 1, 1), vertex_at(2, 2, 2 + 1e-13)};
    SmEpaFace face{};
    face.vertex[0] = 0, face.vertex[1] = 1, face.vertex[2] = 2;
    EXPECT_EQ(sm_epa_face_plane(&face, line, 1), 0);
    EXPECT_EQ(face.degenerate, 1);
    EXPECT_EQ(face.offset, 0.0);
    EXPECT_EQ(sm_epa_face_plane(&face, line, 0), 1);  // unchecked: some plane is set
    EXPECT_EQ(face.degenerate, 0);
}

TEST(EpaPieces, HeapKeepsTheNearestFaceOnTop) {
    SmEpaFace faces[SM_EPA_MAX_FACES];
    SmEpaHeap heap;
    heap.next = 1;
    const double offsets[6] = {-3, -1, -2, -0.5, -4, -0.5};
    for (int f = 0; f < 6; ++f) {
        faces[f].offset = offsets[f];
        faces[f].degenerate = 0;
        ASSERT_EQ(sm_epa_heap_push(faces, f, &heap), 0);
        for (int p = 2; p < heap.next; ++p)
            EXPECT_GE(faces[heap.entry[p / 2]].offset, faces[heap.entry[p]].offset);
    }
    EXPECT_EQ(heap.entry[1], 3);  // the first of the two equal keys stays on top
    for (int f = 6; f < SM_EPA_MAX_FACES; ++f) {
        faces[f].offset = -10.0 - f;
        EXPECT_EQ(sm_epa_heap_push(faces, f, &heap), f < SM_EPA_MAX_HEAP ? 0 : 1);
    }
    EXPECT_EQ(heap.next, SM_EPA_MAX_HEAP + 1);
    EXPECT_EQ(sm_epa_heap_push(faces, 0, &heap), 1);  // full
}

TEST(EpaPieces, CandidatesNearTheTopSortedAndFiltered) {
    SmEpaFace faces[SM_EPA_MAX_FACES] = {};
    SmEpaHeap heap;
    heap.next = 1;
    const double offsets[5] = {-1 - 5e-9, -1, -2, -1 - 2e-9, -1.5};
    const double normals[5][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int f = 0; f < 5; ++f) {
        faces[f].offset = offsets[f];
        for (int i = 0; i < 3; ++i) faces[f].normal[i] = normals[f][i];
        sm_epa_heap_push(faces, f, &heap);
    }
    int32_t pos[SM_EPA_MAX_HEAP];
    // Threshold: -1 - 1e-8 (top -1, lowest leaf -2).
    const int32_t n = sm_epa_candidates(faces, &heap, nullptr, pos);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(heap.entry[pos[0]], 1);
    EXPECT_EQ(heap.entry[pos[1]], 3);
    EXPECT_EQ(heap.entry[pos[2]], 0);
    const double up[3] = {0, 0, 1};
    const int32_t m = sm_epa_candidates(faces, &heap, up, pos);
    ASSERT_EQ(m, 2);
    EXPECT_EQ(heap.entry[pos[0]], 3);
    EXPECT_EQ(heap.entry[pos[1]], 0);
    // NaN keys collect nothing: the top alone.
    for (int f = 0; f < 5; ++f) faces[f].offset = std::nan("");
    EXPECT_EQ(sm_epa_candidates(faces, &heap, nullptr, pos), 1);
    EXPECT_EQ(pos[0], 1);
    // An empty heap yields position 1 alone, with or without a direction.
    heap.next = 1;
    for (const double* d : {static_cast<const double*>(nullptr), up}) {
        pos[0] = -7;
        EXPECT_EQ(sm_epa_candidates(faces, &heap, d, pos), 1);
        EXPECT_EQ(pos[0], 1);
    }
}

TEST(EpaPieces, CandidateBandLeavesDegenerateFacesOut) {
    // Keys -1, -1 - 2e-9 and -1.5 inside the heap, faces without a plane (key -1e100) at every
    // leaf. The band reaches down to the lowest key of a face with a plane, -1.5: its threshold
    // is -1 - 5e-9. Counting the degenerate keys would take every face with a plane (the -1.5
    // one too); looking at the leaves alone would find no plane and leave the top face alone.
    SmEpaFace faces[SM_EPA_MAX_FACES] = {};
    SmEpaHeap heap;
    heap.next = 1;
    const double offsets[3] = {-1, -1 - 2e-9, -1.5};
    for (int f = 0; f < 7; ++f) {
        faces[f].normal[2] = 1;
        if (f < 3) {
            faces[f].offset = offsets[f];
        } else {
            faces[f].offset = -1e100;
            faces[f].degenerate = 1;
        }
        ASSERT_EQ(sm_epa_heap_push(faces, f, &heap), 0);
    }
    for (int p = 4; p <= 7; ++p) ASSERT_EQ(faces[heap.entry[p]].degenerate, 1) << p;
    int32_t pos[SM_EPA_MAX_HEAP];
    ASSERT_EQ(sm_epa_candidates(faces, &heap, nullptr, pos), 2);
    EXPECT_EQ(heap.entry[pos[0]], 0);
    EXPECT_EQ(heap.entry[pos[1]], 1);
    // A heap of a face with a plane and degenerate ones: that face alone.
    heap.next = 1;
    for (int f : {0, 3, 4}) sm_epa_heap_push(faces, f, &heap);
    ASSERT_EQ(sm_epa_candidates(faces, &heap, nullptr, pos), 1);
    EXPECT_EQ(heap.entry[pos[0]], 0);
}

TEST(EpaPieces, HorizonAroundVisibleFaces) {
    Tetrahedron t;
    int32_t edges[2 * SM_EPA_MAX_FACES], ne, removed[SM_EPA_MAX_FACES], nr;
    const int32_t pos0 = t.heap_position(0);
    // Beyond face 0 only (opposite vertex 0): its three edges, seen from the other faces.
    const double beyond[3] = {-1, -1, -1};
    sm_epa_horizon(t.faces, &t.heap, beyond, pos0, -1e-8, edges, &ne, removed, &nr);
    ASSERT_EQ(nr, 1);
    EXPECT_EQ(removed[0], pos0);
    ASSERT_EQ(ne, 3);
    for (int e = 0; e < ne; ++e) {
        const SmEpaFace& h = t.faces[edges[2 * e]];
        EXPECT_EQ(h.neighbour[edges[2 * e + 1]], 0);
        // Cyclic: each edge ends where the next one starts (new faces (w, a, b)).
        const SmEpaFace& g = t.faces[edges[2 * ((e + 1) % ne)]];
        const int32_t b = h.vertex[(edges[2 * e + 1] + 1) % 3];
        const int32_t a_next = g.vertex[(edges[2 * ((e + 1) % ne) + 1] + 2) % 3];
        EXPECT_EQ(b, a_next);
    }
    // Far beyond vertex 0: the three faces around it are visible, face 0 is not.
    const double far[3] = {10, 10, 10};
    const int32_t pos1 = t.heap_position(1);
    sm_epa_horizon(t.faces, &t.heap, far, pos1, -1e-8, edges, &ne, removed, &nr);
    EXPECT_EQ(nr, 3);
    ASSERT_EQ(ne, 3);
    for (int e = 0; e < ne; ++e) EXPECT_EQ(edges[2 * e], 0);
}

TEST(EpaPieces, CompactRenumbersLiveFaces) {
    Tetrahedron t;
    // Drop face 1 from the heap (as after a removal) and compact.
    t.drop(1);
    t.faces[0].neighbour[0] = 2;  // keep live faces pointing at live faces
    int32_t count = 4;
    sm_epa_compact(t.faces, &t.heap, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t.faces[1].vertex[0], 0);  // old face 2 (0, 3, 1) is now face 1
    EXPECT_EQ(t.faces[1].vertex[1], 3);
    EXPECT_EQ(t.faces[0].neighbour[0], 1);  // (2, 3, 2) renumbered
    EXPECT_EQ(t.faces[0].neighbour[1], 2);
    EXPECT_EQ(t.faces[0].neighbour[2], 1);
    for (int p = 1; p < t.heap.next; ++p) EXPECT_LT(t.heap.entry[p], 3);
}

// A face whose neighbour was removed keeps -1 there; the next compaction must not look that index
// up, which would read the entry before its renumbering table. Boxes 1e12 long meeting a unit box
// leave such faces live.
TEST(EpaPieces, CompactKeepsADroppedNeighbourDropped) {
    Tetrahedron t;
    t.drop(1);
    int32_t count = 4;
    sm_epa_compact(t.faces, &t.heap, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(t.faces[0].neighbour[0], -1);  // old face 1, dropped

    // Again with every face live: the -1 stays, the others keep their numbers.
    sm_epa_compact(t.faces, &t.heap, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(t.faces[0].neighbour[0], -1);
    EXPECT_EQ(t.faces[0].neighbour[1], 2);
    EXPECT_EQ(t.faces[0].neighbour[2], 1);
}

TEST(EpaPieces, BarycentricWeightsAndViolation) {
    SmSimplexVertex v[3] = {vertex_at(1, 0, 0), vertex_at(0, 1, 0), vertex_at(0, 0, 1)};
    SmEpaFace face{};
    face.vertex[0] = 0, face.vertex[1] = 1, face.vertex[2] = 2;
    double lambda[3];
    const double centre[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    sm_epa_barycentric(&face, v, centre, lambda);
    for (double l : lambda) EXPECT_NEAR(l, 1.0 / 3, 1e-15);
    const double outside[3] = {1.5, -0.5, 0};
    sm_epa_barycentric(&face, v, outside, lambda);
    EXPECT_NEAR(lambda[0], 1.5, 1e-14);
    EXPECT_NEAR(lambda[1], -0.5, 1e-14);
    EXPECT_NEAR(lambda[2], 0.0, 1e-14);

    // Shape 1 points: p1 of each vertex. Distinct points: max(-min, max - 1).
    for (int k = 0; k < 3; ++k) v[k].p1[0] = k;
    const int32_t idx[3] = {0, 1, 2};
    struct Case {
        double p1x[3];
        double lambda[3];
        double expected;
    } cases[] = {
        {{0, 1, 2}, {-0.1, 0.5, 0.6}, 0.1},
        {{0, 1, 2}, {0.2, 1.5, -0.7}, 0.7},
        {{0, 1, 2}, {0.2, 0.3, 0.5}, 0.0},
        {{5, 5, 5}, {-3, 2, 2}, 0.0},        // one point: nothing to violate
        {{5, 5, 2}, {0.5, 0.7, -0.2}, 0.2},  // two merge; the third's weight -0.2
        {{5, 2, 5}, {0.5, 1.3, -0.8}, 0.3},  // the third's weight 1.3
        {{2, 5, 5}, {0.4, 0.1, 0.5}, 0.0},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 3; ++k) v[k].p1[0] = c.p1x[k];
        EXPECT_NEAR(sm_epa_barycentric_violation(0, idx, v, c.lambda), c.expected, 1e-15);
    }
}

TEST(EpaDumps, VerticesAndFaces) {
    Tetrahedron t;
    t.v[1].p1[0] = -0.25;
    testing::internal::CaptureStdout();
    sm_epa_dump_vertices(t.v, 2);
    const std::string vertices = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vertices,
              "Vertices (2):\n"
              "[ 0]  [ +0.000000  +0.000000  +0.000000 ][ +1.000000  +1.000000  +1.000000 ][ "
              "+1.000000  +1.000000  +1.000000 ]\n"
              "[ 1]  [ -0.250000  +0.000000  +0.000000 ][ +1.000000  -1.000000  -1.000000 ][ "
              "+1.000000  -1.000000  -1.000000 ]\n");
    t.faces[t.heap.entry[2]].degenerate = 1;
    testing::internal::CaptureStdout();
    sm_epa_dump_faces(t.faces, &t.heap);
    const std::string faces = testing::internal::GetCapturedStdout();
    const SmEpaFace& top = t.faces[t.heap.entry[1]];
    char line[200];
    std::snprintf(line, sizeof line,
                  "[ 1] (%2d)       [%2d  %2d  %2d]  [%2d  %2d  %2d]  [ %+9.6f  %+9.6f  %+9.6f    "
                  "%+10.6f ]\n",
                  t.heap.entry[1], top.vertex[0], top.vertex[1], top.vertex[2], top.neighbour[0],
                  top.neighbour[1], top.neighbour[2], top.normal[0], top.normal[1], top.normal[2],
                  top.offset);
    const std::string head = "Triangles (4):\nHeap  Array  Vertices      Neighbors     Plane\n";
    EXPECT_EQ(faces.substr(0, head.size()), head);
    EXPECT_EQ(faces.substr(head.size(), std::strlen(line)), line);
    char second[24];
    std::snprintf(second, sizeof second, "\n[ 2] (%2d) degen [", t.heap.entry[2]);
    EXPECT_NE(faces.find(second), std::string::npos);
    EXPECT_NE(faces.find("  -0.577350 ]\n"), std::string::npos);
}

TEST(EpaDumps, SimplexFeatureText) {
    SmSimplexVertex v[3] = {vertex_at(1, 0, 0), vertex_at(0, 1, 0), vertex_at(0, 0, 1)};
    for (int k = 0; k < 3; ++k)
        v[k].p1[0] = 0.5, v[k].p1[1] = -0.5, v[k].p1[2] = k < 2 ? 0.5 : -0.5;
    const int32_t idx[3] = {0, 1, 2};
    const double w[3] = {0.25, 0.25, 0.5};
    char buf[256];
    sm_simplex_feature_text(v, 0, 2, idx, w, buf, sizeof buf);
    EXPECT_STREQ(buf, "Vertex [+0.50, -0.50, +0.50]");
    sm_simplex_feature_text(v, 0, 3, idx, w, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Edge [+0.50, -0.50, +0.50] -> [+0.50, -0.50, -0.50], lambda = "
                 "+5.000000000000e-01");
    sm_simplex_feature_text(v, 2, 3, idx, w, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Face [+1.00, +0.00, +0.00] [+0.00, +1.00, +0.00] [+0.00, +0.00, +1.00], lambda "
                 "= [+0.25, +0.25, +0.50]");
    // A short buffer is cut, never overrun.
    char small[12];
    std::memset(small, 'x', sizeof small);
    sm_simplex_feature_text(v, 2, 3, idx, w, small, 8);
    EXPECT_STREQ(small, "Face [+");
    EXPECT_EQ(small[8], 'x');
}

TEST(SignedVolumes, SegmentAndTriangle) {
    SmSimplexVertex v[4] = {vertex_at(1, -1, 0), vertex_at(1, 3, 0), vertex_at(1, 1, 2),
                            vertex_at(3, 3, 3)};
    int32_t mask;
    double weight[4] = {};
    const int32_t seg[2] = {0, 1};
    sm_gjk_signed_volume_1d(v, seg, 1, &mask, weight);
    EXPECT_EQ(mask, 3);
    EXPECT_NEAR(weight[0], 0.75, 1e-15);
    EXPECT_NEAR(weight[1], 0.25, 1e-15);
    // The same segment along each axis and a diagonal: the origin's projection lies a quarter of
    // the way along, whichever component measures it.
    const double ends[][2][3] = {{{-1, 0, 1}, {3, 0, 1}},
                                 {{0, 1, -1}, {0, 1, 3}},
                                 {{1, -1, -1.125}, {2, 0, 2.875}},
                                 {{-1, -2, 1}, {3, 6, -3}}};
    for (const auto& e : ends) {
        SmSimplexVertex s[2] = {vertex_at(e[0][0], e[0][1], e[0][2]),
                                vertex_at(e[1][0], e[1][1], e[1][2])};
        sm_gjk_signed_volume_1d(s, seg, 1, &mask, weight);
        EXPECT_EQ(mask, 3) << e[1][0] << " " << e[1][1] << " " << e[1][2];
        EXPECT_NEAR(weight[0], 0.75, 1e-15);
        EXPECT_NEAR(weight[1], 0.25, 1e-15);
    }
    // The origin beyond an end: that end alone.
    v[0] = vertex_at(1, 1, 0);
    sm_gjk_signed_volume_1d(v, seg, -1, &mask, weight);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(weight[0], 1.0);
    // Coincident ends: one of them, weight 1.
    v[1] = v[0];
    sm_gjk_signed_volume_1d(v, seg, -1, &mask, weight);
    EXPECT_TRUE(mask == 1 || mask == 2);

    // Triangle whose plane's origin projection lies inside: barycentric weights.
    SmSimplexVertex t[3] = {vertex_at(1, -1, -1), vertex_at(1, 2, -1), vertex_at(1, -1, 2)};
    const int32_t tri[3] = {0, 1, 2};
    sm_gjk_signed_volume_2d(t, tri, 2, &mask, weight);
    EXPECT_EQ(mask, 7);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(weight[k], 1.0 / 3, 1e-15);
    // Projection outside across edge 1-2: the segment 1-2 (its nearest point) wins.
    SmSimplexVertex u[3] = {vertex_at(1, 3, 3), vertex_at(1, 1, -1), vertex_at(1, -1, 1)};
    sm_gjk_signed_volume_2d(u, tri, -1, &mask, weight);
    EXPECT_EQ(mask, 6);
    EXPECT_NEAR(weight[1], 0.5, 1e-15);
    EXPECT_NEAR(weight[2], 0.5, 1e-15);
}

TEST(SignedVolumes, DegenerateSimplicesDropAVertex) {
    int32_t mask;
    double weight[4] = {};
    // A segment far shorter than its distance from the origin's projection: the end with the
    // larger numerator goes.
    SmSimplexVertex seg[2] = {vertex_at(1, 1, 0), vertex_at(1, 1 + 1e-12, 0)};
    const int32_t two[2] = {0, 1};
    sm_gjk_signed_volume_1d(seg, two, -1, &mask, weight);
    EXPECT_EQ(mask, 2);
    EXPECT_EQ(weight[1], 1.0);
    // A sliver triangle and a flat tetrahedron: a valid sub-simplex with weights summing to 1.
    SmSimplexVertex v[4] = {vertex_at(1, 0, 0), vertex_at(1, 1, 0), vertex_at(1, 2, 1e-13),
                            vertex_at(1, 3, 2e-13)};
    const int32_t three[3] = {0, 1, 2}, four[4] = {0, 1, 2, 3};
    for (int n = 3; n <= 4; ++n) {
        for (double& w : weight) w = 0.0;
        if (n == 3)
            sm_gjk_signed_volume_2d(v, three, -1, &mask, weight);
        else
            sm_gjk_signed_volume_3d(v, four, -1, &mask, weight);
        EXPECT_GT(mask, 0);
        EXPECT_LT(mask, n == 3 ? 7 : 15) << "a degenerate simplex keeps fewer vertices";
        double sum = 0;
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k)) sum += weight[k];
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(GjkPieces, TriangleThicknessDecidesNearContact) {
    // Two unit cubes at the origin: the obstacle is the cube [-1, 1]^3.
    const double cube[3] = {1, 1, 1}, flat[3] = {2, 2, 0};
    const double w0[3] = {0, 0, 0.5}, w1[3] = {1, 0, 0.5}, w2[3] = {0, 1, 0.5};
    EXPECT_NEAR(sm_gjk_triangle_thickness(cube, sm_box_support, cube, sm_box_support, kIdentity,
                                          kIdentity, w0, w1, w2),
                0.5, 1e-15);
    // A triangle a hair above the plane of the origin: contact if the obstacle is thick there.
    const double delta = 5e-12;
    SmGjkSimplex s{};
    s.vertex[0] = vertex_at(1, 0, delta);
    s.vertex[1] = vertex_at(-1, 1, delta);
    s.vertex[2] = vertex_at(-1, -1, delta);
    s.mask = 7;
    s.v[2] = delta;
    EXPECT_EQ(sm_gjk_contact_test(cube, sm_box_support, cube, sm_box_support, kIdentity, kIdentity,
                                  &s, 1e-12),
              1);
    EXPECT_EQ(sm_gjk_contact_test(flat, sm_box_support, flat, sm_box_support, kIdentity, kIdentity,
                                  &s, 1e-12),
              0);
    s.mask = 15;
    EXPECT_EQ(sm_gjk_contact_test(flat, sm_box_support, flat, sm_box_support, kIdentity, kIdentity,
                                  &s, 1e-12),
              1);
}

TEST(GjkPieces, NormalOrientation) {
    const double cube[3] = {1, 1, 1};
    const double witness[3] = {0.5, 0.1, -0.2};  // on the +x face
    const double zero[3] = {0, 0, 0}, back[3] = {-3, 0, 0}, pose[7] = {1, 0, 0, 0, 7, 8, 9};
    double n[3];
    // Either sign of the direction gives the normal that leaves the box at its witness.
    sm_direction_normal_orient(cube, sm_box_support, pose, witness, back, zero, n);
    EXPECT_EQ(n[0], 1.0);
    // A zero direction falls back to the given one, then to +z.
    sm_direction_normal_orient(cube, sm_box_support, pose, witness, zero, back, n);
    EXPECT_EQ(n[0], 1.0);
    const double top[3] = {0.1, 0.2, 0.5};
    sm_direction_normal_orient(cube, sm_box_support, pose, top, zero, zero, n);
    EXPECT_EQ(n[2], 1.0);
    const double bottom[3] = {0.1, 0.2, -0.5};
    sm_direction_normal_orient(cube, sm_box_support, pose, bottom, zero, zero, n);
    EXPECT_EQ(n[2], -1.0);
    const double face[3] = {0, 0, -4};
    sm_face_normal_orient(cube, sm_box_support, top, face, n);
    EXPECT_EQ(n[2], 1.0);
}

TEST(EpaQuery, SingleVertexHandOverAtTouchingCorners) {
    // Cubes touching corner to corner: the obstacle's corner is the origin.
    const double e[3] = {1, 1, 1};
    const double p2[7] = {1, 0, 0, 0, 1, 1, 1};
    auto work = std::make_unique<SmEpaWorkspace>();
    SmSimplexVertex* store = work->vertices;
    const double d[3] = {-1, -1, -1};
    sm_cso_support(e, sm_box_support, e, sm_box_support, kIdentity, p2, d, &store[2]);
    for (double x : store[2].w) ASSERT_EQ(x, 0.0);
    int32_t face[3];
    double sep, w1[3], w2[3];
    sm_epa(e, sm_box_support, e, sm_box_support, kIdentity, p2, 0, work.get(), 4, face, &sep, w1,
           w2);
    EXPECT_NEAR(sep, 0.0, 1e-15);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(w1[i], 0.5, 1e-12);
        EXPECT_NEAR(w2[i], -0.5, 1e-12);
    }
    double sep_only;
    sm_epa(e, sm_box_support, e, sm_box_support, kIdentity, p2, 1, work.get(), 1, face, &sep_only,
           nullptr, nullptr);
    EXPECT_NEAR(sep_only, 0.0, 1e-15);
    // The whole query agrees.
    double q1[3], q2[3], n1[3], n2[3];
    EXPECT_NEAR(sm_box_pair_proximity(e, e, kIdentity, p2, q1, q2, n1, n2), 0.0, 1e-15);
}

TEST(EpaQuery, SmoothShapesEndWithinTheLimits) {
    // Spheres: distance and depth in closed form. Round shapes never finish the expansion, so
    // the limits end it; the answer is as good as the polytope reached.
    const double r1 = 1.0, r2 = 0.5;
    for (double gap : {1.0, 1e-3, -1e-3, -0.3, -1.2}) {
        const double c = r1 + r2 + gap;
        const double p2[7] = {1, 0, 0, 0, c * 0.6, c * 0.8, 0};
        double w1[3], w2[3], n1[3], n2[3];
        const double sep = sm_convex_pair_query(&r1, sm_sphere_support, &r2, sm_sphere_support,
                                                kIdentity, p2, 1.0, 1e-12, 0, w1, w2, n1, n2);
        EXPECT_NEAR(sep, gap, gap > 0 ? 1e-9 : 1e-4) << gap;
        // Deep inside, the depth barely changes with the direction: only its value is checked.
        if (gap < -1) continue;
        EXPECT_NEAR(n1[0], 0.6, gap > 0 ? 1e-9 : 1e-3) << gap;
        EXPECT_NEAR(n1[1], 0.8, gap > 0 ? 1e-9 : 1e-3) << gap;
        EXPECT_NEAR(n2[0], -n1[0], 1e-15);
    }
    // A cylinder standing on a box, and a point inside an ellipsoid.
    const double cyl[2] = {0.5, 2}, box[3] = {4, 4, 1};
    const double up[7] = {1, 0, 0, 0, 0.3, -0.2, 1.5 - 0.01};
    EXPECT_NEAR(sm_convex_pair_query(box, sm_box_support, cyl, sm_cylinder_support, kIdentity, up,
                                     2.0, 1e-12, 1, nullptr, nullptr, nullptr, nullptr),
                -0.01, 1e-9);
    const double radii[3] = {3, 2, 1};
    const double inside[7] = {1, 0, 0, 0, 2.9, 0, 0};
    EXPECT_NEAR(
        sm_convex_pair_query(radii, sm_ellipsoid_support, nullptr, sm_point_support, kIdentity,
                             inside, 3.0, 1e-12, 1, nullptr, nullptr, nullptr, nullptr),
        -0.1, 1e-3);
}

// The polytope an expansion leaves in its workspace: the live faces fill slots 0 .. count-1 and
// each sits in the heap once, the heap is ordered, and every edge is shared by two faces that
// name each other across it, running opposite ways.
::testing::AssertionResult closed_polytope(const SmEpaWorkspace& w) {
    const int32_t count = w.heap.next - 1;
    std::vector<int> in_heap(static_cast<size_t>(count), 0);
    for (int32_t p = 1; p <= count; ++p) {
        const int32_t f = w.heap.entry[p];
        if (f < 0 || f >= count) return ::testing::AssertionFailure() << "heap holds face " << f;
        if (in_heap[static_cast<size_t>(f)]++ > 0)
            return ::testing::AssertionFailure() << "face " << f << " twice in the heap";
    }
    for (int32_t p = 2; p <= count; ++p)
        if (w.faces[w.heap.entry[p]].offset > w.faces[w.heap.entry[p / 2]].offset)
            return ::testing::AssertionFailure() << "heap position " << p << " above its parent";
    for (int32_t f = 0; f < count; ++f)
        for (int k = 0; k < 3; ++k) {
            const SmEpaFace& face = w.faces[f];
            const int32_t g = face.neighbour[k];
            if (g < 0 || g >= count)
                return ::testing::AssertionFailure() << "face " << f << " borders " << g;
            const int32_t a = face.vertex[(k + 1) % 3], b = face.vertex[(k + 2) % 3];
            bool back = false;
            for (int j = 0; j < 3; ++j) {
                const SmEpaFace& other = w.faces[g];
                back = back || (other.neighbour[j] == f && other.vertex[(j + 1) % 3] == b &&
                                other.vertex[(j + 2) % 3] == a);
            }
            if (!back)
                return ::testing::AssertionFailure()
                       << "face " << f << " and " << g << " disagree on their edge";
        }
    return ::testing::AssertionSuccess();
}

// Each accepted pass takes the faces the new vertex sees out of the heap, refilling each freed
// position with the last entry. Taken in another order than the highest position first, the
// last entry may be a face still to go: it stays in the heap while a live face drops out, and
// the polytope tears (in the reverse of the order the faces are listed in, about a tenth of the
// pairs here; in that order, nearly a third).
TEST(EpaQuery, ExpansionKeepsItsHeapAndPolytopeWhole) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> ext(0.2, 2.0), unit(-1.0, 1.0);
    auto work = std::make_unique<SmEpaWorkspace>();
    int expanded = 0;
    for (int t = 0; t < 1000; ++t) {
        double e1[3], e2[3], p1[7], p2[7];
        for (int i = 0; i < 3; ++i) e1[i] = ext(rng), e2[i] = ext(rng);
        box_oracle::random_rotation(rng, p1);
        box_oracle::random_rotation(rng, p2);
        for (int i = 0; i < 3; ++i) p1[4 + i] = unit(rng), p2[4 + i] = p1[4 + i] + 0.3 * unit(rng);
        double w1[3], w2[3], n1[3], n2[3];
        work->heap.next = 0;
        if (sm_box_pair_proximity(e1, e2, p1, p2, w1, w2, n1, n2, work.get()) >= 0.0) continue;
        ASSERT_GT(work->heap.next, 4) << t;  // the expansion ran in this workspace
        ++expanded;
        EXPECT_TRUE(closed_polytope(*work)) << "pair " << t;
    }
    EXPECT_GT(expanded, 900);
}

TEST(EpaQuery, RoundedHorizonDoesNotFoldThePolytope) {
    // A tilted cylinder deep in a box turned a quarter about z. Near the end, rounding cuts a
    // horizon wrongly and the new faces come nearer the origin than the nearest face; linked in,
    // they would fold the polytope until the origin lay outside. The depth, 0.7734484, is the least
    // support of the obstacle over directions, found by sampling the sphere densely and refining;
    // the polytope's answer lies a little inside it.
    const double cylinder[2] = {1.25, 1.5}, box[3] = {0.5, 1, 1.5};
    // Half angles: 15 degrees about x, then -75 degrees about y.
    const double a = M_PI / 24, b = -5 * M_PI / 24;
    const double tilted[7] = {std::cos(b) * std::cos(a),
                              std::cos(b) * std::sin(a),
                              std::sin(b) * std::cos(a),
                              -std::sin(b) * std::sin(a),
                              -0.2,
                              0.8,
                              0.8};
    const double turned[7] = {std::cos(-M_PI / 4), 0, 0, std::sin(-M_PI / 4), 0, 0, 0};
    const double sep =
        sm_convex_pair_query(cylinder, sm_cylinder_support, box, sm_box_support, tilted, turned,
                             1.0, 1e-12, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(sep, -0.7734484, 1e-6);
    const double swapped =
        sm_convex_pair_query(box, sm_box_support, cylinder, sm_cylinder_support, turned, tilted,
                             1.0, 1e-12, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(swapped, -0.7734484, 1e-6);
}
}  // namespace
