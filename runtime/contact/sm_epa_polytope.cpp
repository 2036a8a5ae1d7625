// The expanding polytope's faces and heap: planes, candidates, horizon and compaction.
#include "runtime/contact/sm_epa.h"

#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_geometry.h"

#include <cmath>

int32_t sm_epa_face_plane(SmEpaFace* face, const SmSimplexVertex* vertices,
                          int32_t check_degenerate) {
    const double* w0 = vertices[face->vertex[0]].w;
    const double* w1 = vertices[face->vertex[1]].w;
    const double* w2 = vertices[face->vertex[2]].w;
    double c[3], a0[3], a1[3], a2[3], n[3];
    sm_triangle_centroid(w0, w1, w2, c);
    sm_vec3_sub(w0, c, a0);
    sm_vec3_sub(w1, c, a1);
    sm_vec3_sub(w2, c, a2);
    // The centroid and centred vertices are the normal's own: computed once for both.
    sm_triangle_normal_centred(a0, a1, a2, n);
    if (check_degenerate) {
        const double big = sm_fmax(sm_dot3(a0, a0), sm_fmax(sm_dot3(a1, a1), sm_dot3(a2, a2)));
        if (sm_dot3(n, n) < 1e-24 * big) {
            face->normal[0] = face->normal[1] = face->normal[2] = 0.0;
            face->offset = 0.0;
            face->degenerate = 1;
            return 0;
        }
    }
    sm_vec3_normalize(n, face->normal);
    face->offset = -sm_dot3(c, face->normal);
    face->degenerate = 0;
    return 1;
}

int32_t sm_epa_heap_push(const SmEpaFace* faces, int32_t face, SmEpaHeap* heap) {
    if (heap->next > SM_EPA_MAX_HEAP) return 1;
    int32_t p = heap->next++;
    const double key = faces[face].offset;
    while (p > 1 && key > faces[heap->entry[p / 2]].offset) {
        heap->entry[p] = heap->entry[p / 2];
        p /= 2;
    }
    heap->entry[p] = face;
    return 0;
}

int32_t sm_epa_candidates(const SmEpaFace* faces, const SmEpaHeap* heap, const double* direction,
                          int32_t* positions) {
    const int32_t count = heap->next - 1;
    // An empty heap still names position 1: the callers read the first candidate regardless.
    if (count <= 0) {
        positions[0] = 1;
        return 1;
    }
    auto key = [&](int32_t p) { return faces[heap->entry[p]].offset; };
    const double top = key(1);
    // The lowest key of a face with a plane; without degenerate faces, the smallest leaf key (a
    // max-heap's smallest key sits on a leaf). A degenerate face's stand-in key (-1e100) is no
    // depth: counted, it would widen the band below to take in every face, and the final choice
    // could take one far below the nearest. Such faces sink to the leaves, so the lowest real
    // key may sit above them: every entry is looked at.
    double low = top;
    for (int32_t p = 2; p <= count; ++p)
        if (!faces[heap->entry[p]].degenerate) low = sm_fmin(low, key(p));
    const double threshold = top - 1e-8 * (top - low);

    // Preorder walk of the heap tree.
    int32_t n = 0;
    int32_t stack[SM_EPA_MAX_HEAP + 1];
    int32_t depth = 0;
    stack[depth++] = 1;
    while (depth > 0) {
        const int32_t p = stack[--depth];
        if (key(p) >= threshold) positions[n++] = p;
        if (2 * p + 1 <= count) stack[depth++] = 2 * p + 1;
        if (2 * p <= count) stack[depth++] = 2 * p;
    }

    if (direction != nullptr && n > 0) {
        double best = sm_dot3(faces[heap->entry[positions[0]]].normal, direction);
        for (int32_t i = 1; i < n; ++i)
            best = sm_fmax(best, sm_dot3(faces[heap->entry[positions[i]]].normal, direction));
        int32_t kept = 0;
        for (int32_t i = 0; i < n; ++i)
            if (sm_dot3(faces[heap->entry[positions[i]]].normal, direction) >= best - 1e-12)
                positions[kept++] = positions[i];
        n = kept;
    }
    if (n == 0) {
        positions[0] = 1;
        return 1;
    }
    // Largest key first, by exchanges.
    for (int32_t p = 0; p < n; ++p)
        for (int32_t q = p + 1; q < n; ++q)
            if (key(positions[q]) > key(positions[p])) {
                const int32_t t = positions[p];
                positions[p] = positions[q];
                positions[q] = t;
            }
    return n;
}

namespace {
struct HorizonWalk {
    const SmEpaFace* faces;
    const double* w;
    double threshold;
    int32_t position_of[SM_EPA_MAX_FACES];
    uint8_t visible[SM_EPA_MAX_FACES];
    int32_t* edges;
    int32_t edge_count;
    int32_t* removed;
    int32_t removed_count;
};

int32_t slot_towards(const SmEpaFace& face, int32_t other) {
    for (int32_t k = 0; k < 3; ++k)
        if (face.neighbour[k] == other) return k;
    return 0;
}

// Crosses edge e of visible face g: enters a visible neighbour, records an invisible one.
void cross(HorizonWalk* walk, int32_t g, int32_t e) {
    const int32_t h = walk->faces[g].neighbour[e];
    if (h < 0 || h >= SM_EPA_MAX_FACES || walk->visible[h]) return;
    const SmEpaFace& face = walk->faces[h];
    const int32_t back = slot_towards(face, g);
    if (sm_dot3(face.normal, walk->w) + face.offset > walk->threshold) {
        walk->visible[h] = 1;
        walk->removed[walk->removed_count++] = walk->position_of[h];
        cross(walk, h, (back + 1) % 3);
        cross(walk, h, (back + 2) % 3);
        return;
    }
    walk->edges[2 * walk->edge_count] = h;
    walk->edges[2 * walk->edge_count + 1] = back;
    ++walk->edge_count;
}
}  // namespace

void sm_epa_horizon(const SmEpaFace* faces, const SmEpaHeap* heap, const double* w,
                    int32_t position, double threshold, int32_t* edges, int32_t* edge_count,
                    int32_t* removed, int32_t* removed_count) {
    HorizonWalk walk;
    walk.faces = faces;
    walk.w = w;
    walk.threshold = threshold;
    walk.edges = edges;
    walk.edge_count = 0;
    walk.removed = removed;
    walk.removed_count = 0;
    for (int32_t f = 0; f < SM_EPA_MAX_FACES; ++f) walk.position_of[f] = 0, walk.visible[f] = 0;
    for (int32_t p = 1; p < heap->next; ++p) walk.position_of[heap->entry[p]] = p;
    const int32_t start = heap->entry[position];
    walk.visible[start] = 1;
    removed[walk.removed_count++] = position;
    for (int32_t e = 0; e < 3; ++e) cross(&walk, start, e);
    *edge_count = walk.edge_count;
    *removed_count = walk.removed_count;
}

void sm_epa_compact(SmEpaFace* faces, SmEpaHeap* heap, int32_t* face_count) {
    int32_t renumber[SM_EPA_MAX_FACES];
    uint8_t live[SM_EPA_MAX_FACES];
    for (int32_t f = 0; f < *face_count; ++f) live[f] = 0;
    for (int32_t p = 1; p < heap->next; ++p) live[heap->entry[p]] = 1;
    int32_t n = 0;
    for (int32_t f = 0; f < *face_count; ++f) {
        renumber[f] = live[f] ? n : -1;
        if (live[f]) faces[n++] = faces[f];
    }
    // A neighbour already dropped by an earlier compaction is -1 and stays so: renumber holds
    // only this call's faces.
    for (int32_t f = 0; f < n; ++f)
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t g = faces[f].neighbour[k];
            faces[f].neighbour[k] = g >= 0 && g < *face_count ? renumber[g] : -1;
        }
    for (int32_t p = 1; p < heap->next; ++p) heap->entry[p] = renumber[heap->entry[p]];
    *face_count = n;
}
