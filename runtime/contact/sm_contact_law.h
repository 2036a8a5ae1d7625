// Smooth penalty contact law with smoothed friction. Points and normals are local to their
// bodies, poses are 7-double transforms, velocities 6-double twists (NULL for a body at rest),
// wrenches 6 doubles (moment about the frame origin, then force). Nothing is allocated.
#pragma once
#include <cstdint>

// Wrench on each body in the parent frame of its velocity pose; either output may be NULL.
void sm_contact_wrenches(double separation, const double* point1, const double* point2,
                         const double* normal1, const double* normal2, const double* velocity_pose1,
                         const double* velocity_pose2, const double* world_pose1,
                         const double* world_pose2, const double* velocity1,
                         const double* velocity2, int32_t friction_selector, double k, double c,
                         double d, double mu_k, double mu_b, double vs, double* wrench1,
                         double* wrench2);
// Normal and friction force magnitudes for the same inputs; either output may be NULL.
void sm_contact_force_magnitudes(double separation, const double* point1, const double* point2,
                                 const double* normal1, const double* normal2,
                                 const double* velocity_pose1, const double* velocity_pose2,
                                 const double* world_pose1, const double* world_pose2,
                                 const double* velocity1, const double* velocity2,
                                 int32_t friction_selector, double k, double c, double d,
                                 double mu_k, double mu_b, double vs, double* normal_force,
                                 double* friction_force);
// Both of the above from one evaluation of the law, each output exactly what its own function
// gives (wrenches zero unless the separation is negative; magnitudes zero from a non-negative
// separation, NaN from a NaN one); any output may be NULL.
void sm_contact_wrenches_and_magnitudes(double separation, const double* point1,
                                        const double* point2, const double* normal1,
                                        const double* normal2, const double* velocity_pose1,
                                        const double* velocity_pose2, const double* world_pose1,
                                        const double* world_pose2, const double* velocity1,
                                        const double* velocity2, int32_t friction_selector,
                                        double k, double c, double d, double mu_k, double mu_b,
                                        double vs, double* wrench1, double* wrench2,
                                        double* normal_force, double* friction_force);

// mu(s) = mu_k tanh(2 s / vs) + mu_b B(s / vs).
double sm_contact_friction_coefficient(double speed, double mu_k, double mu_b, double vs);
// Coefficient at the mean tangential speed of two contact-frame velocities (written out).
double sm_contact_sliding_friction(double mu_k, double mu_b, double vs, const double* rel1,
                                   const double* rel2, double* mean_speed);
// B(x) = exp(-(x - 1)^2) - exp(-(x + 1)^2) and its derivative.
double sm_contact_friction_bump(double x);
double sm_contact_friction_bump_slope(double x);
// h(x) = tanh(2x) + ratio B(x) with its first and second derivatives.
void sm_contact_friction_curve(double x, double ratio, double* value, double* slope,
                               double* curvature);
// Static coefficient, kinetic coefficient and critical velocity -> bump weight and velocity scale.
void sm_contact_friction_fit(double mu_s, double mu_k, double vc, double* mu_b, double* vs);
// (depth/d)^2 (3 - 2 depth/d) below the transition depth d, 1 from there on.
double sm_contact_smooth_step(double d, double depth);
// Quaternion of the frame whose z axis is the unit normal.
void sm_contact_frame_from_normal(const double* normal, double* rotation);
