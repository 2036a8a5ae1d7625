#pragma once
// The dense LU linear solver of generated network code: a PmLinearSolver that
// scatters the compressed-column values into a dense matrix, factors it with
// partial pivoting and solves by forward and back substitution.
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"

struct NeDenseLuState {
    int32_t m;        // rows
    int32_t n;        // columns
    double* matrix;   // m x n, column-major
    double* work;     // m
    int32_t* pivots;  // min(m, n)
    PmAllocator* allocator;
    const PmSparsityPattern* pattern;  // borrowed: the pattern it was made for
};

// {create = ne_dense_lu_solver_create_default, create_ex = ne_dense_lu_solver_create}.
const PmLinearSolverKind* ne_dense_lu_kind(void);
// 1, or 0 (*out untouched) when memory runs out or the pattern has fewer columns
// than rows. The extra argument is not used.
int ne_dense_lu_solver_create(const PmLinearSolverKind* kind, PmLinearSolver** out,
                              const PmSparsityPattern* pattern, size_t extra);
int ne_dense_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                      const PmSparsityPattern* pattern);

// The operations: factor returns 0 when a diagonal element of the factor is
// exactly 0.0 or no values are given for a non-empty pattern; solve always returns 1.
int ne_dense_lu_factor(PmLinearSolver* self, const double* values);
int ne_dense_lu_solve(PmLinearSolver* self, const double* ignored, double* x, const double* b);
uint64_t ne_dense_lu_memory_size(PmLinearSolver* self);
void ne_dense_lu_destroy(PmLinearSolver* self);
