// The F-Jacobian bundles of the network adapter.

#include <initializer_list>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/stages/ne_network_method_evaluator.h"

namespace {

// V D (U - W): V the residual's derivative over the delayed values, D diagonal with borrowed
// values, U ones (time flag) or empty, W over the delay pair. NULL (nothing left) on failure.
PmMatrixExpr* delay_term(NeGeneratedNetwork* g, PmAllocator* a, NeNetworkMethodId dp,
                         NeNetworkMethodId dv, bool time_flag, const NeDaeArgsExt* block,
                         const PmRealVector* diagonal, size_t columns) {
    // D is square, one row per delayed expression.
    const size_t d = diagonal->count;
    const PmRealVector* st = &block->start_time;
    const PmRealVector* dl = &block->delayed;
    // V and W both read the block's start time and delayed values.
    PmMatrixExpr* v = ne_network_method_evaluator_create(
        g, NE_G34_DF_DELAYED_PATTERN, NE_G35_DF_DELAYED_VALUES, st, dl, block, a);
    PmMatrixExpr* w = ne_network_method_evaluator_create(g, dp, dv, st, dl, block, a);
    if (v == nullptr || w == nullptr) {
        pm_expr_destroy(v);
        pm_expr_destroy(w);
        return nullptr;
    }
    // The constant leaves share V's argument block.
    const NeDaeArgs* args = pm_expr_args(v);
    // D's values are borrowed: the bundle frees the diagonal, not this leaf.
    PmSparsityPattern* dpat = pm_pattern_new_identity(d, a);
    PmMatrixExpr* dleaf =
        dpat ? pm_matfun_constant_create(dpat, diagonal, dpat, nullptr, args, nullptr, a) : nullptr;
    // U is d by the constant part's column count. It is full of ones with the time flag, otherwise
    // empty, so U - W becomes -W.
    PmSparsityPattern* upat =
        time_flag ? pm_pattern_new_full(d, columns, a) : pm_pattern_new_empty(d, columns, a);
    PmRealVector* uval = upat ? pm_real_vector_new(pm_pattern_nnz(upat), a) : nullptr;
    if (uval != nullptr) pm_real_vector_fill(uval, 1.0);
    PmMatrixExpr* u = uval ? pm_matfun_constant_owned(upat, uval, args, a) : nullptr;
    if (uval == nullptr) {
        if (upat != nullptr) pm_pattern_free(upat, a);
    }
    PmMatrixExpr* u_minus_w = pm_expr_sum(u, pm_matfun_scaled(-1.0, w, a), a);
    // Built as V (D (U - W)).
    return pm_expr_product(v, pm_expr_product(dleaf, u_minus_w, a), a);
}

// The constant part's rows that hold entries, from its transpose.
bool list_used_rows(NeNetworkMatrixBlocks* b, PmAllocator* a) {
    // The transpose's used columns are the rows of the constant part.
    b->constant_rows_used = pm_pattern_used_cols(b->constant_rows_pattern, a);
    return b->constant_rows_used != nullptr;
}

}  // namespace

NeNetworkMatrixBlocks* ne_network_matrix_blocks_create(NeGeneratedNetwork* g,
                                                       PmAllocator* allocator, NeNetworkMethodId cp,
                                                       NeNetworkMethodId cv, NeNetworkMethodId vp,
                                                       NeNetworkMethodId vv, NeNetworkMethodId dp,
                                                       NeNetworkMethodId dv, bool time_flag,
                                                       const NeDaeArgsExt* block) {
    PmAllocator* a = allocator;
    // Only the constant pair is checked here; the evaluator creation decides for the variable and
    // delay pairs.
    for (int32_t j : {cp, cv})
        if (j < 0 || j >= NE_NETWORK_METHOD_COUNT || !g->methods[j] || !g->allocators[j])
            return nullptr;
    auto* b = pm_alloc<NeNetworkMatrixBlocks>(a, 1);
    if (b == nullptr) return nullptr;
    b->allocator = a;
    // Nulled before the first failure point, so the free can tell which parts exist.
    b->constant_rows_pattern = nullptr;
    b->constant_rows_values = nullptr;
    b->constant_rows_used = nullptr;
    b->constant_pattern = static_cast<PmSparsityPattern*>(g->allocators[cp](g, a));
    b->constant_values = static_cast<PmRealVector*>(g->allocators[cv](g, a));
    PmMatrixExpr* variable = ne_network_method_evaluator_create(g, vp, vv, &block->start_time,
                                                                &block->delayed, block, a);
    if (b->constant_pattern == nullptr || b->constant_values == nullptr || variable == nullptr) {
        pm_expr_destroy(variable);
        ne_network_matrix_blocks_free(b);
        return nullptr;
    }
    // Evaluated once at the block. Example: entries (0,1)=2, (1,1)=0 and (1,2)=5 lose the zero;
    // the transpose then holds 2 entries, and the used rows are {0, 1}.
    g->methods[cp](g, block, b->constant_pattern);
    g->methods[cv](g, block, b->constant_values);
    pm_sparse_drop_zeros_in_place(b->constant_pattern, b->constant_values);
    b->constant_rows_pattern = pm_pattern_transpose(b->constant_pattern, a);
    // Sized after the zero drop, so it matches the pruned pattern.
    b->constant_rows_values = pm_real_vector_new(pm_pattern_nnz(b->constant_pattern), a);
    if (b->constant_rows_pattern == nullptr || b->constant_rows_values == nullptr) {
        pm_expr_destroy(variable);
        ne_network_matrix_blocks_free(b);
        return nullptr;
    }
    pm_values_transpose(b->constant_rows_values, b->constant_rows_pattern, b->constant_values,
                        b->constant_pattern);
    if (!list_used_rows(b, a)) {
        pm_expr_destroy(variable);
        ne_network_matrix_blocks_free(b);
        return nullptr;
    }

    const size_t delays = ne_generated_network_count(g, 26);
    if (delays > 0) {
        // Storage for D's values, borrowed by the delay term's diagonal leaf.
        b->delay_diagonal = pm_real_vector_new(delays, a);
        PmMatrixExpr* term = b->delay_diagonal
                                 ? delay_term(g, a, dp, dv, time_flag, block, b->delay_diagonal,
                                              b->constant_pattern->n)
                                 : nullptr;
        // On success the sum takes the place of the variable part; on failure the variable part is
        // destroyed before the bundle is freed.
        variable = term ? pm_expr_sum(variable, term, a) : (pm_expr_destroy(variable), nullptr);
        if (variable == nullptr) {
            ne_network_matrix_blocks_free(b);
            return nullptr;
        }
    }
    // Points into the expression that total owns; it is not freed separately.
    b->variable_pattern = variable->pattern;
    // The constant pattern and values stay the bundle's and are freed in
    // ne_network_matrix_blocks_free.
    PmMatrixExpr* constant =
        pm_matfun_constant(b->constant_pattern, b->constant_values, pm_expr_args(variable), a);
    b->total = pm_expr_sum(constant, variable, a);
    if (b->total == nullptr) {
        ne_network_matrix_blocks_free(b);
        return nullptr;
    }
    return b;
}

void ne_network_matrix_blocks_free(NeNetworkMatrixBlocks* b) {
    if (b == nullptr) return;
    PmAllocator* a = b->allocator;
    // Destroying total also covers the variable, constant and delay expressions it was built from.
    pm_expr_destroy(b->total);
    if (b->constant_pattern) pm_pattern_free(b->constant_pattern, a);
    if (b->constant_values) pm_real_vector_free(b->constant_values, a);
    if (b->delay_diagonal) pm_real_vector_free(b->delay_diagonal, a);
    if (b->constant_rows_pattern) pm_pattern_free(b->constant_rows_pattern, a);
    if (b->constant_rows_values) pm_real_vector_free(b->constant_rows_values, a);
    if (b->constant_rows_used) pm_int_vector_free(b->constant_rows_used, a);
    a->release(a, b);
}
