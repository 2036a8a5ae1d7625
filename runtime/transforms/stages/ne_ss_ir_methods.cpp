// Methods and builder operations of the index-reduction stage. Every call maps the
// caller's block so the inner system sees only the first p inputs.

#include <array>
#include <cstring>
#include <utility>

#include "runtime/transforms/stages/ne_ss_forward.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_ss_ir.h"
#include "runtime/transforms/stages/ne_ss_ir_internal.h"

namespace {

NeIrData* data(NeSystem* s) { return static_cast<NeIrData*>(s->w416_private); }

// Builds the block the inner system is called with. The data pointers stay the caller's, and only
// the counts of inputs and input derivatives shrink to the inner system's input count p. With 5
// inputs on the caller's side and p = 3, the inner system reads elements 0 to 2, while elements 3
// and 4 stay in the caller's block for the W term of residual.
NeDaeArgs mapped(const NeSystem* s, const NeDaeArgs* args) {
    NeDaeArgs m = *args;
    const uint64_t p = static_cast<const NeIrData*>(s->w416_private)->inner->w4_inputs;
    m.inputs.count = p;
    m.input_derivs.count = p;
    return m;
}

// Calls the inner system's method K on the mapped block and returns its status. When the inner
// system has no method K, it returns 0 and leaves result unwritten.
template <int K>
int32_t forward(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeSystem* in = data(s)->inner;
    const NeDaeArgs m = mapped(s, args);
    return in->method[K] != nullptr ? in->method[K](in, &m, result) : 0;
}
// Expands one forward<K> instantiation per method number into a table that is built at compile
// time. ne_ss_ir_install copies this table first and then overwrites the entries the stage answers
// itself.
template <int... K>
constexpr auto forward_table(std::integer_sequence<int, K...>) {
    return std::array<NeSystemMethod, sizeof...(K)>{forward<K>...};
}
constexpr auto kForward = forward_table(std::make_integer_sequence<int, NE_SYSTEM_METHOD_COUNT>{});

// Inner values method K with the differentiated rows set to 0.
template <int K>
int32_t masked(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The inner values are written first. Then the rows flagged in analysis->differentiated are
    // cleared against the pattern that goes with K; any K other than 18, 26 or 28 uses p29. The
    // rows are cleared even when the inner status is nonzero, and that status is what the method
    // returns.
    NeIrData* d = data(s);
    const int32_t status = forward<K>(s, args, result);
    const PmSparsityPattern* p = K == NE_M18_DFDX_VALUES       ? d->p17
                                 : K == NE_M26_DFDT_VALUES     ? d->p25
                                 : K == NE_M28_DF_EXTRA_VALUES ? d->p27
                                                               : d->p29;
    pm_sparse_zero_masked_rows(static_cast<PmRealVector*>(result), p, d->analysis->differentiated);
    return status;
}

// Pattern methods answered from a pattern fixed at build time.
template <PmSparsityPattern* NeIrData::*P>
int32_t fixed_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
    // Ignores the block: the pattern was fixed when the stage was built, so every call copies the
    // same stored pattern.
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->*P);
    return 0;
}

// Reports success without writing result; it is installed for the parameter-derivative methods.
int32_t untouched(NeSystem*, const NeDaeArgs*, void*) { return 0; }

int32_t mass_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeIrData* d = data(s);
    NeSystem* in = d->inner;
    const NeDaeArgs m = mapped(s, args);
    // The inner mass values go to the scratch vector mass_inner, not to result, because their
    // positions differ from the stage's pattern p0_new.
    const int32_t status = in->method[NE_M1_MASS_VALUES](in, &m, d->mass_inner);
    auto* r = static_cast<PmRealVector*>(result);
    // Scatter-add into the cleared result. Entry e of the inner values goes to position
    // mass_map[e], and entry e of L goes to position l_map[e]. With mass_map {0,2}, inner values
    // {a,b}, l_map {1} and L {c}, the result is {a,c,b}. Two map entries that name the same
    // position are summed.
    if (r->count > 0) std::memset(r->data, 0, r->count * sizeof(double));
    for (size_t e = 0; e < d->mass_map->count; ++e)
        r->data[d->mass_map->data[e]] += d->mass_inner->data[e];
    for (size_t e = 0; e < d->l_map->count; ++e)
        r->data[d->l_map->data[e]] += d->analysis->l_values->data[e];
    return status;
}

int32_t residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeIrData* d = data(s);
    const int32_t status = forward<NE_M12_RESIDUAL>(s, args, result);
    auto* r = static_cast<PmRealVector*>(result);
    NeIrAnalysis* a = d->analysis;
    // Rows flagged as differentiated lose the inner residual value entirely before the D and W
    // terms are added.
    for (size_t i = 0; i < r->count; ++i)
        if (a->differentiated->data[i]) r->data[i] = 0.0;
    // The D values are multiplied by the one-element vector {1.0} and added to r. This step is
    // skipped when D's pattern has no entries.
    if (pm_pattern_nnz(a->d_pattern) > 0) {
        const double one = 1.0;
        pm_sparse_mul_add_raw(r, a->d_values, a->d_pattern, &one);
    }
    // W multiplies the caller's inputs that lie past the first p, which is why args is read here
    // and not the mapped block. With p = 3, the vector starts at the caller's fourth input.
    if (pm_pattern_nnz(a->w_pattern) > 0)
        pm_sparse_mul_add_raw(r, a->w_values, a->w_pattern,
                              args->inputs.data + d->inner->w4_inputs);
    return status;
}

int32_t constraint_residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeIrData* d = data(s);
    // The inner residual goes to the scratch vector d->residual. The result is then C times that
    // residual, summed only over the column list held in c_columns.
    const int32_t status = forward<NE_M12_RESIDUAL>(s, args, d->residual);
    auto* r = static_cast<PmRealVector*>(result);
    if (r->count > 0) std::memset(r->data, 0, r->count * sizeof(double));
    // C's pattern is fixed, and most of its columns are empty.
    pm_sparse_mul_add_listed_cols(r, d->analysis->c_values, d->analysis->c_pattern, d->residual,
                                  d->c_columns);
    return status;
}

int32_t l_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
    // The pattern and values of L come from the analysis. When the analysis is dynamic,
    // op_post_update refreshes them, so the values are those of the last update.
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->analysis->l_pattern);
    return 0;
}
int32_t l_values(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_real_vector_copy(static_cast<PmRealVector*>(result), data(s)->analysis->l_values);
    return 0;
}

int32_t c_n30_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->c_n30->pattern);
    return 0;
}
int32_t c_n30_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    const NeDaeArgs m = mapped(s, args);
    // The expression is evaluated on the mapped block, so it sees only the first p inputs; its
    // status is passed through unchanged.
    return pm_expr_evaluate(data(s)->c_n30, &m, static_cast<PmRealVector*>(result));
}

int32_t dfdu_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeIrData* d = data(s);
    auto* r = static_cast<PmRealVector*>(result);
    // The result has two parts. A head view covers the first p22_nnz entries of the caller's
    // buffer; the inner dfdu values are written there and their differentiated rows cleared. The W
    // values are then copied after them. With p22_nnz 5 and 3 W values, entries 0 to 4 are the
    // masked inner values and entries 5 to 7 are W. This matches the p22_joined pattern installed
    // for method 22.
    PmRealVector head{d->p22_nnz, r->data};
    const int32_t status = forward<NE_M23_DFDU_VALUES>(s, args, &head);
    pm_sparse_zero_masked_rows(&head, d->p22, d->analysis->differentiated);
    const PmRealVector* w = d->analysis->w_values;
    if (w->count > 0) std::memcpy(r->data + d->p22_nnz, w->data, w->count * sizeof(double));
    return status;
}

int32_t input_flags(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_int_vector_copy(static_cast<PmIntVector*>(result), data(s)->input_derivative_flags);
    return 0;
}

template <PmBoolVector* NeIrData::*V>
int32_t cached_flags(NeSystem* s, const NeDaeArgs*, void* result) {
    pm_bool_vector_copy(static_cast<PmBoolVector*>(result), data(s)->*V);
    return 0;
}

int32_t all_false(NeSystem*, const NeDaeArgs*, void* result) {
    auto* v = static_cast<PmBoolVector*>(result);
    // Clears count bytes, so every flag reads as false whatever the block.
    if (v->count > 0) std::memset(v->data, 0, v->count);
    return 0;
}

// Builder operations.
void op_initialise(NeSystem* s, NeDaeArgs* args) {
    // The inner initialise runs on the mapped block; when the inner system has none, nothing
    // happens.
    NeSystem* in = data(s)->inner;
    NeDaeArgs m = mapped(s, args);
    if (in->op401_initialise != nullptr) in->op401_initialise(in, &m);
}
int32_t op_discrete_update(NeSystem* s, NeDaeArgs* args) {
    NeSystem* in = data(s)->inner;
    NeDaeArgs m = mapped(s, args);
    return in->op402_discrete_update != nullptr ? in->op402_discrete_update(in, &m) : 0;
}
int32_t op_post_update(NeSystem* s, NeDaeArgs* args) {
    NeIrData* d = data(s);
    NeSystem* in = d->inner;
    NeDaeArgs m = mapped(s, args);
    // The inner post-update is skipped when the inner record itself declares that it has none. The
    // analysis is then updated with the mapped block only when it is dynamic. Any status from the
    // inner post-update is dropped, and the method always returns 0.
    if (in->f7_no_post_update == 0 && in->op403_post_update != nullptr)
        in->op403_post_update(in, &m);
    if (d->analysis->dynamic) d->analysis->update(d->analysis, &m);
    return 0;
}
int32_t op_set_parameters(NeSystem* s, const NeParameterVectors* params) {
    NeIrData* d = data(s);
    NeSystem* in = d->inner;
    // Parameters go to the inner system unmapped. The analysis is told of the change even when the
    // inner call returns a nonzero status, and that status is returned afterwards.
    const int32_t status =
        in->op404_set_parameters != nullptr ? in->op404_set_parameters(in, params) : 0;
    d->analysis->parameters_changed(d->analysis);
    return status;
}
NeSystem* op_inner(NeSystem* s, int32_t) { return data(s)->inner; }
// Each view of the source copied into the target as far as the target's view holds, so
// the inputs lose their derivatives.
void op_convert(NeSystem*, void* target, const void* source, int32_t) {
    auto* t = static_cast<NeDaeArgs*>(target);
    const auto* src = static_cast<const NeDaeArgs*>(source);
    // Copies the shorter of the two counts for each view, with the element size taken from that
    // view's type. A target inputs view of 3 against a source of 5 receives the first 3 values,
    // and the target's extra entries are left as they were.
    auto copy = [](auto& to, const auto& from) {
        const size_t n = to.count < from.count ? to.count : from.count;
        if (n > 0) std::memcpy(to.data, from.data, n * sizeof(*to.data));
    };
    copy(t->modes, src->modes);
    copy(t->int_discrete, src->int_discrete);
    copy(t->time, src->time);
    copy(t->inputs, src->inputs);
    copy(t->input_derivs, src->input_derivs);
    copy(t->vars, src->vars);
    copy(t->real_discrete, src->real_discrete);
    copy(t->sample_hits, src->sample_hits);
    copy(t->reals, src->reals);
    copy(t->ints, src->ints);
}
int32_t op_record_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeSystem* in = data(s)->inner;
    const NeDaeArgs m = mapped(s, args);
    return in->op412_record_values != nullptr ? in->op412_record_values(in, &m, result) : 0;
}
// The allocator argument is unused; ne_ss_ir_free frees the record through the stage's own data.
void op_destroy(NeSystem* s, PmAllocator*) { ne_ss_ir_free(s); }

}  // namespace

void ne_ss_ir_install(NeSystem* s) {
    // The forward table must be copied first. Every assignment below replaces one entry, and any
    // method not named here keeps forwarding to the inner system.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) s->method[k] = kForward[k];
    s->method[NE_M0_MASS_PATTERN] = fixed_pattern<&NeIrData::p0_new>;
    s->method[NE_M1_MASS_VALUES] = mass_values;
    s->method[NE_M2_MASS_DX_PATTERN] = fixed_pattern<&NeIrData::p2>;
    s->method[NE_M4_MASS_DD_PATTERN] = fixed_pattern<&NeIrData::p4>;
    s->method[NE_M6_MASS_DU_PATTERN] = fixed_pattern<&NeIrData::p6>;
    s->method[NE_M10_MASS_DT_PATTERN] = fixed_pattern<&NeIrData::p10>;
    // The two parameter-derivative patterns and their values all become untouched, so the results
    // they are called with keep their contents.
    s->method[NE_M8_MASS_DPARAM_PATTERN] = s->method[NE_M9_MASS_DPARAM_VALUES] =
        s->method[NE_M19_DFDX_DPARAM_PATTERN] = s->method[NE_M20_DFDX_DPARAM_VALUES] = untouched;
    s->method[NE_M12_RESIDUAL] = residual;
    s->method[NE_M17_DFDX_PATTERN] = fixed_pattern<&NeIrData::p17>;
    s->method[NE_M18_DFDX_VALUES] = masked<NE_M18_DFDX_VALUES>;
    s->method[NE_M22_DFDU_PATTERN] = fixed_pattern<&NeIrData::p22_joined>;
    s->method[NE_M23_DFDU_VALUES] = dfdu_values;
    s->method[NE_M24_DFDU_EXT_PATTERN] = fixed_pattern<&NeIrData::p24_full>;
    s->method[NE_M25_DFDT_PATTERN] = fixed_pattern<&NeIrData::p25>;
    s->method[NE_M26_DFDT_VALUES] = masked<NE_M26_DFDT_VALUES>;
    s->method[NE_M27_DF_EXTRA_PATTERN] = fixed_pattern<&NeIrData::p27>;
    s->method[NE_M28_DF_EXTRA_VALUES] = masked<NE_M28_DF_EXTRA_VALUES>;
    s->method[NE_M29_DFDD_PATTERN] = fixed_pattern<&NeIrData::p29>;
    s->method[NE_M30_DFDD_VALUES] = masked<NE_M30_DFDD_VALUES>;
    s->method[NE_M36_DYDU_PATTERN] = fixed_pattern<&NeIrData::p36>;
    s->method[NE_M38_Y_INPUTS_PATTERN] = fixed_pattern<&NeIrData::p38>;
    s->method[NE_M39_Y_BLOCKS_PATTERN] = fixed_pattern<&NeIrData::p39>;
    s->method[NE_M53_TARGET_DU_PATTERN] = fixed_pattern<&NeIrData::p53>;
    s->method[NE_M42_G_RESIDUAL] = constraint_residual;
    s->method[NE_M43_DGDX_PATTERN] = l_pattern;
    s->method[NE_M44_DGDX_VALUES] = l_values;
    s->method[NE_M45_DGDD_PATTERN] = c_n30_pattern;
    s->method[NE_M46_DGDD_VALUES] = c_n30_values;
    s->method[NE_M65_INPUT_FLAGS] = input_flags;
    s->method[NE_M66_NONCONST_DFDX] = cached_flags<&NeIrData::m66>;
    s->method[NE_M67_NONCONST_DFDU] = cached_flags<&NeIrData::m67>;
    s->method[NE_M69_EQUATION_FLAGS_E] = cached_flags<&NeIrData::m69>;
    s->method[NE_M72_FIXED_VARIABLES] = s->method[NE_M73_SELECTED_VARIABLES] = all_false;
    s->method[NE_M77_CONST_B_PATTERN] = fixed_pattern<&NeIrData::p77>;

    // The value-initialised struct leaves every operation not assigned below as null.
    NeSsStageOperations ops{};
    ops.inner = op_inner;
    ops.destroy = op_destroy;
    ops.rebuild = ne_ss_ir_system_rebuild;
    ops.initialise = op_initialise;
    ops.discrete_update = op_discrete_update;
    ops.post_update = op_post_update;
    ops.set_parameters = op_set_parameters;
    ops.convert = op_convert;
    ops.record_values = op_record_values;
    ne_ss_install_operations(s, ops);
}
