// The Pellisand pitch axis ("Pellisand/Pivot/Solver Configuration_1"): one revolute joint,
// "Pellisand/Revolute Joint 1", whose link swings under gravity with joint damping, an
// external force and two end stops at 20 and 160 degrees. It assembles at q = pi/2.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

// Factory: a new mechanism solver record in *out (NULL when it cannot be allocated; a part of
// it the heap cannot give throws std::bad_alloc, the record freed first).
void Pellisand_mechanism_create(NeSolver** out, void* unused_a, void* unused_b);

const SmMechanismDescription& Pellisand_mechanism_description();

// J w' = TL - TU - 2.3 w - 1.7 F - 33.354 sin q with the two one-sided stop laws.
const char* Pellisand_mechanism_dynamics_equations(const SmBodyArgs* b, double* result,
                                                   int32_t* status, NeDiagTree* tree);
// The stop torques alone (lower pushes towards larger q, upper towards smaller q).
double Pellisand_lower_stop_torque(double q, double w);
double Pellisand_upper_stop_torque(double q, double w);
void Pellisand_mechanism_copy_outputs(const SmBodyArgs* b, double* result);
// The follower frame at the distance 1.7 from the axis.
void Pellisand_mechanism_follower_kinematics(void* context, SmWork* work, const double* point,
                                             double* q);
