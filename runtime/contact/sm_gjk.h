// Distance iteration between two convex shapes on their configuration-space obstacle (the set of
// differences shape 2 - shape 1, in world coordinates), with signed-volume simplex reductions.
// Poses are 7-double transforms (quaternion, translation) already normalised.
#pragma once
#include <cstdint>

#include "runtime/contact/sm_support.h"
#include "runtime/multibody/sm_geometry.h"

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

// The helpers below are inline: the distance iteration and the expansion call them in their
// innermost loops.

// A shape's support point; the box mapping is called directly rather than through the pointer.
inline void sm_cso_shape_support(const void* shape, SmSupportFn support, const double* d,
                                 double* point) {
    if (support == sm_box_support)
        sm_box_support_point(static_cast<const double*>(shape), d, point);
    else
        support(shape, d, point);
}
// Obstacle support along world direction d: shape 2's farthest point minus shape 1's nearest.
[[gnu::always_inline]] inline void sm_cso_support(const void* shape1, SmSupportFn support1,
                                                  const void* shape2, SmSupportFn support2,
                                                  const double* pose1, const double* pose2,
                                                  const double* d, SmSimplexVertex* out) {
    double d1[3], d2[3], a[3], b[3];
    sm_transform_rotate_inverse(pose2, d, d2);
    sm_cso_shape_support(shape2, support2, d2, out->p2);
    sm_transform_rotate_inverse(pose1, d, d1);
    sm_vec3_negate(d1, d1);
    sm_cso_shape_support(shape1, support1, d1, out->p1);
    sm_transform_point(pose2, out->p2, b);
    sm_transform_point(pose1, out->p1, a);
    sm_vec3_sub(b, a, out->w);
}
// The normal below from the vertices already taken about their centroid (a0, a1, a2).
inline void sm_triangle_normal_centred(const double* a0, const double* a1, const double* a2,
                                       double* n) {
    double x[3], y[3], z[3];
    sm_cross3(a1, a2, x);
    sm_cross3(a2, a0, y);
    sm_cross3(a0, a1, z);
    n[0] = x[0] + y[0] + z[0];
    n[1] = x[1] + y[1] + z[1];
    n[2] = x[2] + y[2] + z[2];
}
// The centroid of a triangle (components written out, as in the vector helpers).
inline void sm_triangle_centroid(const double* a, const double* b, const double* c, double* m) {
    m[0] = (a[0] + b[0] + c[0]) / 3.0;
    m[1] = (a[1] + b[1] + c[1]) / 3.0;
    m[2] = (a[2] + b[2] + c[2]) / 3.0;
}
// Sum of the cross products of the vertices taken about their centroid.
inline void sm_triangle_normal(const double* a, const double* b, const double* c, double* n) {
    double m[3], a0[3], a1[3], a2[3];
    sm_triangle_centroid(a, b, c, m);
    sm_vec3_sub(a, m, a0);
    sm_vec3_sub(b, m, a1);
    sm_vec3_sub(c, m, a2);
    sm_triangle_normal_centred(a0, a1, a2, n);
}
// Sum of weight * w over the slots in mask, in increasing slot order.
inline void sm_simplex_point(const SmSimplexVertex* vertices, int32_t mask, const double* weight,
                             double* out) {
    double v0 = 0.0, v1 = 0.0, v2 = 0.0;
    for (int s = 0; s < 4; ++s) {
        if ((mask & (1 << s)) == 0) continue;
        const double ws = weight[s];
        const double* w = vertices[s].w;
        v0 += ws * w[0];
        v1 += ws * w[1];
        v2 += ws * w[2];
    }
    out[0] = v0;
    out[1] = v1;
    out[2] = v2;
}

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
