#pragma once
// Keeping the differential states on the hidden constraints that index reduction took
// out of the equations: the dynamic-state projector checks the constraint residual
// (system method 42) and projects the states back with a minimum-norm correction, over
// orthogonal-projection solvers built on the dense pivoted QR of the constraint Jacobian.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

// A projection onto {x : A x = r} (A k x d). Each operation returns NULL or a message text.
struct NeProjectionSolver {
    const char* (*update)(NeProjectionSolver* self, const NeDaeArgs* args);
    const char* (*check)(NeProjectionSolver* self, const NeDaeArgs* args, const PmRealVector* r);
    // x (d entries) += the minimum-norm d with A d = r.
    const char* (*solve)(NeProjectionSolver* self, PmRealVector* x, const PmRealVector* r);
    void (*destroy)(NeProjectionSolver* self);
    void* private_record;
};
static_assert(sizeof(NeProjectionSolver) == 5 * 8);

// The basic solver over A (taken over). With full_rank set, an update whose rank is not d
// fails with "Orthogonal projection is singular.". NULL when an allocation fails.
NeProjectionSolver* ne_orthogonal_projection_create(PmMatrixExpr* A, double tolerance,
                                                    bool full_rank, PmAllocator* allocator);
// Over A and a second constraint set B (both taken over, same columns): the basic solver
// over A when B has no stored entry, else a solver over [A; B] without the rows of B that
// A already spans.
NeProjectionSolver* ne_projection_create(PmMatrixExpr* A, PmMatrixExpr* B, double tolerance,
                                         bool dynamic, PmAllocator* allocator);

struct NeDynamicStateProjector {
    // Corrects the first d states (view 5) in place; NULL or the failure text.
    const char* (*solve)(NeDynamicStateProjector* self, const NeDaeArgs* args);
    // NULL when the constraint residual is within the tolerance.
    const char* (*check)(NeDynamicStateProjector* self, const NeDaeArgs* args);
    void (*destroy)(NeDynamicStateProjector* self);
    void* private_record;
};
static_assert(sizeof(NeDynamicStateProjector) == 4 * 8);

// Takes over the evaluator of method 42, the constraint Jacobian L (methods 44/43) and
// the second constraint set B, each over all n variables; projects over their first d
// columns. NULL when an allocation fails (everything handed over is freed).
NeDynamicStateProjector* ne_dynamic_state_projector_create(NePatternEvaluator* constraint,
                                                           PmMatrixExpr* L, PmMatrixExpr* B,
                                                           bool always, bool dynamic,
                                                           double tolerance, size_t d,
                                                           PmAllocator* allocator);

// Per variable i (taken as equation i): first = flagged by method 15, or by neither 66
// nor 13; second = first and flagged by method 15. Both NULL when an allocation fails.
struct NeIrVariableMasks {
    PmBoolVector* first;
    PmBoolVector* second;
};
NeIrVariableMasks ne_ir_variable_masks_get(NeSystem* system, PmAllocator* allocator);
