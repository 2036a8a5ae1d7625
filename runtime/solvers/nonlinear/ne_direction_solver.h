// Direction solvers: factor an iteration matrix over a network system and solve for one
// direction (the whole system, or its leading differential block).
#pragma once
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"

struct NeDirectionSolver {
    void* state;
    // 0 on success, 1 on failure (out is then zero).
    int (*solve)(const NeDaeArgs* args, PmRealVector* out, void* state);
    void (*statistics)(PmMethodStatistics* out, NeDirectionSolver* self);
    void (*destroy)(NeDirectionSolver* self);
};
static_assert(sizeof(NeDirectionSolver) == 4 * 8);

// The rates A^-1 r with A the iteration matrix over the mass pattern a and the Jacobian
// pattern b (both stay the caller's) and r the rate right-hand side; include_inputs adds
// the input term to r. NULL when an allocation or the solver fails.
NeDirectionSolver* ne_direction_solver_create(NeSystem* system, const PmSparsityPattern* a,
                                              const PmSparsityPattern* b,
                                              const PmLinearSolverKind* kind,
                                              int32_t include_inputs, PmAllocator* allocator);
// The leading k = size word 3 entries M_dd^-1 F_d; the rest of out is zero.
NeDirectionSolver* ne_direction_solver_create_block(NeSystem* system,
                                                    const PmLinearSolverKind* kind,
                                                    PmAllocator* allocator);
