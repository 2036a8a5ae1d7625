// Polytope expansion: completes the simplex to a tetrahedron, pushes the nearest faces out to
// the obstacle's boundary and picks the face whose origin projection the shapes can realise.
#include "runtime/contact/sm_epa.h"

#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_geometry.h"

#include <cmath>
#include <utility>

namespace {
// The expansion's state; its vertex store, faces and heap are the caller's workspace.
struct Polytope {
    explicit Polytope(SmEpaWorkspace* work)
        : vertices(work->vertices), faces(work->faces), heap(work->heap) {}
    const void* shape1 = nullptr;
    SmSupportFn support1 = nullptr;
    const void* shape2 = nullptr;
    SmSupportFn support2 = nullptr;
    const double* pose1 = nullptr;
    const double* pose2 = nullptr;
    SmSimplexVertex* vertices;
    int32_t vertex_count = 0;
    SmEpaFace* faces;
    int32_t face_count = 0;
    SmEpaHeap& heap;
    double boundary[3] = {0.0, 0.0, 0.0};  // normal of the face found on the boundary
    bool on_boundary = false;

    void support(const double* d, SmSimplexVertex* out) const {
        sm_cso_support(shape1, support1, shape2, support2, pose1, pose2, d, out);
    }
};

double squared(const double* a) { return sm_dot3(a, a); }

// Completes the simplex in slots 0..n-1 to a tetrahedron in slots 0..3.
void complete_tetrahedron(Polytope* poly, int32_t n) {
    SmSimplexVertex* v = poly->vertices;
    if (n == 1) {
        static const double kAxes[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                           {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
        double best = 0.0;
        for (int i = 0; i < 6; ++i) {
            SmSimplexVertex t;
            double d[3];
            poly->support(kAxes[i], &t);
            sm_vec3_sub(t.w, v[0].w, d);
            const double s = squared(d);
            if (i == 0 || s > best) best = s, v[1] = t;
        }
        n = 2;
    }
    if (n == 2) {
        double u[3], d[3];
        sm_vec3_sub(v[1].w, v[0].w, d);
        sm_vec3_normalize(d, u);
        int k = 2;
        if (std::fabs(u[0]) <= std::fabs(u[1]) && std::fabs(u[0]) <= std::fabs(u[2]))
            k = 0;
        else if (std::fabs(u[1]) <= std::fabs(u[2]))
            k = 1;
        double dirs[4][3];
        for (int i = 0; i < 3; ++i) dirs[0][i] = (i == k ? 1.0 : 0.0) - u[k] * u[i];
        sm_cross3(u, dirs[0], dirs[2]);
        sm_vec3_negate(dirs[0], dirs[1]);
        sm_vec3_negate(dirs[2], dirs[3]);
        double best = 0.0;
        for (int i = 0; i < 4; ++i) {
            SmSimplexVertex t;
            double c[3];
            poly->support(dirs[i], &t);
            sm_cross3(u, t.w, c);
            const double s = squared(c);
            if (i == 0 || s > best) best = s, v[2] = t;
        }
        n = 3;
    }
    if (n == 3) {
        double m[3], c[3], minus[3];
        sm_triangle_normal(v[0].w, v[1].w, v[2].w, m);
        for (int i = 0; i < 3; ++i) c[i] = (v[0].w[i] + v[1].w[i] + v[2].w[i]) / 3.0;
        sm_vec3_negate(m, minus);
        SmSimplexVertex up, down;
        double d[3];
        poly->support(m, &up);
        poly->support(minus, &down);
        sm_vec3_sub(up.w, c, d);
        const double a = std::fabs(sm_dot3(d, m));
        sm_vec3_sub(down.w, c, d);
        const double b = std::fabs(sm_dot3(d, m));
        v[3] = b > a ? down : up;
    }
}

void start_polytope(Polytope* poly, int32_t mask) {
    int32_t n = 0;
    // Used slots to the front; a full simplex (the usual contact) stays where it is.
    for (int s = 0; s < 4; ++s) {
        if ((mask & (1 << s)) == 0) continue;
        if (n != s) poly->vertices[n] = poly->vertices[s];
        ++n;
    }
    if (n < 4) complete_tetrahedron(poly, n);
    poly->vertex_count = 4;
    static const int32_t kTriples[4][3] = {{3, 2, 1}, {2, 3, 0}, {1, 0, 3}, {0, 1, 2}};
    int32_t decide = 0;
    for (int32_t f = 0; f < 4; ++f) {
        SmEpaFace& face = poly->faces[f];
        for (int k = 0; k < 3; ++k) face.vertex[k] = face.neighbour[k] = kTriples[f][k];
        sm_epa_face_plane(&face, poly->vertices, 0);
        if (std::fabs(face.offset) > std::fabs(poly->faces[decide].offset)) decide = f;
    }
    if (poly->faces[decide].offset > 0.0) {
        // Inward normals: turn every face over.
        for (int32_t f = 0; f < 4; ++f) {
            SmEpaFace& face = poly->faces[f];
            for (int i = 0; i < 3; ++i) face.normal[i] = -face.normal[i];
            face.offset = -face.offset;
            std::swap(face.vertex[1], face.vertex[2]);
            std::swap(face.neighbour[1], face.neighbour[2]);
        }
    }
    poly->face_count = 4;
    poly->heap.next = 1;
    for (int32_t f = 0; f < 4; ++f) sm_epa_heap_push(poly->faces, f, &poly->heap);
}

// Restores the heap order from the last parent up to the top.
void heapify(const SmEpaFace* faces, SmEpaHeap* heap) {
    const int32_t count = heap->next - 1;
    auto key = [&](int32_t p) { return faces[heap->entry[p]].offset; };
    for (int32_t start = count / 2; start >= 1; --start) {
        int32_t p = start;
        while (2 * p <= count) {
            int32_t c = 2 * p;
            if (c + 1 <= count && key(c + 1) >= key(c)) c = c + 1;
            if (key(p) >= key(c)) break;
            const int32_t t = heap->entry[p];
            heap->entry[p] = heap->entry[c];
            heap->entry[c] = t;
            p = c;
        }
    }
}

enum class Step { kStop, kSetAside, kAccepted, kNoGrowth };

// One attempt to push the face at heap position 'pos' out to the support point along its normal.
Step expand(Polytope* poly, int32_t pos, bool may_set_aside, double* largest_offset) {
    const int32_t f = poly->heap.entry[pos];
    const SmEpaFace candidate = poly->faces[f];
    if (candidate.degenerate) return Step::kNoGrowth;
    if (poly->vertex_count > SM_EPA_MAX_VERTICES - 1) return Step::kStop;
    const int32_t nv = poly->vertex_count;
    SmSimplexVertex* w = &poly->vertices[nv];
    poly->support(candidate.normal, w);
    const double reach = sm_dot3(candidate.normal, w->w) + candidate.offset;
    if (reach < 1e-12) {
        for (int i = 0; i < 3; ++i) poly->boundary[i] = candidate.normal[i];
        poly->on_boundary = true;
        return Step::kStop;
    }
    int32_t edges[2 * SM_EPA_MAX_FACES], edge_count, removed[SM_EPA_MAX_FACES], removed_count;
    sm_epa_horizon(poly->faces, &poly->heap, w->w, pos, -1e-8 * reach, edges, &edge_count, removed,
                   &removed_count);
    // Nothing would remain to close the polytope: keep it as it is.
    if (edge_count == 0) return Step::kStop;
    const int32_t first = poly->face_count;
    if (first + edge_count > SM_EPA_MAX_FACES) return Step::kStop;
    double largest = -1e100;
    for (int32_t e = 0; e < edge_count; ++e) {
        const SmEpaFace& h = poly->faces[edges[2 * e]];
        const int32_t k = edges[2 * e + 1];
        SmEpaFace& face = poly->faces[first + e];
        face.vertex[0] = nv;
        face.vertex[1] = h.vertex[(k + 2) % 3];
        face.vertex[2] = h.vertex[(k + 1) % 3];
        if (!sm_epa_face_plane(&face, poly->vertices, 1)) {
            for (int i = 0; i < 3; ++i) face.normal[i] = candidate.normal[i];
            face.offset = -1e100;
            face.degenerate = 1;
        }
        largest = sm_fmax(largest, face.offset);
    }
    *largest_offset = largest;
    if (may_set_aside && largest > 0.0) {
        // The origin would fall outside: leave the polytope as it is, keep the vertex slot used.
        ++poly->vertex_count;
        return Step::kSetAside;
    }
    // The grown polytope holds the old one, so no new face can lie nearer the origin than the
    // nearest face. One that does comes from a horizon that rounding cut wrongly (a reach in the
    // last digits): linked in, it folds the polytope and later passes can leave the origin
    // outside. Keep the polytope as it is; a later pass would meet the same horizon. The fallback
    // passes where the nearest face lies on the origin within rounding, as where the distance
    // iteration ended on a face through it: there every candidate's new faces may rise a hair
    // above the origin.
    const double nearest = poly->faces[poly->heap.entry[1]].offset;
    if (largest > nearest + 1e-8 * std::sqrt(squared(w->w))) return Step::kStop;

    for (int32_t e = 0; e < edge_count; ++e) {
        SmEpaFace& face = poly->faces[first + e];
        face.neighbour[0] = edges[2 * e];
        face.neighbour[1] = first + (e + 1) % edge_count;
        face.neighbour[2] = first + (e + edge_count - 1) % edge_count;
        poly->faces[edges[2 * e]].neighbour[edges[2 * e + 1]] = first + e;
    }
    poly->face_count = first + edge_count;
    ++poly->vertex_count;
    // Remove the visible faces, the highest position first, so that the entry moved into a
    // freed position is never itself one still to be removed.
    for (int32_t i = 0; i < removed_count; ++i)
        for (int32_t j = i + 1; j < removed_count; ++j)
            if (removed[j] > removed[i]) std::swap(removed[i], removed[j]);
    for (int32_t i = 0; i < removed_count; ++i) {
        poly->heap.entry[removed[i]] = poly->heap.entry[poly->heap.next - 1];
        --poly->heap.next;
    }
    heapify(poly->faces, &poly->heap);
    bool full = false;
    for (int32_t e = 0; e < edge_count && !full; ++e)
        full = sm_epa_heap_push(poly->faces, first + e, &poly->heap) != 0;
    sm_epa_compact(poly->faces, &poly->heap, &poly->face_count);
    if (full || poly->heap.next == 1) return Step::kStop;
    return Step::kAccepted;
}

// One expansion pass; false when the expansion is to stop.
bool pass(Polytope* poly) {
    int32_t candidates[SM_EPA_MAX_HEAP];
    const int32_t n = sm_epa_candidates(poly->faces, &poly->heap, nullptr, candidates);
    int32_t fallback = -1;
    double fallback_offset = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (poly->faces[poly->heap.entry[candidates[i]]].degenerate) continue;
        double largest = 0.0;
        const Step step = expand(poly, candidates[i], n > 1, &largest);
        if (step == Step::kStop) return false;
        if (step == Step::kAccepted) return true;
        if (step == Step::kSetAside && (fallback < 0 || largest < fallback_offset)) {
            fallback = candidates[i];
            fallback_offset = largest;
        }
    }
    if (fallback >= 0) {
        double largest = 0.0;
        return expand(poly, fallback, false, &largest) != Step::kStop;
    }
    return true;
}
}  // namespace

void sm_epa(const void* shape1, SmSupportFn support1, const void* shape2, SmSupportFn support2,
            const double* pose1, const double* pose2, int32_t distance_only, SmEpaWorkspace* work,
            int32_t simplex_mask, int32_t* face_out, double* separation_out, double* witness1_out,
            double* witness2_out) {
    const SmSimplexVertex* vertices = work->vertices;
    Polytope poly(work);
    poly.shape1 = shape1;
    poly.support1 = support1;
    poly.shape2 = shape2;
    poly.support2 = support2;
    poly.pose1 = pose1;
    poly.pose2 = pose2;
    start_polytope(&poly, simplex_mask);
    for (int32_t p = 0; p < SM_EPA_MAX_PASSES; ++p)
        if (!pass(&poly)) break;

    // Final choice among the nearest faces: the first whose origin projection both shapes can
    // realise with non-negative weights, else the least violating one.
    int32_t candidates[SM_EPA_MAX_HEAP];
    const int32_t n = sm_epa_candidates(poly.faces, &poly.heap,
                                        poly.on_boundary ? poly.boundary : nullptr, candidates);
    int32_t chosen = poly.heap.entry[candidates[0]];
    double chosen_weights[3] = {0.0, 0.0, 0.0};
    double best = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = poly.heap.entry[candidates[i]];
        const SmEpaFace& face = poly.faces[f];
        double p[3], lambda[3];
        for (int k = 0; k < 3; ++k) p[k] = -face.offset * face.normal[k];
        sm_epa_barycentric(&face, vertices, p, lambda);
        const double score =
            sm_fmax(sm_epa_barycentric_violation(0, face.vertex, vertices, lambda),
                    sm_epa_barycentric_violation(1, face.vertex, vertices, lambda));
        if (score < 1e-12 || i == 0 || score < best) {
            best = score;
            chosen = f;
            for (int k = 0; k < 3; ++k) chosen_weights[k] = lambda[k];
        }
        if (score < 1e-12) break;
    }
    const SmEpaFace& face = poly.faces[chosen];
    *separation_out = face.offset;
    for (int k = 0; k < 3; ++k) face_out[k] = face.vertex[k];
    if (distance_only) return;
    // The sums over the three vertices written out, in vertex order.
    const SmSimplexVertex& v0 = vertices[face.vertex[0]];
    const SmSimplexVertex& v1 = vertices[face.vertex[1]];
    const SmSimplexVertex& v2 = vertices[face.vertex[2]];
    const double l0 = chosen_weights[0], l1 = chosen_weights[1], l2 = chosen_weights[2];
    for (int i = 0; i < 3; ++i) {
        double a = 0.0, b = 0.0;
        a += l0 * v0.p1[i];
        b += l0 * v0.p2[i];
        a += l1 * v1.p1[i];
        b += l1 * v1.p2[i];
        a += l2 * v2.p1[i];
        b += l2 * v2.p2[i];
        witness1_out[i] = a;
        witness2_out[i] = b;
    }
}
