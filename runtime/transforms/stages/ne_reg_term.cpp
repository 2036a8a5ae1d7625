// The regularisation term: the dependence analysis of J and A, the pairing S, and the
// matrices B = S W, C = S V L, F = S V M, I = S V N with the keep-selector E.

#include "runtime/transforms/stages/ne_reg_term.h"

#include <initializer_list>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/solvers/evaluators/ne_refresh_policy.h"

namespace {

// Owns everything it points to. The snapshots v, w and s are built in a chain, each over the
// previous one's constant.
struct RegPrivate {
    NeDaeArgs* args;    // the term's own block (a clone)
    PmExprSnapshot* v;  // undetermined variable directions, one per row
    PmExprSnapshot* w;  // V K
    PmExprSnapshot* s;  // the pairing
    PmSparsityPattern* e_pattern;
    PmRealVector* e_values;
    PmBoolVector* replaced;  // rows of B holding a nonzero value
    PmMatrixExpr* b;         // S W
    PmMatrixExpr* c;         // S (V L)
    PmMatrixExpr* f;         // S (V M)
    PmMatrixExpr* i;         // S (V N)
    PmRealVector* b_values;
    PmRealVector* c_values;
    PmRealVector* f_values;
    PmRealVector* i_values;
    PmBoolVector* b_columns;
    NeRefreshPolicy* policy;
    NePatternEvaluator* residual;
    PmAllocator* allocator;
};

RegPrivate* priv(NeRegTerm* t) { return static_cast<RegPrivate*>(t->private_record); }

// Does nothing unless the policy asks for a refresh. The snapshots are re-evaluated in the order
// v, w, s because each later one was built over the earlier one's constant. The products follow
// them. An equation whose row of B holds a nonzero value is marked replaced, and its E entry
// becomes 0. For example, a nonzero value in row 2 of B makes e_values[2] = 0.
void general_update(NeRegTerm* self, const NeDaeArgs* args) {
    RegPrivate* p = priv(self);
    if (p->policy->needs_refresh(p->policy, args) == 0) return;
    p->v->reevaluate(p->v, args);
    p->w->reevaluate(p->w, args);
    p->s->reevaluate(p->s, args);
    pm_expr_evaluate(p->b, args, p->b_values);
    pm_expr_evaluate(p->c, args, p->c_values);
    pm_expr_evaluate(p->f, args, p->f_values);
    pm_expr_evaluate(p->i, args, p->i_values);
    pm_sparse_row_nonzero_mask(p->replaced, p->b->pattern, p->b_values);
    for (size_t k = 0; k < p->e_values->count; ++k)
        p->e_values->data[k] = p->replaced->data[k] != 0 ? 0.0 : 1.0;
}

// Only flags the policy and always returns 0. The values change at the next update.
int32_t general_parameters_changed(NeRegTerm* self) {
    NeRefreshPolicy* policy = priv(self)->policy;
    policy->request_refresh(policy);
    return 0;
}

const NeDaeArgs* general_arguments(const NeRegTerm* self) {
    return static_cast<const RegPrivate*>(self->private_record)->args;
}

// Every member is checked for null, so the failure path of the constructor can call this on a
// partly built record.
void general_destroy(NeRegTerm* self) {
    RegPrivate* p = priv(self);
    PmAllocator* a = p->allocator;
    // Constant leaves borrow the snapshots' values: the products go first, then each
    // snapshot before the one it was built over.
    for (PmMatrixExpr* e : {p->b, p->c, p->f, p->i}) pm_expr_destroy(e);
    for (PmExprSnapshot* s : {p->s, p->w, p->v})
        if (s) s->destroy(s);
    for (PmRealVector* v : {p->e_values, p->b_values, p->c_values, p->f_values, p->i_values})
        if (v) pm_real_vector_free(v, a);
    for (PmBoolVector* m : {p->replaced, p->b_columns})
        if (m) pm_bool_vector_free(m, a);
    if (p->e_pattern) pm_pattern_free(p->e_pattern, a);
    if (p->policy) p->policy->destroy(p->policy);
    if (p->residual) p->residual->destroy(p->residual);
    if (p->args) ne_dae_args_free(p->args, a);
    a->release(a, p);
    a->release(a, self);
}

// Passes null through, so a failed product shows up in the single null check after construction.
PmRealVector* values_for(const PmMatrixExpr* e, PmAllocator* a) {
    return e != nullptr ? pm_real_vector_new(pm_pattern_nnz(e->pattern), a) : nullptr;
}

// S times the expression X (taken over), S being the pairing snapshot's constant.
PmMatrixExpr* paired(RegPrivate* p, PmMatrixExpr* x, PmAllocator* a) {
    // The operand is destroyed when the product cannot be formed, so ownership of x is always
    // consumed.
    if (p->s == nullptr || x == nullptr) {
        pm_expr_destroy(x);
        return nullptr;
    }
    return pm_expr_product(p->s->make_constant(p->s), x, a);
}
// V times X (taken over).
PmMatrixExpr* directed(RegPrivate* p, PmMatrixExpr* x, PmAllocator* a) {
    if (p->v == nullptr || x == nullptr) {
        pm_expr_destroy(x);
        return nullptr;
    }
    return pm_expr_product(p->v->make_constant(p->v), x, a);
}

// Cleanup for the early failure path, where nothing is held by a private record yet.
void free_all(std::initializer_list<PmMatrixExpr*> exprs,
              std::initializer_list<PmBoolVector*> masks, NePatternEvaluator* residual,
              PmAllocator* a) {
    for (PmMatrixExpr* e : exprs) pm_expr_destroy(e);
    for (PmBoolVector* m : masks)
        if (m) pm_bool_vector_free(m, a);
    if (residual) residual->destroy(residual);
}

}  // namespace

NeRegTerm* ne_reg_solver_create(PmMatrixExpr* A, NePatternEvaluator* residual, PmBoolVector* fixed,
                                PmBoolVector* candidate, PmMatrixExpr* J, PmMatrixExpr* K,
                                PmMatrixExpr* L, PmMatrixExpr* M, PmMatrixExpr* N,
                                PmBoolVector* fixed_vars, PmBoolVector* selected_vars,
                                bool refresh_always, bool on_request, double threshold,
                                PmAllocator* a) {
    const bool given =
        A && residual && fixed && candidate && J && K && L && M && N && fixed_vars && selected_vars;
    // The equation count comes from A's rows and the variable count from J's columns. Both are 0
    // when the matrix is missing, so the size test fails.
    const size_t equations = A ? A->pattern->m : 0, variables = J ? J->pattern->n : 0;
    const bool sized = given && fixed->count == equations && candidate->count == equations &&
                       J->pattern->m == equations && fixed_vars->count == variables &&
                       selected_vars->count == variables && K->pattern->m == variables &&
                       L->pattern->m == variables && M->pattern->m == variables &&
                       N->pattern->m == variables;
    // Each allocation is attempted only after the previous one succeeds, so a null args covers
    // every earlier failure.
    auto* self = sized ? pm_alloc<NeRegTerm>(a, 1) : nullptr;
    auto* p = self ? pm_alloc<RegPrivate>(a, 1) : nullptr;
    NeDaeArgs* args = p ? ne_dae_args_clone(pm_expr_args(A), a) : nullptr;
    if (args == nullptr) {
        pm_release(a, p);
        pm_release(a, self);
        // Everything handed over is freed here, the residual included, as ownership was taken.
        free_all({A, J, K, L, M, N}, {fixed, candidate, fixed_vars, selected_vars}, residual, a);
        return nullptr;
    }
    self->private_record = p;
    p->allocator = a;
    p->args = args;
    p->residual = residual;
    // Dynamic when some selected variable or candidate equation lies outside the fixed set, by
    // count. Example: 3 fixed and 5 candidate equations make it dynamic.
    const bool dynamic =
        pm_bool_vector_count_nonzero(fixed_vars) < pm_bool_vector_count_nonzero(selected_vars) ||
        pm_bool_vector_count_nonzero(fixed) < pm_bool_vector_count_nonzero(candidate);

    // V: rows combining dependent columns of J; W = V K; A': rows combining the rows of A
    // each candidate equation depends on; S pairs them.
    PmMatrixExpr* jt = pm_expr_transpose(J, a);
    // When the transpose fails, pm_expr_dependent_rows is never reached, so the two variable masks
    // it would have taken are freed below.
    p->v = jt ? pm_expr_snapshot_new(pm_expr_dependent_rows(jt, selected_vars, fixed_vars, a), a)
              : nullptr;
    if (jt == nullptr) free_all({}, {selected_vars, fixed_vars}, nullptr, a);
    p->w = p->v ? pm_expr_snapshot_new(directed(p, K, a), a) : nullptr;
    // K is only consumed by directed(), so it is freed here when V is missing.
    if (p->v == nullptr) pm_expr_destroy(K);
    // A' is built in any case. It is handed to the selection, or destroyed below when W is
    // missing.
    PmMatrixExpr* a_dep = pm_expr_dependent_rows(A, candidate, fixed, a);
    p->s = p->w ? pm_expr_snapshot_new(ne_reg_selection_create(a_dep, p->w->make_constant(p->w),
                                                               residual, threshold, a),
                                       a)
                : nullptr;
    if (p->w == nullptr) pm_expr_destroy(a_dep);
    // B = S W. The null handling in paired() and directed() carries any earlier failure into null
    // c, f and i.
    p->b = p->w ? paired(p, p->w->make_constant(p->w), a) : nullptr;
    p->c = paired(p, directed(p, L, a), a);
    p->f = paired(p, directed(p, M, a), a);
    p->i = paired(p, directed(p, N, a), a);
    p->b_values = values_for(p->b, a);
    p->c_values = values_for(p->c, a);
    p->f_values = values_for(p->f, a);
    p->i_values = values_for(p->i, a);
    // E starts as the identity pattern; update writes 0 into the entries of replaced equations.
    p->e_pattern = pm_pattern_new_identity(equations, a);
    p->e_values = pm_real_vector_new(equations, a);
    p->replaced = pm_bool_vector_new(equations, a);
    p->b_columns = pm_bool_vector_new(variables, a);
    // on_request takes precedence over refresh_always. With neither, the on-change policy is sized
    // from the cloned block.
    p->policy = on_request       ? ne_refresh_policy_on_request(a)
                : refresh_always ? ne_refresh_policy_always(a)
                                 : nullptr;
    if (!on_request && !refresh_always) {
        NeDaeSizes sizes;
        ne_dae_sizes_of_args(&sizes, args);
        p->policy = ne_refresh_policy_on_change(&sizes, a);
    }
    // A null product leaves its values null, so this one check also guards the b->pattern read
    // below.
    if (!p->b_values || !p->c_values || !p->f_values || !p->i_values || !p->e_pattern ||
        !p->e_values || !p->replaced || !p->b_columns || !p->policy) {
        general_destroy(self);
        return nullptr;
    }
    pm_pattern_col_mask(p->b_columns, p->b->pattern);

    self->update = general_update;
    self->parameters_changed = general_parameters_changed;
    self->arguments = general_arguments;
    self->destroy = general_destroy;
    // applies is set when the pattern held by the pairing snapshot's state has at least one entry.
    self->applies = pm_pattern_nnz(p->s->state->a->pattern) > 0;
    self->dynamic = dynamic;
    self->e_pattern = p->e_pattern;
    self->e_values = p->e_values;
    self->b_pattern = p->b->pattern;
    self->b_values = p->b_values;
    self->c_pattern = p->c->pattern;
    self->c_values = p->c_values;
    self->f_pattern = p->f->pattern;
    self->f_values = p->f_values;
    self->i_pattern = p->i->pattern;
    self->i_values = p->i_values;
    self->b_columns = p->b_columns;
    // The first update runs at the term's own block, and the policy decides whether it refreshes.
    self->update(self, p->args);
    return self;
}

// The constant copy.
namespace {

// Owns copies of the five patterns. The value vectors it owns are reached through the NeRegTerm
// fields.
struct Cached {
    NeDaeArgs* args;
    PmSparsityPattern* patterns[5];  // E, B, C, F, I
    PmAllocator* allocator;
};

// The copy never refreshes; its values stay as captured.
void cached_update(NeRegTerm*, const NeDaeArgs*) {}
int32_t cached_parameters_changed(NeRegTerm*) { return 0; }
const NeDaeArgs* cached_arguments(const NeRegTerm* self) {
    return static_cast<const Cached*>(self->private_record)->args;
}
void cached_destroy(NeRegTerm* self) {
    auto* c = static_cast<Cached*>(self->private_record);
    PmAllocator* a = c->allocator;
    for (PmSparsityPattern* p : c->patterns)
        if (p) pm_pattern_free(p, a);
    for (PmRealVector* v :
         {self->e_values, self->b_values, self->c_values, self->f_values, self->i_values})
        if (v) pm_real_vector_free(v, a);
    if (self->b_columns) pm_bool_vector_free(self->b_columns, a);
    if (c->args) ne_dae_args_free(c->args, a);
    a->release(a, c);
    a->release(a, self);
}

}  // namespace

// A null, non-applying or dynamic term, or one already cached, is returned as it is. An already
// cached term is recognised by its update pointer, so the cast to RegPrivate below only meets
// general terms.
NeRegTerm* ne_reg_term_cache_create(NeRegTerm* term) {
    // A copy is constant already.
    if (term == nullptr || !term->applies || term->dynamic || term->update == cached_update)
        return term;
    PmAllocator* a = static_cast<RegPrivate*>(term->private_record)->allocator;
    // Forces the values to be current at the term's own block before they are copied.
    term->update(term, term->arguments(term));
    auto* self = pm_alloc<NeRegTerm>(a, 1);
    auto* c = self ? pm_alloc<Cached>(a, 1) : nullptr;
    if (c == nullptr) {
        pm_release(a, self);
        term->destroy(term);
        return nullptr;
    }
    c->allocator = a;
    self->private_record = c;
    self->update = cached_update;
    self->parameters_changed = cached_parameters_changed;
    self->arguments = cached_arguments;
    self->destroy = cached_destroy;
    self->applies = 1;
    self->dynamic = 0;
    c->args = ne_dae_args_clone(term->arguments(term), a);
    const PmSparsityPattern* from[5] = {term->e_pattern, term->b_pattern, term->c_pattern,
                                        term->f_pattern, term->i_pattern};
    const PmRealVector* values[5] = {term->e_values, term->b_values, term->c_values, term->f_values,
                                     term->i_values};
    PmRealVector** to[5] = {&self->e_values, &self->b_values, &self->c_values, &self->f_values,
                            &self->i_values};
    bool ok = c->args != nullptr;
    // Stops at the first failed duplicate. A null b_columns then stands for any failure, including
    // a failed args clone.
    for (int k = 0; k < 5 && ok; ++k) {
        c->patterns[k] = pm_pattern_dup(from[k], a);
        *to[k] = pm_real_vector_dup(values[k], a);
        ok = c->patterns[k] != nullptr && *to[k] != nullptr;
    }
    self->b_columns = ok ? pm_bool_vector_dup(term->b_columns, a) : nullptr;
    // The original is destroyed on success and on failure alike, as the copy never refers to it.
    term->destroy(term);
    if (self->b_columns == nullptr) {
        cached_destroy(self);
        return nullptr;
    }
    // The pattern fields are only published once every copy has succeeded.
    self->e_pattern = c->patterns[0];
    self->b_pattern = c->patterns[1];
    self->c_pattern = c->patterns[2];
    self->f_pattern = c->patterns[3];
    self->i_pattern = c->patterns[4];
    return self;
}
