// Linear-solver record and solver kinds. A solver is built over a fixed sparsity pattern,
// analysed once, then factored and solved many times with new values on that pattern.
// Callers hold a kind (a static pair of create operations) rather than an implementation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/sparse/pm_pattern.h"

struct PmLinearSolver;
struct PmLinearSolverKind;

// Numeric factorisation with values in the creation pattern's entry order; 1 on success.
typedef int (*PmLinearSolverFactorFn)(PmLinearSolver* self, const double* values);
// x (one entry per column) from b (one per row); values as last passed to factor. 1 on success.
typedef int (*PmLinearSolverSolveFn)(PmLinearSolver* self, const double* values, double* x,
                                     const double* b);
// Largest over smallest pivot magnitude of the current factorisation.
typedef double (*PmLinearSolverConditionFn)(PmLinearSolver* self);
// Bytes held by the solver; 0 where the kind does not report it.
typedef uint64_t (*PmLinearSolverMemoryFn)(PmLinearSolver* self);
typedef void (*PmLinearSolverDestroyFn)(PmLinearSolver* self);

struct PmLinearSolver {
    void* state;
    PmLinearSolverFactorFn factor;
    PmLinearSolverSolveFn solve;
    PmLinearSolverConditionFn condition;  // may be NULL
    PmLinearSolverMemoryFn memory_size;
    PmLinearSolverDestroyFn destroy;
};
static_assert(offsetof(PmLinearSolver, state) == 0);
static_assert(offsetof(PmLinearSolver, factor) == 8);
static_assert(offsetof(PmLinearSolver, solve) == 16);
static_assert(offsetof(PmLinearSolver, condition) == 24);
static_assert(offsetof(PmLinearSolver, memory_size) == 32);
static_assert(offsetof(PmLinearSolver, destroy) == 40);
static_assert(sizeof(PmLinearSolver) == 48);

// Both store a new solver in *out and return 1, or return 0 leaving *out untouched.
// k is the number of leading columns a leading-block kind orders separately; create is
// create_ex with k = the pattern's column count.
typedef int (*PmLinearSolverCreateFn)(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                      const PmSparsityPattern* pattern);
typedef int (*PmLinearSolverCreateExFn)(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                        const PmSparsityPattern* pattern, size_t k);

struct PmLinearSolverKind {
    PmLinearSolverCreateFn create;
    PmLinearSolverCreateExFn create_ex;
};
static_assert(offsetof(PmLinearSolverKind, create) == 0);
static_assert(offsetof(PmLinearSolverKind, create_ex) == 8);

inline void pm_linear_solver_destroy(PmLinearSolver* s) {
    if (s) s->destroy(s);
}

// Sparse LU: square systems, approximate-minimum-degree column order, threshold-1 pivoting.
const PmLinearSolverKind* pm_lu_solver_factory(void);
int pm_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                const PmSparsityPattern* pattern);
int pm_lu_solver_create(const PmLinearSolverKind* kind, PmLinearSolver** out,
                        const PmSparsityPattern* pattern, size_t k);

// Rank-revealing LU: any shape and rank, basic solution with the free unknowns zero. Which
// columns are basic depends on earlier factorisations too: each starts from the column order
// the last one left, accepted columns first.
const PmLinearSolverKind* pm_lu_solver_kind(void);
int pm_rank_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                     const PmSparsityPattern* pattern);
int pm_rank_lu_solver_create(const PmLinearSolverKind* kind, PmLinearSolver** out,
                             const PmSparsityPattern* pattern, size_t k);

// The two LU solvers built with the caller's allocator (state, work vector and record; the
// factors stay CSparse's). The kinds' entries build them with the default allocator.
// 1 on success; 0 with nothing left allocated.
int pm_lu_solver_create_in(PmLinearSolver** out, const PmSparsityPattern* pattern,
                           PmAllocator* allocator);
int pm_rank_lu_solver_create_in(PmLinearSolver** out, const PmSparsityPattern* pattern,
                                PmAllocator* allocator);
