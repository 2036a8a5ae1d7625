// The mechanism solver record: a filled SmGeneratedMechanism wrapped into the NeSolver that
// the simulator layer drives, without a transform stage in between. The solver owns the
// mechanism: releasing the solver destroys it, cloning the solver deep-copies it.
#pragma once
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/multibody/sm_mechanism.h"

// Takes the mechanism in every case: it goes with the solver, or at once when the solver
// record cannot be had (NULL).
NeSolver* sm_mechanism_system_create(SmGeneratedMechanism* mechanism);
void sm_mechanism_system_release(NeSolver* solver);
NeSolver* sm_mechanism_system_clone(NeSolver* solver);

// Generic operations installed where the mechanism has no method of its own.
const char* sm_dense_pattern_fill(NeSolver* solver, const NeDaeArgs* args, void* pattern,
                                  NeDiagTree* tree);
const char* sm_solver_zero_stub(NeSolver* solver, const NeDaeArgs* args, void* result,
                                NeDiagTree* tree);
int32_t sm_solver_zero_stub(NeSolver* solver, NeDaeArgs* args);
void sm_solver_zero_stub(NeSolver* solver, const NeDaeArgs* args);
const char* sm_mechanism_feedthrough_pattern(NeSolver* solver, const NeDaeArgs* args, void* pattern,
                                             NeDiagTree* tree);
const char* sm_copy_input_ints(NeSolver* solver, const NeDaeArgs* args, void* result,
                               NeDiagTree* tree);
const char* sm_solver_attached_initial(NeSolver* solver, NeDaeArgs* args, NeDiagTree* tree);
const char* sm_solver_attached_settings(NeSolver* solver, const NeSolverOptions* options,
                                        NeDiagTree* tree);
void sm_solver_output_mode(NeSolver* solver, uint64_t flag);
void sm_solver_outputs_done(NeSolver* solver);

// rows x columns pattern whose column c holds the rows j with mask[c * rows + j] set; NULL
// when the allocation fails.
PmSparsityPattern* sm_mask_pattern_build(uint64_t rows, uint64_t columns, const uint8_t* mask,
                                         PmAllocator* allocator);
