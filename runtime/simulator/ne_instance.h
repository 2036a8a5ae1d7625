#pragma once
// The simulation instance: the state-holding simulator of one network. It adapts
// one solver record to the host's methods: for each call it views the simulation
// data as the solver's argument block (states in place, inputs unpacked), calls the
// solver operations and writes the results back. The first outputs call runs the
// initial solve; later ones handle events and input jumps. Failures return -1
// with the reasons in the caller's diagnostic tree.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/simulator/ne_instance_support.h"
#include "runtime/simulator/ne_linearized_output.h"
#include "runtime/simulator/ne_sim_instance.h"

// What operation 17 returns: fourteen words.
struct NeInstanceSizes {
    uint64_t states;
    uint64_t discrete_real_width;
    uint64_t discrete_int_width;
    uint64_t output_width;
    uint64_t zero_crossings;       // solver size word 13
    uint64_t zc_locations;         // solver size word 17
    uint64_t sample_rates_plus_1;  // size word 22 + 1
    uint64_t mass_nnz;             // size word 6, or 1 when 0
    uint64_t matrix_a_nnz;
    uint64_t matrix_b_nnz;
    uint64_t extended_variables;  // size word 7
    uint8_t capability[8];
    const PmIntVector* input_ports;   // one entry 4 per input signal
    const PmBoolVector* input_flags;  // the solver's, one per input signal
};
static_assert(sizeof(NeInstanceSizes) == 14 * 8);
static_assert(offsetof(NeInstanceSizes, capability) == 11 * 8);

struct NeInstancePrivate {
    NeSolver* solver;  // one reference
    NeInstanceSizes sizes;
    PmIntVector input_ports;
    uint8_t all_inputs_flagged;
    PmAllocator* allocator;
    NeInputUnpacker* unpacker;
    NeStatePacker* packer;
    PmRealVector output_cache;       // the packed outputs of the last full call, states first
    NeOutputObjectFactory* factory;  // handed to the caller at creation
    PmBoolVector assertion_reported_once;
    PmIntVector assertion_status;
    PmIntVector modes;         // integer images of the work area's modes
    PmIntVector int_discrete;  // and of its integer values
    PmRealVector states_before_reinit;
    double last_solve_time;
    PmRealVector last_solve_u, last_solve_du;
    PmRealVector last_update_u, last_update_du;
    NeSolverOptions options;
    uint8_t initialized, reinit_requested, updated_once, stiffness_diagnosed;
    int64_t event_counter;
    NeLinearModel* linear_model;
    NeSimCallback before_solve, after_solve;
    void* user_data;
    uint8_t pattern_written[2];
    // Scratch: the argument block of the current call, stand-ins for views the
    // target code left short, and the evaluated mass pattern.
    NeDaeArgs args;
    PmRealVector zero_reals;  // n + discrete-real width + 1: states, work areas, time
    PmIntVector zero_ints;
    PmSparsityPattern* mass_pattern;
    PmIntVector placeholder_jc;  // n + 1 column starts of the one-entry placeholder
    int32_t placeholder_ir[1];
    int32_t placeholder_a_jc[2];   // {0, 1}: matrix A's one-entry placeholder at (0, 0)
    PmRealVector delay_values;     // result of the delay-history update
    PmMatrixExpr* matrix_b;        // NULL when it could not be built (operations 11, 13 absent)
    PmMatrixExpr* matrix_a;        // NULL without a host-hook Jacobian (operations 10, 12 absent)
    uint8_t matrix_a_placeholder;  // A has no entries: one 0 at (0, 0) stands in
    NeLinearizedOutput* mass_values;  // output 1, corrected by 3 and 5
    // A constant mass matrix (flag 0): its values once evaluated, copied at later calls.
    PmRealVector constant_mass;
    uint8_t constant_mass_known;
    NeLinearizedOutput* explicit_derivatives;  // output 6, corrected by 8 and 10
    // Whether the network has work areas (discrete values, modes); without them their views in
    // the argument block are empty, set once at creation rather than at every call over a record
    // read in place.
    uint8_t work_areas;
    // No states and no work areas (a lookup's network): an outputs call with nothing to solve
    // has no views to build, as every one is empty.
    uint8_t packs_nothing;
};

// Builds the instance over the solver record and stores its output-object
// factory in *factory_slot. Takes over the caller's reference on success; NULL
// (the caller keeps the reference) when memory runs out.
NeSimInstance* ne_instance_create(NeOutputObjectFactory** factory_slot, NeSolver* solver,
                                  PmAllocator* allocator);

// The argument block of a call, viewing the simulation data.
NeDaeArgs* ne_instance_build_args(NeSimInstance* self, NeSimData* data);
// Parts of it; the rest stays as the last call left it. The states and inputs are all that a
// first-order correction of a linearised output reads; the states and the work areas all that
// an outputs call packs when it has nothing to solve.
NeDaeArgs* ne_instance_build_states_inputs(NeSimInstance* self, NeSimData* data);
NeDaeArgs* ne_instance_build_packed_state(NeSimInstance* self, NeSimData* data);
// 2: full initial solve (111), 1: solve from the given states (112), 0: restart
// followed by event handling (113).
int32_t ne_instance_init_mode(const NeSolverOptions* options, double time);
int32_t ne_instance_handle_events(NeSimInstance* self, NeSimData* data, NeDaeArgs* args,
                                  uint8_t* solved, NeDiagTree* tree);

// The operations by name (also reached through the handle).
int32_t ne_instance_reserved(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_mass_pattern(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_outputs(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_update(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_project(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_mass_values(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_derivatives(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_explicit_derivatives(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_zero_crossings(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_matrix_a_values(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_matrix_a_pattern(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_matrix_b_values(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_matrix_b_pattern(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_algebraic_residual(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_equation_tolerances(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_instance_start_vectors(NeSimInstance*, NeSimData*, NeDiagTree*);
void ne_instance_sizes(NeInstanceSizes* out, NeSimInstance* self);
// out: n triples {1, variable name, variable block path} of 64-bit words.
void ne_instance_state_descriptors(NeSimInstance* self, void* out);
void ne_instance_sample_times(NeSimInstance* self, NeSimView* periods, NeSimView* offsets);
int32_t ne_instance_initialize(NeSimInstance* self, const NeSolverOptions* options,
                               NeDiagTree* tree, NeSimCallback before_solve,
                               NeSimCallback after_solve, void* user_data);
NeLinearModel* ne_instance_linear_model(NeSimInstance* self);
int32_t ne_instance_switched_linear_data(NeSimInstance* self, void* a, void* b, void* c);
int32_t ne_instance_stiffness_check(NeSimInstance*, NeSimData*, NeDiagTree*);
void ne_instance_destroy(NeSimInstance* self);
NeSnapshot* ne_instance_simstate_get(NeSimInstance* self);
int32_t ne_instance_simstate_set(NeSnapshot* snapshot, NeSimInstance* self, NeDiagTree* tree);
void ne_instance_noop(NeSimInstance* self);
