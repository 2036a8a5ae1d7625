// The rate solver of split systems with a constant mass matrix and no nonlinear equation:
// every variable's time derivative from two factorisations made once.
#pragma once
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"

struct NeImplicitSolver {
    void* state;
    // 0, or 1 when a factorisation is missing or a linear solve fails.
    int (*solve)(const NeDaeArgs* args, PmRealVector* result, void* state);
    const NeDaeArgs* (*args)(const NeImplicitSolver* self);
    void (*destroy)(NeImplicitSolver* self);
};
static_assert(sizeof(NeImplicitSolver) == 4 * 8);

// NULL when flag byte 2 (constant mass matrix) is clear, some equation has method-66 flag
// set, or an allocation fails. The mass pattern stays the caller's; spare is unused.
NeImplicitSolver* ne_implicit_solver_create(NeSystem* system, const PmSparsityPattern* mass,
                                            const PmLinearSolverKind* kind, int32_t spare,
                                            PmAllocator* allocator);
int ne_implicit_solver_solve(const NeDaeArgs* args, PmRealVector* result, void* state);
const NeDaeArgs* ne_implicit_solver_args(const NeImplicitSolver* self);
void ne_implicit_solver_destroy(NeImplicitSolver* self);
