#pragma once
// Consistent initialisation and event iteration of the standard solver record: the initial
// solves, re-initialisation, the re-solves with modes or discrete states fixed, and the
// initial-conditions solve with its retries and diagnosis.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/transforms/ne_newton_step.h"

// Slots 111 to 116.
const char* ne_solver_initial_solve(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);
const char* ne_solver_initial_solve_from_states(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);
const char* ne_solver_restart(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);
const char* ne_solver_reinitialize(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);
const char* ne_solver_resolve_modes_fixed(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);
const char* ne_solver_resolve_discrete_fixed(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);

// Repeats the solver's consistent solve while the discrete states and modes keep
// changing: at most 100 solves, or with fixed_count exactly the configuration's event
// rounds. NULL, or the failure text (messages 58 to 60, or 57 with 63 when the iteration
// did not settle).
const char* ne_event_iterate(NeSolver* s, NeDiagTree* tree, NeModeSolver* solver, NeDaeArgs* args,
                             PmIntVector* hits, bool fixed_count);
// The node of a failed nonlinear solve (status nonzero): the hook's report, the
// unconverged components, then message 58 (status 2), 60 (status 3) or 59.
const char* ne_solve_failure_report(NeSolver* s, NeDiagTree* tree, NeTextHook hook,
                                    const PmMethodStatistics* statistics, const NeDaeArgs* args,
                                    int status);
// The solve of the record's initial-conditions sub-solver: priority-class retries with
// messages 40 and 41, then the diagnosis (38, 39, 61, 43).
const char* ne_initial_conditions_solve(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);

// Releases p through the allocator when it is not NULL.
void ne_free_if_set(void* p, PmAllocator* allocator);

// The projection object as the guard of the mode iteration: for systems without input
// derivatives a projection that does nothing (it never refuses). The dynamic-state
// projector of index-reduced systems is not part of this build; they get the same.
NeSolverGuard* ne_solver_projection_create(NeSystem* system);

// Installs slots 111 to 116.
void ne_solver_install_init(NeSolver* s);
