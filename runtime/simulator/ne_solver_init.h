#pragma once
// Consistent initialisation and event iteration of the standard solver record: the initial
// solves, re-initialisation, the re-solves with modes or discrete states fixed, and the
// initial-conditions solve with its retries and diagnosis.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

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

// The continuation problem F(x) + W M (x - x0) over the record's evaluators of methods 12,
// 18, 1, 90 and 64 (borrowed) and the mass and Jacobian patterns (borrowed), with W =
// diag(-e on the first nd rows, -1 on the rest); the unknowns are all n states. NULL
// when an allocation fails.
NeImplicitProblem* ne_continuation_problem_create(
    NePatternEvaluator* residual, NePatternEvaluator* jacobian, NePatternEvaluator* mass,
    NePatternEvaluator* tolerances, NePatternEvaluator* update,
    const PmSparsityPattern* mass_pattern, const PmSparsityPattern* jacobian_pattern,
    const PmRealVector* x0, size_t n, size_t nd, uint64_t int_count, double e,
    PmAllocator* allocator);
// One continuation solve at parameter e on the block: 0 or the step's failure status.
typedef int (*NeContinuationSolve)(void* context, NeDaeArgs* args, double e);
// The steady-state continuation with the given solve (from e = 1e-8, step budget
// ceil(sqrt(continuation budget)) + 14): NULL after a successful solve at the smallest
// e, else the failure text of the last solve.
const char* ne_steady_state_continue(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree,
                                     NeContinuationSolve solve, void* context);
// The same with the record's own Newton steps over the continuation problem.
const char* ne_steady_state_continuation(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree);

// Releases p through the allocator when it is not NULL.
void ne_free_if_set(void* p, PmAllocator* allocator);

// The projection object, in the shape of the mode iteration's guard (it refuses a solve
// when it fails): for systems without input derivatives a projection that does nothing;
// for index-reduced ones the dynamic-state projector over the constraint (method 42) and
// its Jacobian (44 over 43), refreshed at every call with the fixed-iteration flag. NULL
// when an allocation fails.
NeSolverGuard* ne_solver_projection_create(NeSystem* system, const NeSolverConfig* config,
                                           PmAllocator* allocator);
// Projects the block's differential states: NULL or the projector's failure text.
const char* ne_solver_projection_run(NeSolverGuard* projection, const NeDaeArgs* args);
void ne_solver_projection_destroy(NeSolverGuard* projection);

// Installs slots 111 to 116.
void ne_solver_install_init(NeSolver* s);
