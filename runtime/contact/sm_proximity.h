// Proximity of two convex shapes placed by poses (7 doubles: quaternion, translation): the signed
// separation (distance apart, minus the penetration depth when overlapping), a witness point on
// each shape and each shape's outward contact normal, all local to their shapes.
#pragma once
#include <cstdint>

#include "runtime/contact/sm_gjk.h"

struct SmEpaWorkspace;

// Every query below that meets overlapping shapes expands a polytope in a workspace of about
// 90 KB: the one given (an instance's), or with NULL the calling thread's own
// (sm_epa_thread_workspace), so that threads may query at once. None of it goes on the stack.

// Box pair: extents are full edge lengths; witness and normal outputs are 3-vectors.
double sm_box_pair_proximity(const double* extents1, const double* extents2, const double* pose1,
                             const double* pose2, double* witness1, double* witness2,
                             double* normal1, double* normal2, SmEpaWorkspace* work = nullptr);
double sm_box_pair_distance(const double* extents1, const double* extents2, const double* pose1,
                            const double* pose2, SmEpaWorkspace* work = nullptr);

// Any two shapes with support mappings. With distance_only the four outputs may be NULL.
double sm_convex_pair_query(const void* shape1, SmSupportFn support1, const void* shape2,
                            SmSupportFn support2, const double* pose1, const double* pose2,
                            double scale, double tolerance, int32_t distance_only, double* witness1,
                            double* witness2, double* normal1, double* normal2,
                            SmEpaWorkspace* work = nullptr);

// The calling thread's workspace, made on the heap at its first use and freed when the thread
// ends.
SmEpaWorkspace* sm_epa_thread_workspace();

// Normals from the simplex vertices that gave the witness points (count of them at indices);
// poses normalised.
void sm_witness_normals(const void* shape1, SmSupportFn support1, const void* shape2,
                        SmSupportFn support2, const double* pose1, const double* pose2,
                        const SmSimplexVertex* vertices, const int32_t* indices, int32_t count,
                        const double* witness1, const double* witness2, double* normal1,
                        double* normal2);
// Unit normal of a shape along the world direction b or its opposite, whichever leaves the
// shape at its witness point; a zero b is replaced by fallback, then by (0, 0, 1). Returns
// whether the shape has no width along it, where the choice is arbitrary.
bool sm_direction_normal_orient(const void* shape, SmSupportFn support, const double* pose,
                                const double* witness, const double* b, const double* fallback,
                                double* normal);
// The same sign choice for a direction n given in the shape's frame.
bool sm_face_normal_orient(const void* shape, SmSupportFn support, const double* witness,
                           const double* n, double* normal);
