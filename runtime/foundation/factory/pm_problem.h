// Nonlinear problem records. The Newton, continuation and bounded solvers in runtime/solvers
// and the method factories here solve these in place from a start point.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmNonlinearProblem;
struct PmParamProblem;

// F(x) = 0 with n unknowns (pattern columns) and m residuals (pattern rows).
struct PmNonlinearProblem {
    void* state;
    const PmSparsityPattern* pattern;  // Jacobian pattern
    // Residual values at x into F (m entries).
    void (*residual)(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* F);
    // Jacobian values at x into J, one per pattern entry.
    void (*jacobian)(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* J);
    // Per-residual absolute tolerances at x into g (m entries).
    void (*tolerance)(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* g);
    void (*destroy)(PmNonlinearProblem* self);
};
static_assert(offsetof(PmNonlinearProblem, state) == 0);
static_assert(offsetof(PmNonlinearProblem, pattern) == 8);
static_assert(offsetof(PmNonlinearProblem, residual) == 16);
static_assert(offsetof(PmNonlinearProblem, jacobian) == 24);
static_assert(offsetof(PmNonlinearProblem, tolerance) == 32);
static_assert(offsetof(PmNonlinearProblem, destroy) == 40);

// The same with an integer parameter vector p (param_count entries) before the point.
struct PmParamProblem {
    void* state;
    const PmSparsityPattern* pattern;
    uint64_t param_count;
    void (*residual)(PmParamProblem* self, const PmIntVector* p, const PmRealVector* x,
                     PmRealVector* F);
    void (*jacobian)(PmParamProblem* self, const PmIntVector* p, const PmRealVector* x,
                     PmRealVector* J);
    void (*tolerance)(PmParamProblem* self, const PmIntVector* p, const PmRealVector* x,
                      PmRealVector* g);
    // The parameter vector that belongs to x when starting from p_in, into p_out.
    void (*update)(PmParamProblem* self, const PmIntVector* p_in, const PmRealVector* x,
                   PmIntVector* p_out);
    void (*destroy)(PmParamProblem* self);
};
static_assert(offsetof(PmParamProblem, param_count) == 16);
static_assert(offsetof(PmParamProblem, residual) == 24);
static_assert(offsetof(PmParamProblem, jacobian) == 32);
static_assert(offsetof(PmParamProblem, tolerance) == 40);
static_assert(offsetof(PmParamProblem, update) == 48);
static_assert(offsetof(PmParamProblem, destroy) == 56);
