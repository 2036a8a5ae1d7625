#pragma once
// The initial-conditions set-up: the variables' and targets' initialisation priorities mapped
// to classes, the initial-condition system in its plain or least-squares form, and the Newton
// step that solves it (bounded variables, continuation around the Newton pair).

#include <cstdint>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// Twelve classes by priority 0-3: entries 0-3 for variables (and target expressions whose
// record's flag bit 0 is clear), 4-7 for the real discrete states, 8-11 for the target
// expressions whose flag bit 0 is set. A priority outside 0-3 gets class 0.
inline constexpr int NE_INIT_CLASS_TABLE_SIZE = 12;
inline constexpr int32_t NE_INIT_CLASS_TABLE_IDENTITY[NE_INIT_CLASS_TABLE_SIZE] = {
    0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};

// Whether some variable or target expression has priority 3 (*class3), and some variable,
// target expression or discrete state has priority 2 (*class2). False for both when an
// allocation fails.
void ne_variable_class_flags(NeSystem* system, const NeDaeArgs* args, bool* class3, bool* class2,
                             const NeSolverConfig* config);

// The initial-condition problem: the least-squares form when some class is 2, else the plain
// form. NULL when an allocation fails or the system's sizes do not fit.
NeImplicitProblem* ne_initial_solver_create(NeSystem* system, const NeDaeArgs* args,
                                            const int32_t* class_table,
                                            const NeSolverConfig* config, double tolerance);

// The Newton step over such a problem (which stays the caller's); its dependent-column check
// uses the configuration's tolerance. NULL when an allocation fails.
NeNewtonStep* ne_initial_newton_step_create(NeSystem* system, const NeSolverConfig* config,
                                            NeImplicitProblem* problem);

// Operations 401, 402 and 403 on args, then the step's solve; its result.
int ne_system_update_and_solve(NeSystem* system, NeNewtonStep* step, NeDaeArgs* args);
