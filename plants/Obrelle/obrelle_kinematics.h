// Kinematic handlers of the Obrelle two-joint mechanism: an arm on a vertical revolute joint
// carrying a pendulum on a second revolute joint whose axis lies along the arm. The solve
// vector is (q1, w1, q2, w2).
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_kinematic.h"
#include "runtime/multibody/sm_mechanism_builder.h"

inline constexpr uint64_t OBRELLE_KINEMATICS_VALUES = 26;  // frame values written by compute

void Obrelle_kinematics_init_point(void* context, double* point, const int32_t* modes,
                                   uint64_t count);
void Obrelle_kinematics_add_increment(void* context, const double* increment, double* point);
void Obrelle_kinematics_set_coordinate(void* context, uint64_t joint, uint64_t coordinate,
                                       double value, uint8_t flag, double* point);
void Obrelle_add_term_case0(double value, double* point);
void Obrelle_add_term_case1(double value, double* point);
void Obrelle_add_term_case12(double value, double* point);
void Obrelle_add_term_case13(double value, double* point);
// Frames A (moved by the first joint) and B (by the second): orientation of A, position of
// A, orientation and position of B relative to A, then the angular and linear velocities of
// A and of B in their own axes.
void Obrelle_kinematics_compute(void* context, SmWork* work, const double* point, double* q);
void Obrelle_kinematics_assembly_store(void* context, SmWork* work, uint64_t unused,
                                       const double* source, const int32_t* assembly_modes,
                                       const int32_t* modes, double* result);
void Obrelle_kinematics_load_state(void* context, const double* states, const double* inputs,
                                   const double* inputs_tail, const double* extra, double* v);
void Obrelle_kinematics_store_state(void* context, const double* v, double* states);

// The handler sets of the assembly and run-time records, their shared tables and the
// workspace lengths.
SmKinematicHandlers Obrelle_assembly_handlers();
SmKinematicHandlers Obrelle_runtime_handlers();
const SmKinematicTables& Obrelle_kinematic_tables();
SmWorkspaceSizes Obrelle_workspace_sizes();
