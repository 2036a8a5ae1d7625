// Methods and builder operations of the regularisation stage.

#include <cstring>
#include <utility>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_ss_forward.h"
#include "runtime/transforms/stages/ne_ss_reg.h"

namespace {

// Every method below reaches the wrapped system, the regularisation term, the cached flags, the
// matrix functions and the work buffers through this cast of w416_private.
NeRegStageData* data(NeSystem* s) { return static_cast<NeRegStageData*>(s->w416_private); }

// Installed for the four parameter-derivative pattern and value methods. It leaves result as it is
// and reports success.
int32_t untouched(NeSystem*, const NeDaeArgs*, void*) { return 0; }

// Installed for methods 72 and 73, so neither reports any entry as set. The byte count is taken
// from the vector itself.
int32_t all_false(NeSystem*, const NeDaeArgs*, void* result) {
    auto* v = static_cast<PmBoolVector*>(result);
    if (v->count > 0) std::memset(v->data, 0, v->count);
    return 0;
}

// F_new = E F + B x + C u + F_t t + I; the wrapped status is not passed on.
int32_t residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeRegStageData* d = data(s);
    NeSystem* w = d->wrapped;
    const NeRegTerm* t = d->term;
    // The wrapped residual fills d->work, which is then multiplied by E. Its status is dropped, so
    // the new residual is assembled even when the wrapped call fails.
    w->method[NE_M12_RESIDUAL](w, args, d->work);
    auto* r = static_cast<PmRealVector*>(result);
    // Every term below accumulates into r, so r must start at zero.
    pm_real_vector_zero(r);
    pm_sparse_mul_add(r, t->e_values, t->e_pattern, d->work);
    pm_sparse_mul_add(r, t->b_values, t->b_pattern, &args->vars);
    pm_sparse_mul_add(r, t->c_values, t->c_pattern, &args->inputs);
    pm_sparse_mul_add(r, t->f_values, t->f_pattern, &args->time);
    const PmSparsityPattern* ip = t->i_pattern;
    for (int32_t e = 0; e < ip->jc[ip->n]; ++e) r->data[ip->ir[e]] += t->i_values->data[e];
    return 0;
}

// Each flag method answers from flags[I], which is filled elsewhere. The point in args is ignored.
template <int I>
int32_t cached_flags(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_bool_vector_copy(static_cast<PmBoolVector*>(result), data(s)->flags[I]);
    return 0;
}

// Flag method ne_flag_set_methods[F] answers from flags[F].
template <size_t... F>
void install_flags(NeSystem* s, std::index_sequence<F...>) {
    ((s->method[ne_flag_set_methods[F]] = cached_flags<F>), ...);
}

// Copies the stored pattern of matrix function F. Index 0 is dF/dx, 1 is dF/du, 2 is dF/dt, 3 is
// the extra block and 4 is dF/dd, as installed below.
template <int F>
int32_t matfun_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->matfun[F]->pattern);
    return 0;
}
// Unlike the pattern, the values are evaluated afresh at args on every call.
template <int F>
int32_t matfun_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    pm_expr_evaluate(data(s)->matfun[F], args, static_cast<PmRealVector*>(result));
    return 0;
}

// The pointer-to-member parameter picks which stored pattern is copied. It is used for p21 and
// p24.
template <PmSparsityPattern* NeRegStageData::*P>
int32_t fixed_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->*P);
    return 0;
}

// |E| (wrapped 90) + |B| (wrapped 89).
int32_t equation_tolerances(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeRegStageData* d = data(s);
    NeSystem* w = d->wrapped;
    auto* m89 = static_cast<PmRealVector*>(d->m89);
    auto* m90 = static_cast<PmRealVector*>(d->m90);
    // Both tolerance methods of the wrapped system are optional. A missing one leaves its cache
    // (m89 or m90) holding whatever it held before.
    if (w->method[NE_M89_VARIABLE_TOLERANCES] != nullptr)
        w->method[NE_M89_VARIABLE_TOLERANCES](w, args, m89);
    // Only the equation-tolerance status is returned. The variable-tolerance status is discarded.
    const int32_t status = w->method[NE_M90_EQUATION_TOLERANCES] != nullptr
                               ? w->method[NE_M90_EQUATION_TOLERANCES](w, args, m90)
                               : 0;
    auto* r = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(r);
    // Each row gains the sum of |E_ij| times m90_j. For example, a row with E entries 2 and -3
    // against m90 = (0.1, 0.2) gets 0.2 + 0.6 = 0.8, before the |B| term adds its share.
    pm_sparse_abs_mul_add(r, d->term->e_values, d->term->e_pattern, m90);
    pm_sparse_abs_mul_add(r, d->term->b_values, d->term->b_pattern, m89);
    return status;
}

// Builder operations the stage adds to the plain forwards.
int32_t op_post_update(NeSystem* s, NeDaeArgs* args) {
    NeRegStageData* d = data(s);
    NeSystem* w = d->wrapped;
    // The wrapped update runs first, so a dynamic term updates against the state that the wrapped
    // system has just set.
    if (w->f7_no_post_update == 0 && w->op403_post_update != nullptr) w->op403_post_update(w, args);
    if (d->term->dynamic) d->term->update(d->term, args);
    return 0;
}
int32_t op_set_parameters(NeSystem* s, const NeParameterVectors* params) {
    NeRegStageData* d = data(s);
    NeSystem* w = d->wrapped;
    // The wrapped system's status is ignored. The returned status is the one from the term's
    // parameters_changed.
    if (w->op404_set_parameters != nullptr) w->op404_set_parameters(w, params);
    return d->term->parameters_changed(d->term);
}
// The int argument is ignored. The answer is always the directly wrapped system.
NeSystem* op_inner(NeSystem* s, int32_t) { return data(s)->wrapped; }
void op_destroy(NeSystem* s, PmAllocator*) { ne_ss_reg_free(s); }
NeSystem* op_rebuild(NeSystem* s) {
    NeRegStageData* d = data(s);
    // The extra reference is handed to the new stage, which is built from the saved config and
    // allocator.
    return ne_ss_reg_system_create(ne_system_add_ref(d->wrapped), &d->config, d->allocator);
}

}  // namespace

void ne_ss_reg_install(NeSystem* s) {
    const auto& forward = ne_ss_forward_methods<NeRegStageData>;
    // Every slot first gets the plain forward. The overrides below must come after this loop, or
    // it would overwrite them.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) s->method[k] = forward[k];
    s->method[NE_M8_MASS_DPARAM_PATTERN] = s->method[NE_M9_MASS_DPARAM_VALUES] =
        s->method[NE_M19_DFDX_DPARAM_PATTERN] = s->method[NE_M20_DFDX_DPARAM_VALUES] = untouched;
    s->method[NE_M12_RESIDUAL] = residual;
    // Flag methods 0 through 7 are installed, each answering from its own cached vector.
    install_flags(s, std::make_index_sequence<8>{});
    s->method[NE_M17_DFDX_PATTERN] = matfun_pattern<0>;
    s->method[NE_M18_DFDX_VALUES] = matfun_values<0>;
    s->method[NE_M21_DFDX_EXT_PATTERN] = fixed_pattern<&NeRegStageData::p21>;
    s->method[NE_M22_DFDU_PATTERN] = matfun_pattern<1>;
    s->method[NE_M23_DFDU_VALUES] = matfun_values<1>;
    s->method[NE_M24_DFDU_EXT_PATTERN] = fixed_pattern<&NeRegStageData::p24>;
    s->method[NE_M25_DFDT_PATTERN] = matfun_pattern<2>;
    s->method[NE_M26_DFDT_VALUES] = matfun_values<2>;
    s->method[NE_M27_DF_EXTRA_PATTERN] = matfun_pattern<3>;
    s->method[NE_M28_DF_EXTRA_VALUES] = matfun_values<3>;
    s->method[NE_M29_DFDD_PATTERN] = matfun_pattern<4>;
    s->method[NE_M30_DFDD_VALUES] = matfun_values<4>;
    s->method[NE_M72_FIXED_VARIABLES] = s->method[NE_M73_SELECTED_VARIABLES] = all_false;
    s->method[NE_M90_EQUATION_TOLERANCES] = equation_tolerances;

    // The zero-initialisation leaves every operation not assigned here as null.
    NeSsStageOperations ops{};
    ops.inner = op_inner;
    ops.destroy = op_destroy;
    ops.rebuild = op_rebuild;
    ops.post_update = op_post_update;
    ops.set_parameters = op_set_parameters;
    ne_ss_install_operations(s, ops);
}
