// Kinematic handlers of the Ludmere seesaw: the board on the revolute joint driven by the
// input angle, the brick on the rectangular joint in the board's plane. The solve vector is
// (theta, theta rate, Px, Py, vx, vy).
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_kinematic.h"
#include "runtime/multibody/sm_mechanism_builder.h"

inline constexpr uint64_t LUDMERE_SOLVE_LENGTH = 6;
inline constexpr uint64_t LUDMERE_KINEMATICS_VALUES = 26;  // frame values written by compute

void Ludmere_kinematics_init_point(void* context, double* point, const int32_t* modes,
                                   uint64_t count);
// Adds the increment's (theta, Px, Py) to the point.
void Ludmere_kinematics_add_increment(void* context, const double* increment, double* point);
void Ludmere_kinematics_set_coordinate(void* context, uint64_t joint, uint64_t coordinate,
                                       double value, uint8_t flag, double* point);
void Ludmere_add_term_case13(double value, double* point);
void Ludmere_add_term_case14(double value, double* point);
void Ludmere_add_term_case15(double value, double* point);
// Frames A (the board) and B (the brick): orientation and position of A, orientation and
// position of B relative to A, then the angular and linear velocities of A and of B.
void Ludmere_kinematics_compute(void* context, SmWork* work, const double* point, double* q);
void Ludmere_kinematics_assembly_store(void* context, SmWork* work, uint64_t unused,
                                       const double* source, const int32_t* assembly_modes,
                                       const int32_t* modes, double* result);
// point = (input angle, its rate, the four states); a missing input view reads as 0.
void Ludmere_kinematics_load_state(void* context, const double* states, const double* inputs,
                                   const double* inputs_tail, const double* extra, double* point);
void Ludmere_kinematics_store_state(void* context, const double* point, double* states);

// The handler sets of the assembly and run-time records, their shared tables and the
// workspace lengths.
SmKinematicHandlers Ludmere_assembly_handlers();
SmKinematicHandlers Ludmere_runtime_handlers();
const SmKinematicTables& Ludmere_kinematic_tables();
SmWorkspaceSizes Ludmere_workspace_sizes();
