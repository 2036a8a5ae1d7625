// The Tarnwick arm ("Tarnwick/Solver Configuration_2"): one body on the revolute joint
// "Tarnwick/Revolute Joint", driven by a torque and pulled down by gravity. The one-joint
// mechanism in its plainest form; its dynamics and joint frame are the plant's own.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

// Factory: a new mechanism solver record in *out (NULL when the record cannot be allocated; a
// part of it the heap cannot give throws std::bad_alloc, the record freed first); the two
// further pointers are ignored.
void Tarnwick_mechanism_create(NeSolver** out, void* unused_a, void* unused_b);

const SmMechanismDescription& Tarnwick_mechanism_description();

// J q'' = tau - b q' - m g l sin q, with the gravity term through the half angle.
const char* Tarnwick_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                        NeDiagTree* tree);
// The follower's frame at the mass point: orientation, position, angular and linear velocity.
void Tarnwick_mechanism_joint_frame(void* context, SmWork* work, const double* point, double* q);
