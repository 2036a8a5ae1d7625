// The general (re-evaluated) and frozen (evaluated once) index-reduction analyses.

#include "runtime/transforms/stages/ne_ir_analysis.h"

#include <cstring>
#include <initializer_list>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_refresh_policy.h"

namespace {

// The refreshed analysis. J and C are held in snapshots, and L, C, W and D are expressions over
// constant leaves of those snapshots. Each refresh re-evaluates them into the value vectors that
// the public record points at.
struct General {
    PmExprSnapshot* j_snapshot;
    PmExprSnapshot* c_snapshot;
    PmMatrixExpr* l_expr;
    PmRealVector* l_values;
    // Rows of L with a nonzero value at the last refresh; not_differentiated holds the complement
    // and is used to blank rows of C.
    PmBoolVector* differentiated;
    PmBoolVector* not_differentiated;
    PmBoolVector* constraint_rows;
    PmMatrixExpr* c_expr;  // C as a constant over its snapshot's values
    PmRealVector* c_values;
    PmMatrixExpr* w_expr;
    PmRealVector* w_values;
    PmMatrixExpr* d_expr;
    PmRealVector* d_values;
    NeRefreshPolicy* policy;
    PmAllocator* allocator;
    NeDaeSizes sizes;
};

// Patterns copied with exact zeros dropped and owned here. Their values live in the public
// record's vectors, which frozen_destroy also frees.
struct Frozen {
    PmSparsityPattern* c_pattern;
    PmSparsityPattern* l_pattern;
    PmSparsityPattern* w_pattern;
    PmSparsityPattern* d_pattern;
    PmAllocator* allocator;
    NeDaeSizes sizes;
};

General* general(NeIrAnalysis* a) { return static_cast<General*>(a->private_record); }

// Snapshots are re-evaluated first because every constant leaf reads their values. Then L is
// evaluated, which gives the differentiated mask, and C's values are zeroed on rows where L is
// zero. W and D, whose products were built from c_values, are evaluated after that masking.
void general_update(NeIrAnalysis* self, const NeDaeArgs* args) {
    General* g = general(self);
    if (g->policy->needs_refresh(g->policy, args) == 0) return;
    g->j_snapshot->reevaluate(g->j_snapshot, args);
    g->c_snapshot->reevaluate(g->c_snapshot, args);
    pm_expr_evaluate(g->l_expr, args, g->l_values);
    pm_sparse_row_nonzero_mask(g->differentiated, g->l_expr->pattern, g->l_values);
    // Example: differentiated {1,0,1} gives not_differentiated {0,1,0}, so only C's row 1 is
    // zeroed.
    for (size_t i = 0; i < g->differentiated->count; ++i)
        g->not_differentiated->data[i] = g->differentiated->data[i] == 0;
    pm_expr_evaluate(g->c_expr, args, g->c_values);
    pm_sparse_zero_masked_rows(g->c_values, g->c_expr->pattern, g->not_differentiated);
    pm_expr_evaluate(g->w_expr, args, g->w_values);
    pm_expr_evaluate(g->d_expr, args, g->d_values);
}

// Only asks the policy to refresh; the values change at the next update.
void general_parameters_changed(NeIrAnalysis* self) {
    NeRefreshPolicy* p = general(self)->policy;
    p->request_refresh(p);
}

NeDaeSizes general_sizes(const NeIrAnalysis* self) {
    return static_cast<const General*>(self->private_record)->sizes;
}

// Also used on a partially built record by the constructor, so members are checked before being
// freed. The allocator is set before any path that reaches here.
void general_destroy(NeIrAnalysis* self) {
    General* g = general(self);
    PmAllocator* a = g->allocator;
    pm_expr_destroy(g->l_expr);
    pm_expr_destroy(g->c_expr);
    pm_expr_destroy(g->w_expr);
    pm_expr_destroy(g->d_expr);
    // The constant leaves above borrow the snapshots' values: snapshots go last.
    if (g->c_snapshot) g->c_snapshot->destroy(g->c_snapshot);
    if (g->j_snapshot) g->j_snapshot->destroy(g->j_snapshot);
    for (PmRealVector* v : {g->l_values, g->c_values, g->w_values, g->d_values})
        if (v) pm_real_vector_free(v, a);
    for (PmBoolVector* m : {g->differentiated, g->not_differentiated, g->constraint_rows})
        if (m) pm_bool_vector_free(m, a);
    if (g->policy) g->policy->destroy(g->policy);
    a->release(a, g);
    a->release(a, self);
}

// A null expression passes through as null, so a failure earlier in the chain is caught by one
// later check.
PmRealVector* values_for(const PmMatrixExpr* e, PmAllocator* a) {
    return e != nullptr ? pm_real_vector_new(pm_pattern_nnz(e->pattern), a) : nullptr;
}

// The frozen values never change, so updates and parameter notices are ignored.
void frozen_update(NeIrAnalysis*, const NeDaeArgs*) {}
void frozen_parameters_changed(NeIrAnalysis*) {}
NeDaeSizes frozen_sizes(const NeIrAnalysis* self) {
    return static_cast<const Frozen*>(self->private_record)->sizes;
}
// differentiated is also exposed as constraint_rows and is freed only once, through this field.
void frozen_destroy(NeIrAnalysis* self) {
    auto* f = static_cast<Frozen*>(self->private_record);
    PmAllocator* a = f->allocator;
    for (PmSparsityPattern* p : {f->c_pattern, f->l_pattern, f->w_pattern, f->d_pattern})
        if (p) pm_pattern_free(p, a);
    for (PmRealVector* v : {self->c_values, self->l_values, self->w_values, self->d_values})
        if (v) pm_real_vector_free(v, a);
    if (self->differentiated) pm_bool_vector_free(self->differentiated, a);
    a->release(a, f);
    a->release(a, self);
}

}  // namespace

// Takes over J, F_u, F_t and both masks. On failed validation or allocation, everything handed
// over is freed before returning NULL.
NeIrAnalysis* ne_ir_analysis_general_create(PmMatrixExpr* J, PmMatrixExpr* F_u, PmMatrixExpr* F_t,
                                            PmBoolVector* candidate, PmBoolVector* flagged,
                                            size_t k, bool refresh_always, PmAllocator* a) {
    auto* self = pm_alloc<NeIrAnalysis>(a, 1);
    General* g = self != nullptr ? pm_alloc<General>(a, 1) : nullptr;
    const size_t n = J != nullptr ? J->pattern->n : 0;
    PmBoolVector* fixed = g != nullptr && flagged != nullptr ? pm_bool_vector_new(n, a) : nullptr;
    // k may equal n (no algebraic block). Both masks must hold one flag per column of J.
    if (fixed == nullptr || J == nullptr || k > n || candidate == nullptr ||
        candidate->count != n || flagged->count != n) {
        pm_release(a, g);
        pm_release(a, self);
        pm_expr_destroy(J);
        pm_expr_destroy(F_u);
        pm_expr_destroy(F_t);
        if (candidate) pm_bool_vector_free(candidate, a);
        if (flagged) pm_bool_vector_free(flagged, a);
        if (fixed) pm_bool_vector_free(fixed, a);
        return nullptr;
    }
    self->private_record = g;
    self->destroy = general_destroy;
    g->allocator = a;
    ne_dae_sizes_of_args(&g->sizes, pm_expr_args(J));

    // Rows outside the flagged mask are tested once; flagged rows at every refresh.
    for (size_t i = 0; i < n; ++i) fixed->data[i] = flagged->data[i] == 0;
    pm_bool_vector_free(flagged, a);

    g->j_snapshot = pm_expr_snapshot_new(J, a);
    bool ok = g->j_snapshot != nullptr;
    // J_a: the algebraic block, rows at their places, n x (n - k).
    PmMatrixExpr* j_a =
        ok ? pm_expr_embed(
                 pm_expr_block(g->j_snapshot->make_constant(g->j_snapshot), k, n, k, n, a), k, 0, 0,
                 0, a)
           : nullptr;
    // candidate and fixed go to the dependent-row expression here; when j_a could not be built,
    // they are freed instead.
    if (j_a != nullptr) {
        g->c_snapshot = pm_expr_snapshot_new(pm_expr_dependent_rows(j_a, candidate, fixed, a), a);
    } else {
        pm_bool_vector_free(candidate, a);
        pm_bool_vector_free(fixed, a);
    }
    ok = j_a != nullptr && g->c_snapshot != nullptr;
    if (ok) {
        // L = C (J rows k..n-1, columns 0..k-1, in place).
        PmMatrixExpr* j_d =
            pm_expr_block_keep_shape(g->j_snapshot->make_constant(g->j_snapshot), k, n, 0, k, a);
        // Each make_constant call gives a separate leaf over the same snapshot, so L and C share
        // the C values evaluated at refresh.
        g->l_expr = pm_expr_product(g->c_snapshot->make_constant(g->c_snapshot), j_d, a);
        g->c_expr = g->c_snapshot->make_constant(g->c_snapshot);
        g->c_values = values_for(g->c_expr, a);
    }
    ok = ok && g->l_expr != nullptr && g->c_values != nullptr;
    if (ok) {
        // W = -C F_u and D = -C F_t. When C failed, F_u and F_t were never handed on, so they are
        // freed here.
        g->w_expr =
            pm_matfun_scaled(-1.0, pm_expr_const_times(g->c_expr->pattern, g->c_values, F_u, a), a);
        g->d_expr =
            pm_matfun_scaled(-1.0, pm_expr_const_times(g->c_expr->pattern, g->c_values, F_t, a), a);
    } else {
        pm_expr_destroy(F_u);
        pm_expr_destroy(F_t);
    }
    // These allocations run even after a failure; the single check below tests them all together.
    g->l_values = values_for(g->l_expr, a);
    g->w_values = values_for(g->w_expr, a);
    g->d_values = values_for(g->d_expr, a);
    g->differentiated = pm_bool_vector_new(n, a);
    g->not_differentiated = pm_bool_vector_new(n, a);
    g->constraint_rows = pm_bool_vector_new(n, a);
    g->policy =
        refresh_always ? ne_refresh_policy_always(a) : ne_refresh_policy_on_change(&g->sizes, a);
    if (!ok || g->w_expr == nullptr || g->d_expr == nullptr || g->l_values == nullptr ||
        g->w_values == nullptr || g->d_values == nullptr || g->differentiated == nullptr ||
        g->not_differentiated == nullptr || g->constraint_rows == nullptr || g->policy == nullptr) {
        general_destroy(self);
        return nullptr;
    }
    // constraint_rows depends only on L's pattern and is set once; differentiated is recomputed at
    // every refresh.
    pm_pattern_row_mask(g->constraint_rows, g->l_expr->pattern);

    self->update = general_update;
    self->parameters_changed = general_parameters_changed;
    self->sizes = general_sizes;
    // The analysis applies, and is re-evaluated, only if L has any structural entry.
    self->applies = self->dynamic = pm_pattern_nnz(g->l_expr->pattern) > 0;
    self->c_pattern = g->c_expr->pattern;
    self->c_values = g->c_values;
    self->l_pattern = g->l_expr->pattern;
    self->l_values = g->l_values;
    self->differentiated = g->differentiated;
    self->constraint_rows = g->constraint_rows;
    self->w_pattern = g->w_expr->pattern;
    self->w_values = g->w_values;
    self->d_pattern = g->d_expr->pattern;
    self->d_values = g->d_values;
    // Fills all values once at J's own argument block before the record is returned.
    self->update(self, pm_expr_args(g->c_expr));
    return self;
}

namespace {

// A copy of the pattern and values with exact zeros dropped.
bool copy_nonzeros(const PmSparsityPattern* p, const PmRealVector* v, PmSparsityPattern** out_p,
                   PmRealVector** out_v, PmAllocator* a) {
    *out_p = pm_pattern_dup(p, a);
    *out_v = pm_real_vector_dup(v, a);
    // On failure, one output may already be set; the frozen constructor frees such copies through
    // frozen_destroy.
    if (*out_p == nullptr || *out_v == nullptr) return false;
    pm_sparse_drop_zeros_in_place(*out_p, *out_v);
    return true;
}

}  // namespace

NeIrAnalysis* ne_ir_analysis_frozen_create(PmMatrixExpr* J, PmMatrixExpr* F_u, PmMatrixExpr* F_t,
                                           PmBoolVector* candidate, PmBoolVector* flagged, size_t k,
                                           PmAllocator* a) {
    // A general analysis that is never refreshed on its own; it is updated once below and then
    // discarded.
    NeIrAnalysis* g = ne_ir_analysis_general_create(J, F_u, F_t, candidate, flagged, k, false, a);
    if (g == nullptr) return nullptr;
    auto* self = pm_alloc<NeIrAnalysis>(a, 1);
    Frozen* f = self != nullptr ? pm_alloc<Frozen>(a, 1) : nullptr;
    NeDaeSizes sizes = g->sizes(g);
    NeDaeArgs* zero = f != nullptr ? ne_dae_args_create(&sizes, a) : nullptr;
    if (zero == nullptr) {
        pm_release(a, f);
        pm_release(a, self);
        g->destroy(g);
        return nullptr;
    }
    // The copies are taken from g's patterns and values, so g is destroyed only after them; n is
    // read for the same reason.
    g->update(g, zero);
    ne_dae_args_free(zero, a);
    self->private_record = f;
    f->allocator = a;
    f->sizes = sizes;
    const size_t n = g->differentiated->count;
    bool ok = copy_nonzeros(g->c_pattern, g->c_values, &f->c_pattern, &self->c_values, a) &&
              copy_nonzeros(g->l_pattern, g->l_values, &f->l_pattern, &self->l_values, a) &&
              copy_nonzeros(g->w_pattern, g->w_values, &f->w_pattern, &self->w_values, a) &&
              copy_nonzeros(g->d_pattern, g->d_values, &f->d_pattern, &self->d_values, a);
    // differentiated is allocated only when all four copies succeeded; a null here covers every
    // failure.
    self->differentiated = ok ? pm_bool_vector_new(n, a) : nullptr;
    g->destroy(g);
    if (self->differentiated == nullptr) {
        frozen_destroy(self);
        return nullptr;
    }
    // Once zeros are dropped, every stored entry of L is nonzero, so rows with values equal rows
    // with entries. That is why constraint_rows can share this mask.
    pm_sparse_row_nonzero_mask(self->differentiated, f->l_pattern, self->l_values);
    self->update = frozen_update;
    self->parameters_changed = frozen_parameters_changed;
    self->sizes = frozen_sizes;
    self->destroy = frozen_destroy;
    // The analysis applies only if some row of L is nonzero at the zero block; it is never
    // dynamic.
    self->applies = pm_bool_vector_count_nonzero(self->differentiated) > 0;
    self->dynamic = 0;
    self->c_pattern = f->c_pattern;
    self->l_pattern = f->l_pattern;
    self->w_pattern = f->w_pattern;
    self->d_pattern = f->d_pattern;
    self->constraint_rows = self->differentiated;
    return self;
}
