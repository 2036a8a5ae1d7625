#pragma once
// The process-wide local-solver step hook and the DAE call context that notifies it.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

// A host-side observer of the local solver's steps: (system, block, 0, 0).
typedef void (*NeLocalSolverStepHook)(NeSystem* system, const NeDaeArgs* args, int32_t a,
                                      int32_t b);

// No lock: the hook is read on every use and set, if ever, before simulation starts.
NeLocalSolverStepHook ne_local_solver_step_hook_get();
void ne_local_solver_step_hook_set(NeLocalSolverStepHook hook);

// Evaluate (args, out: PmIntVector of size word 7, state) writes the integer arguments
// belonging to args (method 64) and then shows the hook args with those integers.
// NULL when an allocation fails.
NePatternEvaluator* ne_dae_call_context_create(NeSystem* system, PmAllocator* allocator);
