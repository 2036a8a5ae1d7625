// Penetration depth by polytope expansion inside the configuration-space obstacle, started from
// the final simplex of the distance iteration; and text dumps of the polytope for diagnosis.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/contact/sm_gjk.h"

enum : int32_t {
    SM_EPA_MAX_VERTICES = 1000,
    SM_EPA_MAX_FACES = 255,
    SM_EPA_MAX_HEAP = 255,
    SM_EPA_MAX_PASSES = 100
};

// A polytope face: n . x + offset = 0 on its plane (offset = minus the origin's distance for a
// polytope around the origin); vertices counter-clockwise from outside; neighbour k shares the
// edge opposite vertex k.
struct SmEpaFace {
    double normal[3];
    double offset;
    int32_t vertex[3];
    int32_t neighbour[3];
    uint8_t degenerate;
};

// Max-heap of face indices keyed by offset: positions 1..255 (0 unused), next = next free one.
struct SmEpaHeap {
    int32_t entry[SM_EPA_MAX_HEAP + 1];
    int32_t next;
};

// The expansion's working memory, about 90 KB: the vertex store (the simplex in its first four
// slots) and the polytope's faces and heap. The caller keeps it (an instance's workspace, or
// the calling thread's own) so that a query puts none of it on the stack.
struct SmEpaWorkspace {
    SmSimplexVertex vertices[SM_EPA_MAX_VERTICES];
    SmEpaFace faces[SM_EPA_MAX_FACES];
    SmEpaHeap heap;
};

// Sets the face's plane from its vertices' obstacle points; 0 (and flag 1) for a degenerate face
// when the check is on, else 1.
int32_t sm_epa_face_plane(SmEpaFace* face, const SmSimplexVertex* vertices,
                          int32_t check_degenerate);
// 0, or 1 when the heap is full.
int32_t sm_epa_heap_push(const SmEpaFace* faces, int32_t face, SmEpaHeap* heap);
// Heap positions of the faces nearly as near as the top, largest key first; with a direction,
// only those whose normal is (within 1e-12) most aligned with it. positions holds 255 entries.
int32_t sm_epa_candidates(const SmEpaFace* faces, const SmEpaHeap* heap, const double* direction,
                          int32_t* positions);
// Faces visible from w, walked from the face at heap position 'position': the horizon edges
// (face, neighbour slot pointing back) in cyclic order and the visible faces' heap positions.
// edges holds 2 * 255 entries, removed 255.
void sm_epa_horizon(const SmEpaFace* faces, const SmEpaHeap* heap, const double* w,
                    int32_t position, double threshold, int32_t* edges, int32_t* edge_count,
                    int32_t* removed, int32_t* removed_count);
// Least-squares barycentric weights of point in the face's triangle of obstacle points.
void sm_epa_barycentric(const SmEpaFace* face, const SmSimplexVertex* vertices, const double* point,
                        double* weights);
// How far the weights fall outside the triangle of one shape's local points (which: 0 or 1).
double sm_epa_barycentric_violation(int32_t which, const int32_t* face_vertices,
                                    const SmSimplexVertex* vertices, const double* weights);
// Renumbers the live faces (those in the heap) in order into consecutive slots, remapping heap
// entries and neighbours; face_count is updated.
void sm_epa_compact(SmEpaFace* faces, SmEpaHeap* heap, int32_t* face_count);

// Expands from the simplex in the slots of simplex_mask of the workspace's vertex store and
// writes the chosen face's vertex indices (into that store), the signed separation (zero or
// negative) and, unless distance_only, the witness points local to each shape.
void sm_epa(const void* shape1, SmSupportFn support1, const void* shape2, SmSupportFn support2,
            const double* pose1, const double* pose2, int32_t distance_only, SmEpaWorkspace* work,
            int32_t simplex_mask, int32_t* face_out, double* separation_out, double* witness1_out,
            double* witness2_out);

// Diagnostic text to standard output.
void sm_epa_dump_vertices(const SmSimplexVertex* vertices, int32_t count);
void sm_epa_dump_faces(const SmEpaFace* faces, const SmEpaHeap* heap);
// Describes a weighted vertex set on one point set (which: 0 shape 1, 1 shape 2, 2 obstacle)
// into buffer (size bytes, always zero-terminated).
void sm_simplex_feature_text(const SmSimplexVertex* vertices, int32_t which, int32_t count,
                             const int32_t* indices, const double* weights, char* buffer,
                             size_t size);
