// Linear algebra over network-system methods: the iteration matrix (mass rows, plus the
// algebraic rows of dF/dx), the state-rate solver with it factored once, and the
// block-system solver that corrects the algebraic variables after the differential ones
// have moved.
#pragma once
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_direction_solver.h"

// M (method 1 on pattern a) + rows k..n-1 of dF/dx (method 18 on pattern b), n x n. The
// patterns stay the caller's. NULL when an allocation fails.
PmMatrixExpr* ne_iteration_matrix_matfun_create(NeSystem* system, const PmSparsityPattern* a,
                                                const PmSparsityPattern* b, PmAllocator* allocator);

// What a direction solver over an iteration matrix evaluates at each solve: the right-hand
// side r from residual, and the matrix with room for its values.
struct NeIterationSystem {
    NePatternEvaluator* residual;
    PmRealVector* r;
    PmMatrixExpr* matrix;
    PmRealVector* values;
};

// The rate right-hand side (include_inputs adds the input term) over the matrix of
// ne_iteration_matrix_matfun_create. False when an allocation fails; what was made is then
// freed by ne_iteration_system_free.
bool ne_iteration_system_create(NeIterationSystem* out, NeSystem* system,
                                const PmSparsityPattern* a, const PmSparsityPattern* b,
                                int32_t include_inputs, PmAllocator* allocator);
// Adds r (r_count entries) and the values to a residual and matrix already set, either of
// which may be NULL; false when any of the four is missing.
bool ne_iteration_system_finish(NeIterationSystem* system, size_t r_count, PmAllocator* allocator);
void ne_iteration_system_free(NeIterationSystem* system, PmAllocator* allocator);

// NULL when the mass matrix is not constant (flag byte 2), method 66 flags an algebraic
// equation, or an allocation fails. The matrix is factored once, at its own block; a
// singular one makes every solve return 1.
NeDirectionSolver* ne_linear_system_solver_create(NeSystem* system, const PmSparsityPattern* a,
                                                  const PmSparsityPattern* b,
                                                  const PmLinearSolverKind* kind,
                                                  int32_t include_inputs, PmAllocator* allocator);

struct NeBlockSystemSolver {
    void* state;
    PmRealVector* correction;  // n entries; read after after_solve
    void (*before_solve)(NeBlockSystemSolver* self, const NeDaeArgs* args);
    void (*after_solve)(NeBlockSystemSolver* self, const NeDaeArgs* args);
    void (*destroy)(NeBlockSystemSolver* self);
};
static_assert(sizeof(NeBlockSystemSolver) == 5 * 8);

// J = dF/dx, G = dg/dx and M = the mass matrix as method evaluators, all taken over.
// NULL (everything handed over freed) when an allocation fails.
NeBlockSystemSolver* ne_block_system_solver_create(size_t n, size_t k, NeMethodEvaluator* J,
                                                   NeMethodEvaluator* G, NeMethodEvaluator* M,
                                                   PmAllocator* allocator);
