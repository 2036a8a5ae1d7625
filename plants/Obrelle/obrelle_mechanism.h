// The Obrelle two-joint mechanism ("Obrelle/Solver Configuration_2"): its constant description
// for the mechanism builder, its plant functions and the factory that the network gateway
// calls in place of a network builder.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

// Factory: a new mechanism solver record in *out (NULL when the record cannot be allocated; a
// part of it the heap cannot give throws std::bad_alloc, the record freed first); the two
// further pointers are ignored.
void Obrelle_mechanism_create(NeSolver** out, void* unused_a, void* unused_b);

const SmMechanismDescription& Obrelle_mechanism_description();

// The initialiser sequence over a zero-filled record, and its steps.
void Obrelle_mechanism_init(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_sizes(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_states(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_assertions(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_modes(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_zero_crossings(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_state_names(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_arrays(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_io(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_input_ints(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_flags(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_work(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_kinematics(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_kinematics_first(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_kinematics_second(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_methods(SmGeneratedMechanism* m);
void Obrelle_mechanism_init_user_data(SmGeneratedMechanism* m);
// count descriptors of names, units and (rows, columns) pairs into the input or output table.
void Obrelle_mechanism_set_io_variables(uint64_t count, const char* const* names,
                                        const char* const* units, const uint64_t* dimensions,
                                        bool is_input, SmGeneratedMechanism* m);
PmCharVector Obrelle_make_string(const char* text);
void Obrelle_ignore_status(int32_t status);

// Plant constants of the dynamics (a test drives other values through the same code).
struct ObrelleConstants {
    double arm_inertia = 0.00144;        // 0.0008 + m r^2 about the first axis
    double pendulum_inertia = 3.025e-4;  // m l^2
    double coupling = 0.00044;           // m l r
    double gravity_moment = 0.053955;    // m g l
    double damping = 2e-4;               // second joint, N*m*s/rad
};

// Plant bodies.
const char* Obrelle_mechanism_dynamics_with(const ObrelleConstants& constants, const SmBodyArgs* b,
                                            double* result, int32_t* status, NeDiagTree* tree);
const char* Obrelle_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                       NeDiagTree* tree);
const char* Obrelle_mechanism_state_tolerances(const SmBodyArgs* b, double* result,
                                               int32_t* status);
const char* Obrelle_mechanism_value_range(const SmBodyArgs* b, double* result, int32_t* status);
void Obrelle_mechanism_copy_outputs(const SmBodyArgs* b, double* result);

// The fourteen method slots.
int32_t Obrelle_mechanism_probe_dependencies(NeSolver* s, const NeParameterVectors* p);
const char* Obrelle_mechanism_copy_modes(NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree* t);
const char* Obrelle_mechanism_slot_dynamics(NeSolver* s, const NeDaeArgs* a, void* r,
                                            NeDiagTree* t);
const char* Obrelle_mechanism_slot_state_tolerances(NeSolver* s, const NeDaeArgs* a, void* r,
                                                    NeDiagTree* t);
const char* Obrelle_mechanism_slot_value_range(NeSolver* s, const NeDaeArgs* a, void* r,
                                               NeDiagTree* t);
const char* Obrelle_mechanism_slot_outputs(NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree* t);
const char* Obrelle_mechanism_slot_ints_hook(NeSolver* s, const NeDaeArgs* a, void* r,
                                             NeDiagTree* t);
const char* Obrelle_mechanism_slot_vector_hook(NeSolver* s, const NeDaeArgs* a, void* r,
                                               NeDiagTree* t);
const char* Obrelle_mechanism_kinematic_solve(NeSolver* s, NeDaeArgs* a, NeDiagTree* t);
const char* Obrelle_mechanism_kinematic_solve_modes(NeSolver* s, NeDaeArgs* a, NeDiagTree* t);
const char* Obrelle_mechanism_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* t);
