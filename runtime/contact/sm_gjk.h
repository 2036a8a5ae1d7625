// Distance iteration between two convex shapes on their configuration-space obstacle (the set of
// differences shape 2 - shape 1, in world coordinates), with signed-volume simplex reductions.
// Poses are 7-double transforms (quaternion, translation) already normalised.
#pragma once
#include <cstdint>

#include "runtime/contact/sm_support.h"

// One simplex vertex: the local support points on shape 1 and shape 2 and their world difference.
struct SmSimplexVertex {
    double p1[3];
    double p2[3];
    double w[3];
};
static_assert(sizeof(SmSimplexVertex) == 9 * sizeof(double));

// Four vertex slots, the mask of those in use and their weights (indexed by slot).
struct SmGjkSimplex {
    SmSimplexVertex vertex[4];
    int32_t mask;
    double weight[4];
    double v[3];  // the simplex point nearest to the origin
};

// Outcome of the iteration.
enum : int32_t { SM_GJK_SEPARATED = 0, SM_GJK_CONTACT = 1, SM_GJK_NOT_A_NUMBER = -1 };

// The quaternion divided by its length (a zero one becomes the identity); translation copied.
void sm_pose_normalize(const double* pose, double* out);
// Obstacle support along world direction d: shape 2's farthest point minus shape 1's nearest.
void sm_cso_support(const void* shape1, SmSupportFn support1, const void* shape2,
                    SmSupportFn support2, const double* pose1, const double* pose2, const double* d,
                    SmSimplexVertex* out);
// Sum of the cross products of the vertices taken about their centroid.
void sm_triangle_normal(const double* a, const double* b, const double* c, double* n);
// Sum of weight * w over the slots in mask, in increasing slot order.
void sm_simplex_point(const SmSimplexVertex* vertices, int32_t mask, const double* weight,
                      double* out);

// Reductions of a segment (slots[2]), triangle (slots[3]) and tetrahedron (slots[4]) to the
// sub-simplex nearest the origin. newest is the slot that the sign test may not drop, or -1.
// Write the kept mask and the weights of its slots.
void sm_gjk_signed_volume_1d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight);
void sm_gjk_signed_volume_2d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight);
void sm_gjk_signed_volume_3d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight);

// Thickness of the obstacle across the triangle w0 w1 w2, along its normal both ways.
double sm_gjk_triangle_thickness(const void* shape1, SmSupportFn support1, const void* shape2,
                                 SmSupportFn support2, const double* pose1, const double* pose2,
                                 const double* w0, const double* w1, const double* w2);
// 1 when the final simplex counts as contact (touching or overlapping), else 0.
int32_t sm_gjk_contact_test(const void* shape1, SmSupportFn support1, const void* shape2,
                            SmSupportFn support2, const double* pose1, const double* pose2,
                            const SmGjkSimplex* simplex, double tolerance);
// Runs the iteration (at most 200 steps) and the contact test; returns an SM_GJK_* outcome.
int32_t sm_gjk(const void* shape1, SmSupportFn support1, const void* shape2, SmSupportFn support2,
               const double* pose1, const double* pose2, double scale, double tolerance,
               SmGjkSimplex* simplex);
