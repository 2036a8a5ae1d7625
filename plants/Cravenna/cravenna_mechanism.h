// The Cravenna yaw axis ("Cravenna/Pivot/Solver Configuration_1"): one revolute joint,
// "Cravenna/Revolute Joint 1", turned by the propeller force and braked by the plate's drag.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

// Factory: a new mechanism solver record in *out (NULL when it cannot be allocated; a part of
// it the heap cannot give throws std::bad_alloc, the record freed first).
void Cravenna_mechanism_create(NeSolver** out, void* unused_a, void* unused_b);

const SmMechanismDescription& Cravenna_mechanism_description();

// J w' = 1.2 F0 - 1.2 F1 - 1.7 w; the generated gravity term (g - g) cancels for finite q
// and makes the result NaN for a non-finite q.
const char* Cravenna_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                        NeDiagTree* tree);
// The follower frame at the distance 0.4667814355780113 from the axis.
void Cravenna_mechanism_follower_kinematics(void* context, SmWork* work, const double* point,
                                            double* q);
