// Building the regularisation stage: the term over the wrapped system's Jacobians and
// constant matrices, then the regularised matrix functions, patterns and flags.

#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/transforms/stages/ne_ss_reg.h"

namespace {

void* eval_new(NeSystem* s, const NeDaeArgs* zero, int k, PmAllocator* a) {
    // Evaluates method k on the zero block into a result the callee allocates; on failure the
    // result is null.
    return s->w400_eval_into_new(s, zero, a, k);
}
PmBoolVector* flags_at(NeSystem* s, const NeDaeArgs* zero, int k, PmAllocator* a) {
    return static_cast<PmBoolVector*>(eval_new(s, zero, k, a));
}

// A constant matrix (its values method k, then its pattern method), evaluated once.
PmMatrixExpr* constant_matrix(NeSystem* s, const NeDaeArgs* zero, NeSystemMethodId k,
                              PmAllocator* a) {
    // Both the values and the pattern are needed. If either cannot be made, the other is freed
    // here. Otherwise both pass to pm_matfun_constant_owned, which owns them.
    auto* values = static_cast<PmRealVector*>(eval_new(s, zero, k, a));
    auto* pattern =
        static_cast<PmSparsityPattern*>(eval_new(s, zero, ne_system_pattern_method(k), a));
    if (values == nullptr || pattern == nullptr) {
        if (values) pm_real_vector_free(values, a);
        if (pattern) pm_pattern_free(pattern, a);
        return nullptr;
    }
    return pm_matfun_constant_owned(pattern, values, zero, a);
}

// [J_x | J_u | J_t | J_27].
PmMatrixExpr* combined_jacobian(NeSystem* s, PmAllocator* a) {
    PmMatrixExpr* x = ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
    PmMatrixExpr* u = ne_method_evaluator_create(s, NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN, a);
    PmMatrixExpr* t = ne_method_evaluator_create(s, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN, a);
    PmMatrixExpr* e =
        ne_method_evaluator_create(s, NE_M28_DF_EXTRA_VALUES, NE_M27_DF_EXTRA_PATTERN, a);
    // If any evaluator cannot be made, all four are handed to pm_expr_destroy and none is joined.
    if (!x || !u || !t || !e) {
        for (PmMatrixExpr* m : {x, u, t, e}) pm_expr_destroy(m);
        return nullptr;
    }
    // Each pm_expr_hcat consumes its operands. On each failure only the operands not yet handed to
    // an hcat are destroyed: t when xu fails, and e when xut fails. A null at any step makes the
    // result null.
    PmMatrixExpr* xu = pm_expr_hcat(x, u, a);
    PmMatrixExpr* xut = xu ? pm_expr_hcat(xu, t, a) : nullptr;
    if (xu == nullptr) pm_expr_destroy(t);
    PmMatrixExpr* all = xut ? pm_expr_hcat(xut, e, a) : nullptr;
    if (xut == nullptr) pm_expr_destroy(e);
    return all;
}

// The term over the system at its zero block (step 2 of the build), cached when constant.
// *m14_covered: every equation flagged in method 16 beyond the differential rows is
// also flagged in method 14.
NeRegTerm* term_create(NeSystem* s, const NeDaeArgs* zero, const NeSolverConfig* config,
                       bool* m14_covered, PmAllocator* a) {
    const size_t n = s->w2_equations, k = s->w3_differential;
    PmBoolVector* m69 = flags_at(s, zero, NE_M69_EQUATION_FLAGS_E, a);
    PmBoolVector* m13 = flags_at(s, zero, NE_M13_EQUATION_FLAGS_A, a);
    PmBoolVector* m16 = flags_at(s, zero, NE_M16_EQUATION_FLAGS_D, a);
    PmBoolVector* fixed = pm_bool_vector_new(n, a);
    bool ok = m69 && m13 && m16 && fixed;
    if (ok) {
        // fixed marks equations past the k differential rows that have neither an E nor an A flag.
        // m16 is cleared on the differential rows. With n = 4 and k = 1, row 0 is never fixed and
        // always loses its m16 flag, while row 2 with m69 and m13 both 0 becomes fixed.
        for (size_t i = 0; i < n; ++i) {
            fixed->data[i] = i >= k && m69->data[i] == 0 && m13->data[i] == 0;
            if (i < k) m16->data[i] = 0;
        }
        *m14_covered = ne_system_m14_covers(s, m16, a);
        for (size_t i = 0; i < n; ++i) m16->data[i] = m16->data[i] || fixed->data[i];
    }
    // m69 and m13 are only read here, so they are freed. fixed and m16 go to the term on success,
    // and are freed here only on failure.
    for (PmBoolVector* v : {m69, m13})
        if (v) pm_bool_vector_free(v, a);
    if (!ok) {
        for (PmBoolVector* v : {m16, fixed})
            if (v) pm_bool_vector_free(v, a);
        return nullptr;
    }
    NeRegTerm* term = ne_reg_solver_create(
        combined_jacobian(s, a), ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, a), fixed, m16,
        ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a),
        constant_matrix(s, zero, NE_M74_CONST_A_VALUES, a),
        constant_matrix(s, zero, NE_M76_CONST_B_VALUES, a),
        constant_matrix(s, zero, NE_M78_CONST_C_VALUES, a),
        constant_matrix(s, zero, NE_M80_CONST_D_VALUES, a),
        flags_at(s, zero, NE_M72_FIXED_VARIABLES, a),
        flags_at(s, zero, NE_M73_SELECTED_VARIABLES, a), config->fixed_iteration != 0, *m14_covered,
        config->tolerance, a);
    // The term is wrapped by ne_reg_term_cache_create before it is returned; the comment above
    // says the cache applies when the term is constant.
    return ne_reg_term_cache_create(term);
}

// E X + Y for the wrapped values method k over pattern j (Y may be NULL).
PmMatrixExpr* regularised(NeSystem* w, const NeRegTerm* t, int k, int j,
                          const PmSparsityPattern* y_pattern, const PmRealVector* y_values,
                          const NeDaeArgs* zero, PmAllocator* a) {
    // Builds E X, with E taken from the term and X the wrapped method's values over pattern j.
    // When y_pattern is null, E X is returned alone. If Y cannot be made, E X is destroyed so
    // nothing is left half-built.
    PmMatrixExpr* x = ne_method_evaluator_create(w, k, j, a);
    PmMatrixExpr* ex = x ? pm_expr_const_times(t->e_pattern, t->e_values, x, a) : nullptr;
    if (ex == nullptr || y_pattern == nullptr) return ex;
    PmMatrixExpr* y = pm_matfun_constant(y_pattern, y_values, zero, a);
    if (y == nullptr) {
        pm_expr_destroy(ex);
        return nullptr;
    }
    return pm_expr_sum(ex, y, a);
}

// (E P) united with Q, P the wrapped pattern method j.
PmSparsityPattern* extended(NeSystem* w, const NeDaeArgs* zero, int j, const PmSparsityPattern* E,
                            const PmSparsityPattern* Q, PmAllocator* a) {
    // The wrapped pattern P and the product E P are temporary: both are freed whichever step
    // fails, and only the sum is returned, or null.
    auto* p = static_cast<PmSparsityPattern*>(eval_new(w, zero, j, a));
    PmSparsityPattern* ep = p ? pm_pattern_product(E, p, a) : nullptr;
    PmSparsityPattern* r = ep ? pm_pattern_sum(ep, Q, a) : nullptr;
    if (p) pm_pattern_free(p, a);
    if (ep) pm_pattern_free(ep, a);
    return r;
}

// Step 5 of the build: the new flag vectors from the wrapped ones and B's column mask.
bool build_flags(NeRegStageData* d, bool m14_covered) {
    // On failure the vectors already taken stay in d->flags, and ne_ss_reg_free releases them.
    for (int f = 0; f < 8; ++f) {
        d->flags[f] = flags_at(d->wrapped, d->zero, ne_flag_set_methods[f], d->allocator);
        if (d->flags[f] == nullptr) return false;
    }
    const PmBoolVector* mask = d->term->b_columns;
    // Every position set in B's column mask becomes set in each flag vector. The exception is
    // method 14, which is cleared there when m14_covered is false. With mask {0,1,0} and flags
    // {1,1,1} for method 14, not covered, the result is {1,0,1}. Positions past either vector's
    // count are left alone.
    for (int f = 0; f < 8; ++f) {
        PmBoolVector* v = d->flags[f];
        const bool clear = ne_flag_set_methods[f] == NE_M14_EQUATION_FLAGS_B && !m14_covered;
        for (size_t i = 0; i < v->count && i < mask->count; ++i)
            if (mask->data[i]) v->data[i] = clear ? 0 : 1;
    }
    return true;
}

}  // namespace

void ne_ss_reg_free(NeSystem* s) {
    // Tolerant of a record left partly built by ne_ss_reg_system_wrap: each part is freed only
    // when present.
    auto* d = static_cast<NeRegStageData*>(s->w416_private);
    PmAllocator* a = d->allocator;
    NeSystem* w = d->wrapped;
    // The matrix functions borrow the term's values and the zero block.
    for (PmMatrixExpr* m : d->matfun) pm_expr_destroy(m);
    if (d->term) d->term->destroy(d->term);
    if (d->zero) ne_dae_args_free(d->zero, a);
    for (PmBoolVector* v : d->flags)
        if (v) pm_bool_vector_free(v, a);
    for (PmSparsityPattern* p : {d->p21, d->p24})
        if (p) pm_pattern_free(p, a);
    if (d->work) pm_real_vector_free(d->work, a);
    // Results 89 and 90 are freed through the wrapped system's own free table, so the wrapped
    // reference is released only after them.
    if (d->m89) w->free[NE_M89_VARIABLE_TOLERANCES](d->m89, a);
    if (d->m90) w->free[NE_M90_EQUATION_TOLERANCES](d->m90, a);
    a->release(a, d);
    a->release(a, s);
    ne_system_release(w, a);
}

NeSystem* ne_ss_reg_system_create(NeSystem* w, const NeSolverConfig* config, PmAllocator* a) {
    if (w == nullptr) return nullptr;
    // When no constant regularisation matrix has entries, w is returned as it stands, with the
    // caller's reference.
    if (w->w54_const_a_nnz == 0 && w->w55_const_b_nnz == 0 && w->w56_const_c_nnz == 0 &&
        w->w57_const_d_nnz == 0)
        return w;
    NeDaeArgs* zero = ne_system_zero_args(w, a);
    bool m14_covered = true;
    NeRegTerm* term = zero != nullptr ? term_create(w, zero, config, &m14_covered, a) : nullptr;
    // This zero block serves only the term's evaluation; ne_ss_reg_system_wrap makes its own for
    // the stage.
    if (zero != nullptr) ne_dae_args_free(zero, a);
    if (term == nullptr) {
        ne_system_release(w, a);
        return nullptr;
    }
    // The caller's reference passes through unchanged with w, so only the term is released.
    if (!term->applies) {
        // Nothing to regularise: the chain goes on with the system it gave.
        term->destroy(term);
        return w;
    }
    return ne_ss_reg_system_wrap(w, term, config, m14_covered, a);
}

NeSystem* ne_ss_reg_system_wrap(NeSystem* w, NeRegTerm* term, const NeSolverConfig* config,
                                bool m14_covered, PmAllocator* a) {
    // The term and the reference are taken over from here. A failure before the private data holds
    // them must release both here.
    NeSystem* s = pm_alloc<NeSystem>(a, 1);
    auto* d = s != nullptr ? pm_alloc<NeRegStageData>(a, 1) : nullptr;
    NeDaeArgs* zero = d != nullptr ? ne_system_zero_args(w, a) : nullptr;
    if (zero == nullptr) {
        pm_release(a, d);
        pm_release(a, s);
        term->destroy(term);
        ne_system_release(w, a);
        return nullptr;
    }
    s->w416_private = d;
    d->wrapped = w;
    d->zero = zero;
    d->allocator = a;
    d->config = *config;
    d->term = term;

    const NeRegTerm* t = term;
    // B, C and F_t are added to the regularised x, u and t Jacobians. The extra and d Jacobians
    // get E X only.
    d->matfun[0] = regularised(w, t, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, t->b_pattern,
                               t->b_values, zero, a);
    d->matfun[1] = regularised(w, t, NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN, t->c_pattern,
                               t->c_values, zero, a);
    d->matfun[2] = regularised(w, t, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN, t->f_pattern,
                               t->f_values, zero, a);
    d->matfun[3] = regularised(w, t, NE_M28_DF_EXTRA_VALUES, NE_M27_DF_EXTRA_PATTERN, nullptr,
                               nullptr, zero, a);
    d->matfun[4] =
        regularised(w, t, NE_M30_DFDD_VALUES, NE_M29_DFDD_PATTERN, nullptr, nullptr, zero, a);
    // The extended patterns 24 and 21 unite E times the wrapped extended pattern with C's and B's
    // patterns respectively.
    d->p24 = extended(w, zero, NE_M24_DFDU_EXT_PATTERN, t->e_pattern, t->c_pattern, a);
    d->p21 = extended(w, zero, NE_M21_DFDX_EXT_PATTERN, t->e_pattern, t->b_pattern, a);
    const bool flags_ok = build_flags(d, m14_covered);
    // The residual work vector has as many rows as the regularised x Jacobian's pattern.
    d->work = d->matfun[0] ? pm_real_vector_new(d->matfun[0]->pattern->m, a) : nullptr;
    d->m89 = w->allocate[NE_M89_VARIABLE_TOLERANCES](w, a);
    d->m90 = w->allocate[NE_M90_EQUATION_TOLERANCES](w, a);
    // Every part is checked at once. ne_ss_reg_free then frees whatever was made, together with
    // the term and the wrapped reference.
    bool ok = flags_ok && d->p24 && d->p21 && d->work && d->m89 && d->m90;
    for (PmMatrixExpr* m : d->matfun) ok = ok && m != nullptr;
    if (!ok) {
        ne_ss_reg_free(s);
        return nullptr;
    }

    // Sizes, flags and tables as the wrapped record, then what the stage changes.
    std::memcpy(reinterpret_cast<char*>(s) + 8, reinterpret_cast<const char*>(w) + 8,
                offsetof(NeSystem, method) - 8);
    // The copied size words for the Jacobians are replaced with the entry counts of the new
    // patterns, and the parameter-derivative counts become 0.
    s->w25_dfdx_nnz = pm_pattern_nnz(d->matfun[0]->pattern);
    s->w26_dfdx_ext_nnz = pm_pattern_nnz(d->p21);
    s->w27_dfdu_nnz = pm_pattern_nnz(d->matfun[1]->pattern);
    s->w28_dfdu_ext_nnz = pm_pattern_nnz(d->p24);
    s->w29_dfdt_nnz = pm_pattern_nnz(d->matfun[2]->pattern);
    s->w30_df_extra_nnz = pm_pattern_nnz(d->matfun[3]->pattern);
    s->w31_dfdd_nnz = pm_pattern_nnz(d->matfun[4]->pattern);
    s->w32_dfdx_param_nnz = 0;
    s->w51_mass_dparam_nnz = 0;
    // A post-update is needed when the term is dynamic or the wrapped record needs one. With
    // t->dynamic set, the flag is 0 whatever the wrapped record says.
    s->f7_no_post_update = t->dynamic == 0 && w->f7_no_post_update != 0;

    // Defaults are filled in before the stage's own methods and operations are installed over
    // them, and the reference count is set last.
    ne_system_record_init_defaults(s);
    ne_ss_reg_install(s);
    s->w0_ref_count = 1;
    return s;
}
