// The reduced system's methods and builder operations: stored patterns, matrix functions
// on the mapped block, the vector methods with their extra-record tails, and forwards.

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/transforms/stages/ne_reduced_system.h"
#include "runtime/transforms/stages/ne_reduced_system_internal.h"
#include "runtime/transforms/stages/ne_ss_forward.h"

namespace {

// Recovers the reduced record from the system's private pointer. Every method and operation below
// reaches its state through this cast, so the pointer must already hold an NeReducedSystemData
// when install runs.
NeReducedSystemData* data(NeSystem* s) {
    return static_cast<NeReducedSystemData*>(s->w416_private);
}

// Policy handed to NeStageTables: the ids of the pattern-only methods, how a caller's block is
// mapped, and how a method is forwarded to the inner system.
struct ReducedStage {
    using Data = NeReducedSystemData;
    static constexpr const NeSystemMethodId* pattern_only = ne_reduced_pattern_methods;
    // The integer argument is ignored; every request maps through the one shared mapped record.
    static const NeDaeArgs* block(Data* d, const NeDaeArgs* args, int) {
        return ne_reduced_system_map_args(d, args);
    }
    static int32_t forward(NeSystem* s, const NeDaeArgs* args, int32_t k, void* result) {
        return ne_reduced_system_forward(s, args, k, result);
    }
};
using Tables = NeStageTables<ReducedStage>;

// Inner method 12 (47) on the mapped block into the scratch, picked by S (Z).
int32_t residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The inner residual runs on the mapped block and writes into the shared scratch. The result
    // is then rebuilt as map->S times that scratch. The output is zeroed first because the product
    // is added onto it. The inner return code is passed on, and the product is formed whatever it
    // is.
    NeReducedSystemData* d = data(s);
    const int32_t rc = d->inner->method[NE_M12_RESIDUAL](
        d->inner, ne_reduced_system_map_args(d, args), d->scratch);
    auto* out = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(out);
    pm_sparse_mul_add(out, d->map->S->values, d->map->S->pattern, d->scratch);
    return rc;
}
// Same shape as residual, but it combines the inner start values through map->Z instead of map->S.
int32_t start_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeReducedSystemData* d = data(s);
    const int32_t rc = d->inner->method[NE_M47_START_VALUES](
        d->inner, ne_reduced_system_map_args(d, args), d->scratch);
    auto* out = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(out);
    pm_sparse_mul_add(out, d->map->Z->values, d->map->Z->pattern, d->scratch);
    return rc;
}

// Tolerances: inner 89 (90) on the caller's block, carried over by |Z| (|S|).
int32_t tolerances(NeSystem* s, const NeDaeArgs* args, void* result, int k) {
    // Method 89 uses tol89 and map->Z; any other k uses tol90 and map->S. Unlike the other
    // methods, the inner call gets the caller's own block, not the mapped one. The product uses
    // the abs variant, so a negative coefficient cannot flip the sign of a carried tolerance.
    NeReducedSystemData* d = data(s);
    PmRealVector* buf = k == NE_M89_VARIABLE_TOLERANCES ? d->tol89 : d->tol90;
    const PmSparseMatrix* c = k == NE_M89_VARIABLE_TOLERANCES ? d->map->Z : d->map->S;
    const int32_t rc = d->inner->method[k](d->inner, args, buf);
    auto* out = static_cast<PmRealVector*>(result);
    pm_real_vector_zero(out);
    pm_sparse_abs_mul_add(out, c->values, c->pattern, buf);
    return rc;
}
int32_t tol89(NeSystem* s, const NeDaeArgs* args, void* r) {
    return tolerances(s, args, r, NE_M89_VARIABLE_TOLERANCES);
}
int32_t tol90(NeSystem* s, const NeDaeArgs* args, void* r) {
    return tolerances(s, args, r, NE_M90_EQUATION_TOLERANCES);
}

// Bounds: Z times inner 91 (92); a variable without a source is unbounded.
template <int K>
int32_t bounds(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The inner bounds go into scratch and are spread by Z, stored column-wise: jc[j]..jc[j+1] are
    // the entries of column j and ir gives their rows. For example, if column j has values 1 and
    // -1 at rows 2 and 5, and scratch[j] is 3, then out[2] gains 3 and out[5] loses 3. Entries
    // flagged in unsourced are then overwritten with -inf for lower bounds or +inf for upper
    // bounds, so the product is ignored for them.
    NeReducedSystemData* d = data(s);
    const int32_t rc =
        d->inner->method[K](d->inner, ne_reduced_system_map_args(d, args), d->scratch);
    auto* out = static_cast<PmRealVector*>(result);
    const double inf = std::numeric_limits<double>::infinity();
    pm_real_vector_zero(out);
    const PmSparsityPattern* z = d->map->Z->pattern;
    for (size_t j = 0; j < z->n; ++j)
        for (int32_t e = z->jc[j]; e < z->jc[j + 1]; ++e)
            out->data[z->ir[e]] += d->map->Z->values->data[e] * d->scratch->data[j];
    for (size_t i = 0; i < out->count; ++i)
        if (d->unsourced->data[i]) out->data[i] = K == NE_M91_LOWER_BOUNDS ? -inf : inf;
    return rc;
}

// Target residuals: the inner ones, then each extra variable's deviation from its start.
int32_t target_residuals(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The first w22_targets entries come from the inner method through a view that shares out's
    // storage. Each set entry of extra_mask, in index order, then appends full_state minus the
    // inner start value. For example, with 3 inner targets and mask [0,1,0,1], out[3] =
    // full[1]-start[1] and out[4] = full[3]-start[3]. full_state is only current because the
    // arguments were mapped just before.
    NeReducedSystemData* d = data(s);
    auto* out = static_cast<PmRealVector*>(result);
    const NeDaeArgs* mapped = ne_reduced_system_map_args(d, args);
    PmRealVector head{d->inner->w22_targets, out->data};
    const int32_t rc = d->inner->method[NE_M48_TARGET_RESIDUALS](d->inner, mapped, &head);
    if (d->extra_count == 0) return rc;
    // Reuses scratch for the start values, so scratch no longer holds any earlier method's result.
    d->inner->method[NE_M47_START_VALUES](d->inner, mapped, d->scratch);
    size_t t = d->inner->w22_targets;
    for (size_t i = 0; i < d->extra_mask->count; ++i)
        if (d->extra_mask->data[i]) out->data[t++] = d->full_state->data[i] - d->scratch->data[i];
    return rc;
}
template <int K>
int32_t target_vector(NeSystem* s, const NeDaeArgs* args, void* result) {
    // The inner method fills the head view. The tail is filled without the inner system: method 54
    // copies extra_class, method 55 copies extra_flag, and method 56 sets every extra entry to 1.
    NeReducedSystemData* d = data(s);
    const NeDaeArgs* mapped = ne_reduced_system_map_args(d, args);
    const size_t head = d->inner->w22_targets;
    if constexpr (K == NE_M54_TARGET_CLASSES) {
        auto* out = static_cast<PmIntVector*>(result);
        PmIntVector h{head, out->data};
        const int32_t rc = d->inner->method[K](d->inner, mapped, &h);
        for (size_t i = 0; i < d->extra_count; ++i) out->data[head + i] = d->extra_class->data[i];
        return rc;
    } else {
        auto* out = static_cast<PmBoolVector*>(result);
        PmBoolVector h{head, out->data};
        const int32_t rc = d->inner->method[K](d->inner, mapped, &h);
        for (size_t i = 0; i < d->extra_count; ++i)
            out->data[head + i] = K == NE_M55_TARGET_FLAGS_A ? d->extra_flag->data[i] : 1;
        return rc;
    }
}

// Builder operations.
int32_t op_discrete_update(NeSystem* s, NeDaeArgs* args) {
    // Forwards to the inner system on the mapped block. With no inner operation it returns 0. The
    // const_cast is applied to the record's own mapped copy, not to the caller's args.
    NeReducedSystemData* d = data(s);
    NeSystem* in = d->inner;
    if (!in->op402_discrete_update) return 0;
    return in->op402_discrete_update(in,
                                     const_cast<NeDaeArgs*>(ne_reduced_system_map_args(d, args)));
}
// Skipped, returning 0, when the inner system sets f7_no_post_update or has no post-update
// operation.
int32_t op_post_update(NeSystem* s, NeDaeArgs* args) {
    NeReducedSystemData* d = data(s);
    NeSystem* in = d->inner;
    if (in->f7_no_post_update != 0 || !in->op403_post_update) return 0;
    return in->op403_post_update(in, const_cast<NeDaeArgs*>(ne_reduced_system_map_args(d, args)));
}
// Parameters pass through unmapped; there is no mapping step for them.
int32_t op_set_parameters(NeSystem* s, const NeParameterVectors* params) {
    NeSystem* in = data(s)->inner;
    return in->op404_set_parameters ? in->op404_set_parameters(in, params) : 0;
}
// The index argument is ignored; the single inner system is always returned.
NeSystem* op_inner(NeSystem* s, int32_t) { return data(s)->inner; }
// Conversion writes the mapped form of the source block into the target, so the target receives
// the inner system's full state and not the reduced variables.
void op_convert(NeSystem* s, void* target, const void* source, int32_t) {
    NeReducedSystemData* d = data(s);
    ne_dae_args_copy_values(static_cast<NeDaeArgs*>(target),
                            ne_reduced_system_map_args(d, static_cast<const NeDaeArgs*>(source)));
}
// Returns 0 when the inner system records nothing; otherwise the inner system records from the
// mapped block.
int32_t op_record_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeReducedSystemData* d = data(s);
    NeSystem* in = d->inner;
    return in->op412_record_values
               ? in->op412_record_values(in, ne_reduced_system_map_args(d, args), result)
               : 0;
}

}  // namespace

// Copies the whole caller block, then swaps vars for the full_state vector header. That header
// shares full_state's storage, so the fill below shows through d->mapped.vars. full_state = X vars
// + U inputs + T time + offset. For example, if X maps reduced variable 0 to full variable 2 with
// weight 1, offset[2] is 0.5 and vars[0] is 4, then full_state[2] is 4.5. Each call overwrites
// d->mapped and full_state, so a pointer returned earlier reflects only the latest call.
const NeDaeArgs* ne_reduced_system_map_args(NeReducedSystemData* d, const NeDaeArgs* args) {
    d->mapped = *args;
    d->mapped.vars = *d->full_state;
    PmRealVector* x = d->full_state;
    pm_real_vector_zero(x);
    const NeEliminationMap* m = d->map;
    pm_sparse_mul_add(x, m->X->values, m->X->pattern, &args->vars);
    pm_sparse_mul_add(x, m->U->values, m->U->pattern, &args->inputs);
    pm_sparse_mul_add(x, m->T->values, m->T->pattern, &args->time);
    pm_real_vector_add(x, d->offset);
    return &d->mapped;
}

// Generic forward: method k of the inner system on the mapped block, or 0 when the inner system
// lacks it.
int32_t ne_reduced_system_forward(NeSystem* self, const NeDaeArgs* args, int32_t k, void* result) {
    NeReducedSystemData* d = data(self);
    NeSystem* in = d->inner;
    return in->method[k] ? in->method[k](in, ne_reduced_system_map_args(d, args), result) : 0;
}

// Tables::install runs first so the assignments below replace whatever it set for these method
// ids. The forwarding operations from ne_ss_forward reach the inner system through op408, which
// must stay set to op_inner.
void ne_reduced_system_install(NeSystem* s) {
    Tables::install(s);
    s->method[NE_M12_RESIDUAL] = residual;
    // Methods 72 and 73 report no variables fixed or selected on the reduced system.
    s->method[NE_M72_FIXED_VARIABLES] = ne_stage_all_false;
    s->method[NE_M73_SELECTED_VARIABLES] = ne_stage_all_false;
    s->method[NE_M47_START_VALUES] = start_values;
    s->method[NE_M48_TARGET_RESIDUALS] = target_residuals;
    s->method[NE_M54_TARGET_CLASSES] = target_vector<NE_M54_TARGET_CLASSES>;
    s->method[NE_M55_TARGET_FLAGS_A] = target_vector<NE_M55_TARGET_FLAGS_A>;
    s->method[NE_M56_TARGET_FLAGS_NO_XDOT] = target_vector<NE_M56_TARGET_FLAGS_NO_XDOT>;
    s->method[NE_M89_VARIABLE_TOLERANCES] = tol89;
    s->method[NE_M90_EQUATION_TOLERANCES] = tol90;
    s->method[NE_M91_LOWER_BOUNDS] = bounds<NE_M91_LOWER_BOUNDS>;
    s->method[NE_M92_UPPER_BOUNDS] = bounds<NE_M92_UPPER_BOUNDS>;

    s->op401_initialise = ne_system_initialise_default;
    s->op402_discrete_update = op_discrete_update;
    s->op403_post_update = op_post_update;
    s->op404_set_parameters = op_set_parameters;
    s->op405_destroy = ne_reduced_system_destroy;
    s->op406_rebuild = ne_reduced_system_rebuild;
    s->op408_inner_system = op_inner;
    s->op409_argument_conversion = op_convert;
    s->op410_delayed_values = ne_ss_forward_delayed_values;
    s->op411_forward = ne_ss_forward_411;
    s->op412_record_values = op_record_values;
    s->op413_forward = ne_ss_forward_413;
    s->op414_snapshot_take = ne_ss_snapshot_take;
    s->op415_snapshot_restore = ne_ss_snapshot_restore;
}
