#pragma once
// The regularisation term: for a network whose algebraic part is singular it pairs
// redundant candidate equations with undetermined variable directions, and supplies
// the equation keep-selector E and the matrices B, C, F and I that replace each paired
// equation by B x + C u + F t + I (read by the "ne_ss_reg_" stage).

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

struct NeRegTerm {
    void (*update)(NeRegTerm* self, const NeDaeArgs* args);
    int32_t (*parameters_changed)(NeRegTerm* self);
    const NeDaeArgs* (*arguments)(const NeRegTerm* self);
    void (*destroy)(NeRegTerm* self);
    uint8_t applies;  // the pairing has at least one entry
    uint8_t dynamic;  // re-evaluated during simulation
    uint8_t pad[6];
    const PmSparsityPattern* e_pattern;  // equations x equations, identity
    PmRealVector* e_values;              // 1 for equations kept, 0 for those replaced
    const PmSparsityPattern* b_pattern;  // equations x variables
    PmRealVector* b_values;
    const PmSparsityPattern* c_pattern;  // equations x inputs
    PmRealVector* c_values;
    const PmSparsityPattern* f_pattern;  // equations x 1 (time)
    PmRealVector* f_values;
    const PmSparsityPattern* i_pattern;  // equations x 1
    PmRealVector* i_values;
    PmBoolVector* b_columns;  // the variables B touches
    void* private_record;
};
static_assert(offsetof(NeRegTerm, applies) == 4 * 8 && offsetof(NeRegTerm, e_pattern) == 5 * 8 &&
              offsetof(NeRegTerm, b_columns) == 15 * 8 &&
              offsetof(NeRegTerm, private_record) == 16 * 8);

// A: [J_x | J_u | J_t | J_27] (equations x columns); residual: method 12; fixed and
// candidate: equation masks (fixed rows are tested for redundancy once, the other
// candidates at every refresh); J: J_x; K, L, M, N: the constant matrices of methods
// 74/75, 76/77, 78/79 and 80/81 (variables x variables, x inputs, x 1, x 1); fixed_vars
// and selected_vars: the method-72 and method-73 masks. Refreshes on request when
// on_request is set, else at every update when refresh_always, else when the modes or
// discrete states change. threshold bounds the combined residual of a pairable
// equation. Everything handed over is taken over, also on failure; NULL when the sizes
// disagree or an allocation fails.
NeRegTerm* ne_reg_solver_create(PmMatrixExpr* A, NePatternEvaluator* residual, PmBoolVector* fixed,
                                PmBoolVector* candidate, PmMatrixExpr* J, PmMatrixExpr* K,
                                PmMatrixExpr* L, PmMatrixExpr* M, PmMatrixExpr* N,
                                PmBoolVector* fixed_vars, PmBoolVector* selected_vars,
                                bool refresh_always, bool on_request, double threshold,
                                PmAllocator* allocator);

// A term that applies and is not dynamic becomes a constant copy evaluated once at its
// own block (the given term destroyed); any other term is returned as it is. NULL (the
// term destroyed) when the copy cannot be allocated.
NeRegTerm* ne_reg_term_cache_create(NeRegTerm* term);

// The pairing matrix S (equations x rows of W): every entry between an equation with
// entries in A' (the dependent-rows combination of the candidate equations) and a row
// of W with entries. At each evaluation an equation is available when its row of A'
// holds a nonzero value and |A' f| stays within threshold / sqrt(equations) (f: the
// residual); each nonzero row of W, in increasing order, takes the first available
// equation. A' and W are taken over, the residual evaluator is borrowed. NULL when an
// allocation fails.
PmMatrixExpr* ne_reg_selection_create(PmMatrixExpr* A_dep, PmMatrixExpr* W,
                                      NePatternEvaluator* residual, double threshold,
                                      PmAllocator* allocator);
