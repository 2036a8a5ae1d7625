#pragma once
// Index-reduction analysis: among the candidate algebraic equations, finds those whose
// algebraic-variable Jacobian rows depend on others and forms the combination C that
// isolates the hidden constraints on the differential variables, with their Jacobians
// L = C J_d, W = -C F_u and D = -C F_t.

#include <cstdint>

#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"

struct NeIrAnalysis {
    void (*update)(NeIrAnalysis* self, const NeDaeArgs* args);
    void (*parameters_changed)(NeIrAnalysis* self);
    NeDaeSizes (*sizes)(const NeIrAnalysis* self);
    void (*destroy)(NeIrAnalysis* self);
    uint8_t applies;
    uint8_t dynamic;  // re-evaluated during simulation
    uint8_t pad[6];
    const PmSparsityPattern* c_pattern;  // n x n
    PmRealVector* c_values;
    const PmSparsityPattern* l_pattern;  // n x n, the mass matrix's shape
    PmRealVector* l_values;
    PmBoolVector* differentiated;        // rows of L holding a non-zero value
    PmBoolVector* constraint_rows;       // rows of L's pattern holding entries
    const PmSparsityPattern* w_pattern;  // n x inputs
    PmRealVector* w_values;
    const PmSparsityPattern* d_pattern;  // n x 1
    PmRealVector* d_values;
    void* private_record;
};
static_assert(offsetof(NeIrAnalysis, applies) == 4 * 8 &&
              offsetof(NeIrAnalysis, c_pattern) == 5 * 8 &&
              offsetof(NeIrAnalysis, private_record) == 15 * 8);

// J (n x n, k leading differential columns), F_u and F_t (n x 1) are taken over, as are
// the two masks (one flag per equation). Candidate rows outside the flagged mask are
// tested for dependence once; flagged rows at every refresh, which happens at every
// update when refresh_always is set and otherwise when the modes or discrete states
// change. NULL when an allocation fails (everything handed over is freed).
NeIrAnalysis* ne_ir_analysis_general_create(PmMatrixExpr* J, PmMatrixExpr* F_u, PmMatrixExpr* F_t,
                                            PmBoolVector* candidate, PmBoolVector* flagged,
                                            size_t k, bool refresh_always, PmAllocator* allocator);
// The analysis evaluated once at the zero block, exact zeros dropped; it never changes.
NeIrAnalysis* ne_ir_analysis_frozen_create(PmMatrixExpr* J, PmMatrixExpr* F_u, PmMatrixExpr* F_t,
                                           PmBoolVector* candidate, PmBoolVector* flagged, size_t k,
                                           PmAllocator* allocator);
