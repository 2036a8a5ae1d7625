// Penalty contact: contact frames, relative velocity, normal and friction forces, wrenches.
#include "runtime/contact/sm_contact_law.h"

#include "runtime/multibody/sm_geometry.h"

#include <cmath>
#include <cstring>

// Builds an orthonormal frame whose third axis is normal and stores its quaternion in rotation, w
// first. The seed axis k is where normal is smallest in magnitude, with ties going to the lower
// index. For a unit normal, the projection's length, sqrt(1 - normal[k]^2), is then largest.
// Example: normal (0, 0, 1) picks k = 0, u = (1, 0, 0) and y = (0, 1, 0), so m is the identity.
void sm_contact_frame_from_normal(const double* normal, double* rotation) {
    const double a0 = std::fabs(normal[0]), a1 = std::fabs(normal[1]), a2 = std::fabs(normal[2]);
    int k = 2;
    if (a0 <= a1 && a0 <= a2)
        k = 0;
    else if (a1 <= a2)
        k = 1;
    double e[3] = {0.0, 0.0, 0.0};
    e[k] = 1.0;
    double diff[3], u[3];
    // Subtracts e's component along the normal, since normal[k] is dot(e, normal). This is exact
    // when normal has unit length.
    diff[0] = e[0] - normal[k] * normal[0];
    diff[1] = e[1] - normal[k] * normal[1];
    diff[2] = e[2] - normal[k] * normal[2];
    sm_vec3_normalize_safe(diff, u);
    // Rows of m are the frame axes (the transposed rotation).
    double m[9];
    // u goes in the first row when its x component is at least as large as its y component,
    // otherwise in the second. The other row is the cross product that makes first x second =
    // normal in both branches.
    if (std::fabs(u[0]) >= std::fabs(u[1])) {
        double y[3];
        sm_cross3(normal, u, y);
        for (int i = 0; i < 3; ++i) m[i] = u[i], m[3 + i] = y[i];
    } else {
        double x[3];
        sm_cross3(u, normal, x);
        for (int i = 0; i < 3; ++i) m[i] = x[i], m[3 + i] = u[i];
    }
    for (int i = 0; i < 3; ++i) m[6 + i] = normal[i];
    double q[4];
    sm_mat3_to_quat(m, q);
    // The transpose's quaternion with w negated is the frame's rotation (its sign flipped whole).
    rotation[0] = -q[0];
    rotation[1] = q[1];
    rotation[2] = q[2];
    rotation[3] = q[3];
}

namespace {
// Gathers the arguments of sm_contact_wrenches_and_magnitudes, in call order, for compute_forces.
// The pointers are only read during the call.
struct ContactInputs {
    double separation;
    const double* point1;
    const double* point2;
    const double* normal1;
    const double* normal2;
    const double* velocity_pose1;
    const double* velocity_pose2;
    const double* world_pose1;
    const double* world_pose2;
    const double* velocity1;
    const double* velocity2;
    // 1 turns friction on; any other value leaves the tangential forces and mu at zero.
    int32_t friction_selector;
    double k, c, d, mu_k, mu_b, vs;
};

// What both entry points derive: the placed contact frames and the force in each of them.
struct ContactForces {
    double g[7], f[7];  // contact frames placed by the velocity poses
    // Each force is in its own contact frame: x and y are tangential, and z is the normal force
    // fn.
    double force1[3], force2[3];
    // fn is never positive; mu stays 0 unless friction_selector is 1.
    double fn, mu;
};

// The rotation comes from the normal, and the translation at offset 4 is the contact point.
void contact_frame(const double* point, const double* normal, double* out) {
    sm_contact_frame_from_normal(normal, out);
    for (int i = 0; i < 3; ++i) out[4 + i] = point[i];
}

// Transforms are 7 doubles: quaternion, then translation.
// Linear velocity of the placed frame's origin, in that frame (zero for a body at rest).
void point_velocity(const double* twist, const double* frame, double* out) {
    if (twist == nullptr) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    sm_transform_twist_linear(twist, frame, out);
}

// pose composed with the contact frame c, or the copy of placed when pose is the pose that
// gave it: the same bits (not merely equal values) compose to the same bits.
void place_again(const double* pose, const double* placed_by, const double* c, const double* placed,
                 double* out) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bits, as said above
    if (pose == placed_by || std::memcmp(pose, placed_by, 7 * sizeof(double)) == 0) {
        std::memcpy(out, placed, 7 * sizeof(double));
        return;
    }
    sm_transform_compose(pose, c, out);
}

// Places both contact frames by the velocity poses and by the world poses, and forms the relative
// point velocity in each frame. It then computes the normal force and, when friction_selector is
// 1, the tangential forces.
void compute_forces(const ContactInputs& in, ContactForces* out) {
    double c1[7], c2[7], e[7], dd[7];
    contact_frame(in.point1, in.normal1, c1);
    contact_frame(in.point2, in.normal2, c2);
    sm_transform_compose(in.velocity_pose1, c1, out->g);
    sm_transform_compose(in.velocity_pose2, c2, out->f);
    // A body whose velocity pose is its world pose (the same bits) places its frame once.
    place_again(in.world_pose1, in.velocity_pose1, c1, out->g, e);
    place_again(in.world_pose2, in.velocity_pose2, c2, out->f, dd);

    double u1[3], u2[3], a[3], b[3], delta[3], r1[3], r2[3];
    point_velocity(in.velocity1, out->g, u1);
    point_velocity(in.velocity2, out->f, u2);
    // Both point velocities are rotated by the world-pose placements, subtracted, then expressed
    // in each contact frame. r2 is negated, and rate averages the two normal components.
    sm_quat_apply(dd, u2, a);
    sm_quat_apply(e, u1, b);
    sm_vec3_sub(a, b, delta);
    sm_quat_apply_inverse(e, delta, r1);
    sm_quat_apply_inverse(dd, delta, r2);
    sm_vec3_negate(r2, r2);
    const double rate = (r1[2] + r2[2]) / 2.0;

    // Ramps the force in over the first d of penetration. Example: d = 0.002 and separation =
    // -0.001 give h = 0.5 and a step of 0.25 * 2 = 0.5; at d or deeper the step is 1.
    const double step = sm_contact_smooth_step(in.d, -in.separation);
    // Example: k = 1e5, c = 0, separation -0.001 and step 0.5 give raw = -50, so fn = -50.
    const double raw = (in.k * in.separation + in.c * rate) * step;
    // Never positive: the contact pushes only. A NaN passes through.
    const double fn = raw > 0.0 ? 0.0 : raw;
    out->fn = fn;
    out->mu = 0.0;
    double t1[2] = {0.0, 0.0}, t2[2] = {0.0, 0.0};
    if (in.friction_selector == 1) {
        double mean;
        out->mu = sm_contact_sliding_friction(in.mu_k, in.mu_b, in.vs, r1, r2, &mean);
        // Each tangential force is -fn * mu times its own speed over the mean speed. The 1e-12
        // keeps the division finite when both speeds are zero, where r1 and r2, and so the forces,
        // are zero too.
        const double scale = -fn * out->mu / (mean + 1e-12);
        t1[0] = scale * r1[0], t1[1] = scale * r1[1];
        t2[0] = scale * r2[0], t2[1] = scale * r2[1];
    }
    out->force1[0] = t1[0], out->force1[1] = t1[1], out->force1[2] = fn;
    out->force2[0] = t2[0], out->force2[1] = t2[1], out->force2[2] = fn;
}

// Rotates force by the frame's quaternion. wrench[0..2] gets the moment, the frame translation
// crossed with that force, and wrench[3..5] gets the force.
void place_wrench(const double* frame, const double* force, double* wrench) {
    double f[3];
    sm_quat_apply(frame, force, f);
    sm_vec3_cross(frame + 4, f, wrench);
    for (int i = 0; i < 3; ++i) wrench[3 + i] = f[i];
}
}  // namespace

// Returns wrenches only: nullptr for both magnitudes skips their stores.
void sm_contact_wrenches(double separation, const double* point1, const double* point2,
                         const double* normal1, const double* normal2, const double* velocity_pose1,
                         const double* velocity_pose2, const double* world_pose1,
                         const double* world_pose2, const double* velocity1,
                         const double* velocity2, int32_t friction_selector, double k, double c,
                         double d, double mu_k, double mu_b, double vs, double* wrench1,
                         double* wrench2) {
    sm_contact_wrenches_and_magnitudes(separation, point1, point2, normal1, normal2, velocity_pose1,
                                       velocity_pose2, world_pose1, world_pose2, velocity1,
                                       velocity2, friction_selector, k, c, d, mu_k, mu_b, vs,
                                       wrench1, wrench2, nullptr, nullptr);
}

// Returns magnitudes only; the wrenches are never placed.
void sm_contact_force_magnitudes(double separation, const double* point1, const double* point2,
                                 const double* normal1, const double* normal2,
                                 const double* velocity_pose1, const double* velocity_pose2,
                                 const double* world_pose1, const double* world_pose2,
                                 const double* velocity1, const double* velocity2,
                                 int32_t friction_selector, double k, double c, double d,
                                 double mu_k, double mu_b, double vs, double* normal_force,
                                 double* friction_force) {
    sm_contact_wrenches_and_magnitudes(separation, point1, point2, normal1, normal2, velocity_pose1,
                                       velocity_pose2, world_pose1, world_pose2, velocity1,
                                       velocity2, friction_selector, k, c, d, mu_k, mu_b, vs,
                                       nullptr, nullptr, normal_force, friction_force);
}

// Runs compute_forces at most once, and only when a requested output needs it, then writes each
// non-null output. A separation of 0 or more gives zero for every output. A NaN separation zeroes
// the wrenches but carries NaN into the magnitudes.
void sm_contact_wrenches_and_magnitudes(double separation, const double* point1,
                                        const double* point2, const double* normal1,
                                        const double* normal2, const double* velocity_pose1,
                                        const double* velocity_pose2, const double* world_pose1,
                                        const double* world_pose2, const double* velocity1,
                                        const double* velocity2, int32_t friction_selector,
                                        double k, double c, double d, double mu_k, double mu_b,
                                        double vs, double* wrench1, double* wrench2,
                                        double* normal_force, double* friction_force) {
    // The wrenches need a negative separation; the magnitudes are also evaluated from a NaN one.
    const bool pressed = separation < 0.0, measured = !(separation >= 0.0);
    const bool want_wrench = wrench1 != nullptr || wrench2 != nullptr;
    const bool want_magnitude = normal_force != nullptr || friction_force != nullptr;
    ContactForces forces{};
    if ((pressed && want_wrench) || (measured && want_magnitude)) {
        const ContactInputs in{separation,
                               point1,
                               point2,
                               normal1,
                               normal2,
                               velocity_pose1,
                               velocity_pose2,
                               world_pose1,
                               world_pose2,
                               velocity1,
                               velocity2,
                               friction_selector,
                               k,
                               c,
                               d,
                               mu_k,
                               mu_b,
                               vs};
        compute_forces(in, &forces);
    }
    // 0 - fn rather than -fn: a zero force reads +0.
    if (normal_force != nullptr) *normal_force = measured ? 0.0 - forces.fn : 0.0;
    // -fn is non-negative, so this is the normal magnitude times mu, and zero without friction.
    if (friction_force != nullptr)
        *friction_force = measured && friction_selector == 1 ? (0.0 - forces.fn) * forces.mu : 0.0;
    if (pressed) {
        if (wrench1 != nullptr) place_wrench(forces.g, forces.force1, wrench1);
        if (wrench2 != nullptr) place_wrench(forces.f, forces.force2, wrench2);
        return;
    }
    // When not pressed, each requested wrench gets six zeros.
    for (int i = 0; i < 6; ++i) {
        if (wrench1 != nullptr) wrench1[i] = 0.0;
        if (wrench2 != nullptr) wrench2[i] = 0.0;
    }
}
