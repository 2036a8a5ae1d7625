#pragma once
// The local-solver record: a network that advances itself by its own step h, seen by the
// host as a discrete-time block (x, d and d' as discrete states, m and m' as modes). Its
// builder, its operations, the step objects it makes, and its initial and steady-state
// solves.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_convergence_report.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/transforms/local/ne_local_solver.h"
#include "runtime/transforms/local/ne_local_solver_callbacks.h"
#include "runtime/transforms/stages/ne_ss_ir.h"

// Takes over the reference to system (the base system). Hands out the record (count 1) in
// *out, also with the NDF2 rejection (message 24), and returns NULL, the sample
// scheduler's failure text or that rejection. When an allocation fails *out is NULL,
// everything (system included) is released and the result is NE_SOLVER_RECORD_OUT_OF_MEMORY.
const char* ne_local_solver_create(NeSolver** out, NeSystem* system, NeSubSolver* override,
                                   const NeSolverConfig* config, const PmLinearSolverKind* kind,
                                   int32_t setup_mode, NeIrReport* ir_report,
                                   NeConvergenceReporter* reporter, void* instrument,
                                   PmAllocator* allocator);

// The step object of the configured choice for step h / divisor (1 for the main, 100 for
// the fine step object); hooked: a step hook is installed. NULL for choice 4 or when an
// allocation fails.
NeLocalStep* ne_local_solver_step_create(bool hooked, NeLocalSolverData* data, double divisor);

// One local step (operation 114): 0 or the step's code, whose text the step added to the
// tree.
int ne_local_solver_advance(NeSolver* record, NeDaeArgs* args, NeDiagTree* tree);

// Runs the stepper on args: NULL, or the text of the failed step's code. With detail the
// failure is a node holding the host's report (message 25) and the components with
// unconverged equations (message 27), labelled with the step message.
const char* ne_local_solver_step_error(NeLocalSolverData* data, NeDiagTree* tree,
                                       NeNewtonStep* stepper, NeDaeArgs* args, bool detailed);

// The callbacks through which the iteration object drives the record (its handle cell
// holds the record). NULL when an allocation fails.
NeLocalSolverCallbacks* ne_local_solver_callbacks_create(NeSolver* record);
// Callbacks 23, 24, 25 and 29: the main step (sub-steps across h for the variable-step
// method; the block's time is t again afterwards), the fine step, the commit (post-update,
// then a history reset when the refresh policy asks) and the fine step object's build.
int ne_local_solver_take_step(NeLocalSolverCallbacks* callbacks, NeDaeArgs* args, NeDiagTree* tree);
int ne_local_solver_take_fine_step(NeLocalSolverCallbacks* callbacks, NeDaeArgs* args,
                                   NeDiagTree* tree);
void ne_local_solver_commit_step(NeLocalSolverCallbacks* callbacks, NeDaeArgs* args,
                                 PmRealVector* state);
void ne_local_solver_fine_step_build(NeLocalSolverCallbacks* callbacks);
// Host hook 2's report of a failed step into the buffer (cleared first).
void ne_local_solver_failure_text(NeLocalSolverData* data, const NeDaeArgs* args, char* buffer,
                                  size_t capacity);

// Operation 126: keeps the options, re-primes the refresh policy and lets the system check
// them (message 33).
const char* ne_local_solver_set_parameters(NeSolver* record, const NeSolverOptions* options,
                                           NeDiagTree* tree);
NeSnapshot* ne_local_solver_snapshot_take(NeSolver* record);
// Message 34 when the system refuses its part or the step state does not fit; the step
// state is restored whenever it fits.
const char* ne_local_solver_snapshot_restore(NeSnapshot* snapshot, NeSolver* record,
                                             NeDiagTree* tree);
const char* ne_local_solver_stiffness_diagnostic(NeSolver* record, const NeDaeArgs* args,
                                                 void* argument, NeDiagTree* tree);
int32_t ne_local_solver_convergence_report(NeSolver* record, const NeDaeArgs* args);
NeSolver* ne_local_solver_clone(NeSolver* record);
void ne_local_solver_destroy(NeSolver* record);

// Installs the record's outputs and operations (initial solves and advance included).
void ne_local_solver_install(NeSolver* record, bool time_domain, int32_t setup_mode);

// The initial solves (operations 111 to 113 with (advance, index) = (true, 0), (true, 1),
// (false, 2)): the standard record's solve over the untransformed system, then growing
// backward-Euler steps from the start values (huge ones for a steady-state start).
const char* ne_local_solver_initial_solve(NeSolver* record, NeDaeArgs* args, NeDiagTree* tree,
                                          bool advance_scheduler, int index);
// count backward-Euler steps of the given size on args with a fresh step object: NULL, or
// the first failure's text under a node labelled with message.
const char* ne_local_solver_try_steps(double step, NeSolver* record, NeDiagTree* tree,
                                      NeDaeArgs* args, bool detailed, bool alternative, int message,
                                      int count);
// Host hook 2 with the value; its text is not used.
void ne_local_solver_trace(NeSolver* record, const NeDaeArgs* args, double value);
