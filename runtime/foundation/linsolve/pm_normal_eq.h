// Regularised normal equations: (A'A + D) x = A'b with a small damping diagonal D, for
// Jacobians that a direct factorisation cannot handle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmNormalSolver {
    PmAllocator* allocator;
    PmRealVector* at_values;         // values of A'
    PmSparsityPattern* at_pattern;   // pattern of A'
    PmRealVector* damping;           // n entries
    PmSparsityPattern* identity;     // n x n
    PmRealVector* sum_values;        // values on the pattern of A'A + I
    PmSparsityPattern* sum_pattern;  // pattern of A'A + I
    PmLinearSolver* inner;           // built on sum_pattern
    PmRealVector* rhs;               // A'b, n entries
    PmRealVector* work;              // n entries, zero between calls
};

// NULL when an allocation or the inner solver's creation fails.
PmNormalSolver* pm_normal_solver_new(const PmSparsityPattern* pattern,
                                     const PmLinearSolverKind* kind, PmAllocator* a);
// values: A's values on `pattern` (m x n); b has m entries, x receives n. Returns the inner
// factor's code when it is not 1, else the inner solve's.
int pm_normal_solver_solve(const double* values, double* x, const double* b, PmNormalSolver* solver,
                           const PmSparsityPattern* pattern);
void pm_normal_solver_free(PmNormalSolver* solver);
