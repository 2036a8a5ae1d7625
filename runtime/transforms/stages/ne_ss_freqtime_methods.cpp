// The frequency-time stage's conversions, methods and builder operations.

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/transforms/stages/ne_ss_forward.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"
#include "runtime/transforms/stages/ne_ss_freqtime_internal.h"

namespace {

// The stage's private record, kept in word 416.
NeFreqtimeData* data(NeSystem* s) { return static_cast<NeFreqtimeData*>(s->w416_private); }

// The current-time (or sampled) block: the caller's headers, a private discrete-state
// vector ending in `last`, and the states the operator gives from X.
NeDaeArgs* convert(NeFreqtimeData* d, const NeDaeArgs* args, const PmMatrixExpr* op,
                   PmRealVector* values, PmRealVector* states, double last) {
    // All of the caller's headers are copied, so inputs and time still point into the caller's
    // buffers. Only the discrete states and the variables are replaced. The new system has one
    // discrete state fewer, so count-1 entries are copied and the last is set to `last`; e.g. with
    // three wrapped states the result is {d0, d1, last}.
    d->conv = *args;
    PmRealVector* disc = d->discrete;
    const size_t own = disc->count > 0 ? disc->count - 1 : 0;
    for (size_t i = 0; i < own && i < args->real_discrete.count; ++i)
        disc->data[i] = args->real_discrete.data[i];
    if (disc->count > 0) disc->data[disc->count - 1] = last;
    d->conv.real_discrete = PmRealVector{d->wrapped->w6_discrete_states, disc->data};
    // The operator's values depend on args (e.g. time). States are zeroed first because the sparse
    // product accumulates.
    pm_expr_evaluate(op, args, values);
    pm_real_vector_zero(states);
    pm_sparse_mul_add(states, values, op->pattern, &args->vars);
    d->conv.vars = *states;
    // conv and the discrete vector are shared in the record, so each call overwrites the block
    // returned by the one before.
    return &d->conv;
}

struct FreqtimeStage {
    using Data = NeFreqtimeData;
    static constexpr const NeSystemMethodId* pattern_only = ne_freqtime_pattern_methods;
    // The four sampled value methods see the sampled block; the others see the current-time block,
    // and forwarded methods go through it too.
    static const NeDaeArgs* block(Data* d, const NeDaeArgs* args, int values) {
        return ne_freqtime_sampled(values) ? ne_ss_freqtime_sampled_args(d, args)
                                           : ne_ss_freqtime_inner_args(d, args);
    }
    static int32_t forward(NeSystem* s, const NeDaeArgs* args, int32_t k, void* result) {
        return ne_ss_freqtime_forward(s, args, k, result);
    }
};
using Tables = NeStageTables<FreqtimeStage>;

// 47, 91, 92: the fill, then the wrapped values over the leading n entries.
template <int K>
int32_t leading(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The fill is 0 for start values, -inf for lower bounds and +inf otherwise. The wrapped method
    // then writes only the first n entries (time-domain, then offsets) through head. The cosine
    // and sine amplitudes keep the fill.
    NeFreqtimeData* d = data(s);
    auto* out = static_cast<PmRealVector*>(result);
    const double inf = std::numeric_limits<double>::infinity();
    pm_real_vector_fill(out,
                        K == NE_M47_START_VALUES ? 0.0 : (K == NE_M91_LOWER_BOUNDS ? -inf : inf));
    PmRealVector head{d->sizes.variable_count, out->data};
    NeSystem* w = d->wrapped;
    return w->method[K](w, ne_ss_freqtime_inner_args(d, args), &head);
}

// 89 (90): the wrapped tolerances repeated per sample, carried by |analysis| (|R5|).
template <int K>
int32_t tolerances(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    // The wrapped tolerances are evaluated on the caller's args as given, not on a converted
    // block.
    const int32_t rc = w->method[K](w, args, d->tol);
    const size_t n = d->sizes.variable_count;
    for (size_t b = 0; b < 4; ++b)
        std::memcpy(d->tol_stack->data + b * n, d->tol->data, n * sizeof(double));
    // Each new entry gets the sum of its row's absolute weights times the repeated tolerances.
    // E.g. a cosine variable gets tol_k*(0.666666666666667 + 2*0.333333333333333) ≈ 1.333 tol_k.
    const PmSparseMatrix* c =
        K == NE_M89_VARIABLE_TOLERANCES ? d->matrices->analysis : d->matrices->equation_select;
    auto* out = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(out);
    pm_sparse_abs_mul_add(out, c->values, c->pattern, d->tol_stack);
    return rc;
}

// 48: the wrapped targets; the status is that of wrapped 47 on the same block.
int32_t targets(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The status of method 48 is discarded; method 47 writes into scratch only so that its status
    // can be returned.
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    const NeDaeArgs* block = ne_ss_freqtime_inner_args(d, args);
    w->method[NE_M48_TARGET_RESIDUALS](w, block, result);
    return w->method[NE_M47_START_VALUES](w, block, d->n_work);
}
template <int K>
int32_t targets_quiet(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The wrapped status is ignored and 0 is always returned.
    NeFreqtimeData* d = data(s);
    d->wrapped->method[K](d->wrapped, ne_ss_freqtime_inner_args(d, args), result);
    return 0;
}

// 93, 95 (flags) and 99, 101 (reals): the wrapped per-discrete-state values without the
// frequency's entry.
template <int K>
int32_t per_discrete(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The wrapped system writes its full discrete-state vector into scratch. Only the first
    // out->count entries are copied, so a result one entry shorter drops the trailing frequency
    // entry.
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    const NeDaeArgs* block = ne_ss_freqtime_inner_args(d, args);
    if constexpr (K == NE_M93_DISCRETE_MASK_A || K == NE_M95_DISCRETE_MASK_B) {
        const int32_t rc = w->method[K](w, block, d->disc_flags);
        auto* out = static_cast<PmBoolVector*>(result);
        if (out->count) std::memcpy(out->data, d->disc_flags->data, out->count);
        return rc;
    } else {
        const int32_t rc = w->method[K](w, block, d->disc_reals);
        auto* out = static_cast<PmRealVector*>(result);
        if (out->count) std::memcpy(out->data, d->disc_reals->data, out->count * sizeof(double));
        return rc;
    }
}

// Builder operations.
int32_t op_discrete_update(NeSystem* s, NeDaeArgs* args) {
    // The wrapped update works on the current-time block, whose discrete entries live in
    // d->discrete and whose last entry is the build-time frequency. The updated leading entries
    // are copied back to the caller, and the frequency stays in the record.
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    NeDaeArgs* block = ne_ss_freqtime_inner_args(d, args);
    const int32_t rc = w->op402_discrete_update ? w->op402_discrete_update(w, block) : 0;
    for (size_t i = 0; i < s->w6_discrete_states && i < args->real_discrete.count; ++i)
        args->real_discrete.data[i] = d->discrete->data[i];
    return rc;
}
int32_t op_post_update(NeSystem* s, NeDaeArgs* args) {
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    // The update is skipped with status 0 when the wrapped system is flagged as having no post
    // update or has no such operation.
    if (w->f7_no_post_update != 0 || !w->op403_post_update) return 0;
    return w->op403_post_update(w, ne_ss_freqtime_inner_args(d, args));
}
int32_t op_set_parameters(NeSystem* s, const NeParameterVectors* params) {
    NeSystem* w = data(s)->wrapped;
    return w->op404_set_parameters ? w->op404_set_parameters(w, params) : 0;
}
// Always NULL.
NeSystem* op_rebuild(NeSystem*) { return nullptr; }
// Ignores the flag; the stage keeps one reference to the wrapped system.
NeSystem* op_inner(NeSystem* s, int32_t) { return data(s)->wrapped; }
// The target receives the values of the current-time block built from source.
void op_convert(NeSystem* s, void* target, const void* source, int32_t) {
    ne_dae_args_copy_values(
        static_cast<NeDaeArgs*>(target),
        ne_ss_freqtime_inner_args(data(s), static_cast<const NeDaeArgs*>(source)));
}
// Installed as operation 411: returns 0 without calling the wrapped system.
int32_t op_nothing(NeSystem*, void*, void*, void*) { return 0; }
// Record-table values: method 87 of the offsets, then of the cosine and of the sine
// amplitudes alone; the kind-1 records' entries of all three go to the result's tail.
int32_t op_record_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeFreqtimeData* d = data(s);
    NeSystem* w = d->wrapped;
    const size_t n = d->sizes.variable_count, a = d->sizes.time_count, m = d->sizes.freq_count;
    const size_t len = d->rt_zero->count;
    NeDaeArgs* c = d->rt_args;
    // Pass 0 evaluates method 87 on X's first n entries (time-domain and offsets), the caller's
    // inputs and time. The result goes to the first len entries of rt_work.
    std::memcpy(c->vars.data, args->vars.data, n * sizeof(double));
    for (auto [dst, src] : {std::pair{&c->inputs, &args->inputs}, std::pair{&c->time, &args->time}})
        for (size_t i = 0; i < dst->count && i < src->count; ++i) dst->data[i] = src->data[i];
    PmRealVector block{len, d->rt_work->data};
    w->method[NE_M87_RECORD_VALUES](w, c, &block);
    // Passes 1 and 2 zero inputs, time and time-domain variables. They place the cosine (then
    // sine) amplitudes in the frequency slots a..n-1 and subtract rt_zero, so only the amplitudes'
    // contribution remains. E.g. with len 4 the three copies sit at 0, 4 and 8.
    pm_real_vector_zero(&c->inputs);
    pm_real_vector_zero(&c->time);
    std::memset(c->vars.data, 0, a * sizeof(double));
    for (size_t i = 1; i <= 2; ++i) {
        std::memcpy(c->vars.data + a, args->vars.data + n + (i - 1) * m, m * sizeof(double));
        block.data = d->rt_work->data + i * len;
        w->method[NE_M87_RECORD_VALUES](w, c, &block);
        pm_real_vector_sub(&block, d->rt_zero);
    }
    auto* out = static_cast<PmRealVector*>(result);
    const size_t L = d->rt_index->count;
    // When the result is NULL or shorter than the index list, the tail is not written. The wrapped
    // operation 412, if present, then runs on the same result with the current-time block, and its
    // status is returned.
    if (out && out->count >= L)
        for (size_t t = 0; t < L; ++t)
            out->data[out->count - L + t] = d->rt_work->data[d->rt_index->data[t]];
    return w->op412_record_values
               ? w->op412_record_values(w, ne_ss_freqtime_inner_args(d, args), result)
               : 0;
}

}  // namespace

NeDaeArgs* ne_ss_freqtime_inner_args(NeFreqtimeData* d, const NeDaeArgs* args) {
    // The current-time block uses the modulation operator and ends its discrete states with the
    // frequency.
    return convert(d, args, d->matrices->modulation, d->r0_values, d->x_now, d->sizes.frequency);
}

NeDaeArgs* ne_ss_freqtime_sampled_args(NeFreqtimeData* d, const NeDaeArgs* args) {
    // The sampled block uses the sampling operator, and its states hold all four samples (4n
    // values).
    return convert(d, args, d->matrices->sampling, d->r1_values, d->x_samples, 0.0);
}

int32_t ne_ss_freqtime_forward(NeSystem* self, const NeDaeArgs* args, int32_t k, void* result) {
    NeFreqtimeData* d = data(self);
    NeSystem* w = d->wrapped;
    // When the wrapped method is missing, the result is left untouched and 0 is returned.
    return w->method[k] ? w->method[k](w, ne_ss_freqtime_inner_args(d, args), result) : 0;
}

int32_t ne_ss_freqtime_residual(NeSystem* self, const NeDaeArgs* args, void* result) {
    NeFreqtimeData* d = data(self);
    NeSystem* w = d->wrapped;
    NeDaeArgs* block = ne_ss_freqtime_sampled_args(d, args);
    const size_t n = d->sizes.variable_count, eq = w->w2_equations;
    PmRealVector* disc = d->discrete;
    int32_t status = 0;
    // All four samples are evaluated even after a failure; the last nonzero status is returned.
    // Each sample sees its own n-slice of the sampled states and writes s_b into the shared
    // discrete vector, which ends with s_3 after the call.
    for (size_t b = 0; b < 4; ++b) {
        NeDaeArgs sample = *block;
        sample.vars = PmRealVector{n, d->x_samples->data + b * n};
        if (disc->count > 0) disc->data[disc->count - 1] = d->samples[b];
        PmRealVector part{eq, d->stacked->data + b * eq};
        const int32_t rc = w->method[NE_M12_RESIDUAL](w, &sample, &part);
        if (rc != 0) status = rc;
    }
    auto* out = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(out);
    const NeFreqtimeMatrices* mx = d->matrices;
    // The result is the selected sampled residuals plus the derivative coupling applied to X.
    pm_sparse_mul_add(out, mx->equation_select->values, mx->equation_select->pattern, d->stacked);
    pm_sparse_mul_add(out, mx->derivative_coupling->values, mx->derivative_coupling->pattern,
                      &args->vars);
    return status;
}

void ne_ss_freqtime_install(NeSystem* s) {
    // The shared tables go in first, and the assignments below override them, so this order must
    // be kept.
    Tables::install(s);
    s->method[NE_M12_RESIDUAL] = ne_ss_freqtime_residual;
    for (NeSystemMethodId k :
         {NE_M72_FIXED_VARIABLES, NE_M73_SELECTED_VARIABLES, NE_M88_RECORD_FLAGS})
        s->method[k] = ne_stage_all_false;
    s->method[NE_M47_START_VALUES] = leading<NE_M47_START_VALUES>;
    s->method[NE_M91_LOWER_BOUNDS] = leading<NE_M91_LOWER_BOUNDS>;
    s->method[NE_M92_UPPER_BOUNDS] = leading<NE_M92_UPPER_BOUNDS>;
    s->method[NE_M89_VARIABLE_TOLERANCES] = tolerances<NE_M89_VARIABLE_TOLERANCES>;
    s->method[NE_M90_EQUATION_TOLERANCES] = tolerances<NE_M90_EQUATION_TOLERANCES>;
    s->method[NE_M48_TARGET_RESIDUALS] = targets;
    s->method[NE_M54_TARGET_CLASSES] = targets_quiet<NE_M54_TARGET_CLASSES>;
    s->method[NE_M55_TARGET_FLAGS_A] = targets_quiet<NE_M55_TARGET_FLAGS_A>;
    s->method[NE_M56_TARGET_FLAGS_NO_XDOT] = targets_quiet<NE_M56_TARGET_FLAGS_NO_XDOT>;
    s->method[NE_M93_DISCRETE_MASK_A] = per_discrete<NE_M93_DISCRETE_MASK_A>;
    s->method[NE_M95_DISCRETE_MASK_B] = per_discrete<NE_M95_DISCRETE_MASK_B>;
    s->method[NE_M99_DISCRETE_VALUES_A] = per_discrete<NE_M99_DISCRETE_VALUES_A>;
    s->method[NE_M101_DISCRETE_VALUES_B] = per_discrete<NE_M101_DISCRETE_VALUES_B>;

    s->op401_initialise = ne_system_initialise_default;
    s->op402_discrete_update = op_discrete_update;
    s->op403_post_update = op_post_update;
    s->op404_set_parameters = op_set_parameters;
    s->op405_destroy = ne_ss_freqtime_destroy;
    s->op406_rebuild = op_rebuild;
    s->op408_inner_system = op_inner;
    s->op409_argument_conversion = op_convert;
    s->op410_delayed_values = ne_ss_forward_delayed_values;
    // Operation 411 is the no-op; 410, 413, 414 and 415 are the shared forwards.
    s->op411_forward = op_nothing;
    s->op412_record_values = op_record_values;
    s->op413_forward = ne_ss_forward_413;
    s->op414_snapshot_take = ne_ss_snapshot_take;
    s->op415_snapshot_restore = ne_ss_snapshot_restore;
}

void ne_ss_freqtime_destroy(NeSystem* s, PmAllocator*) {
    NeFreqtimeData* d = data(s);
    // Everything is freed with the record's allocator, not the argument.
    PmAllocator* a = d->allocator;
    NeSystem* w = d->wrapped;
    for (PmMatrixExpr* f : d->fn) pm_expr_destroy(f);
    ne_sparse_term_set_free(d->matrices, a);
    ne_flag_set_free(d->flag_set, a);
    for (PmBoolVector* v : d->flags)
        if (v) pm_bool_vector_free(v, a);
    for (PmSparsityPattern* p : d->patterns)
        if (p) pm_pattern_free(p, a);
    if (d->r5t) pm_pattern_free(d->r5t, a);
    if (d->disc_flags) pm_bool_vector_free(d->disc_flags, a);
    if (d->disc_reals) pm_real_vector_free(d->disc_reals, a);
    for (PmSparseMatrix* m : {d->t_mass, d->t_58, d->zero27, d->zero43, d->zero45})
        if (m) pm_sparse_matrix_free(m, a);
    for (PmRealVector* v : {d->stacked, d->x_now, d->x_samples, d->r0_values, d->r1_values,
                            d->discrete, d->tol, d->tol_stack, d->n_work})
        if (v) pm_real_vector_free(v, a);
    if (d->names) {
        // Names are released over the expanded count, one per new variable.
        for (size_t j = 0; j < d->sizes.expanded_count; ++j) pm_release(a, d->names[j]);
        a->release(a, d->names);
    }
    pm_release(a, d->equations);
    pm_release(a, d->variables);
    pm_release(a, d->targets);
    if (d->rt_index) pm_int_vector_free(d->rt_index, a);
    if (d->rt_records) pm_int_vector_free(d->rt_records, a);
    if (d->rt_work) pm_real_vector_free(d->rt_work, a);
    if (d->rt_zero) pm_real_vector_free(d->rt_zero, a);
    if (d->rt_args) ne_dae_args_free(d->rt_args, a);
    if (d->fresh) ne_dae_args_free(d->fresh, a);
    // The wrapped reference is released only after every buffer built over it. The record goes
    // next and the system last, since d is read until then.
    ne_system_release(w, a);
    a->release(a, d);
    a->release(a, s);
}
