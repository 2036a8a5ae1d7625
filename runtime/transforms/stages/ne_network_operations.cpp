// The adapter's builder operations 401 to 415 and its destroy.

#include <algorithm>
#include <cstring>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_network_adapter_data.h"

namespace {

using Data = NeNetworkAdapterData;

// Status of operation 407 when the options differ in what the delay history relies on.
constexpr int32_t kOptionsDiffer = 4;
// Status of operation 404 when a parameter vector has the wrong length.
constexpr int32_t kParametersMismatch = 1;

// Copies the shorter of the two counts. For example, a destination of 5 and a source of 3 copies 3
// elements and leaves the destination's last 2 unchanged. A longer source is cut off.
template <class V>
void copy_bounded(V* dst, const V* src) {
    const size_t n = std::min(dst->count, src->count);
    if (n != 0) std::memcpy(dst->data, src->data, n * sizeof(*dst->data));
}

// 402: the network's initial modes and real discrete states.
int32_t discrete_update(NeSystem* s, NeDaeArgs* args) {
    Data* d = ne_network_adapter_data(s);
    NeGeneratedNetwork* g = d->network;
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    g->methods[NE_G83_START_MODES](g, &ext, d->update_modes);
    g->methods[NE_G82_START_REAL_DISCRETE](g, &ext, d->update_reals);
    // The network writes into the adapter's work vectors. The bounded copies then move the results
    // into args, so any difference in length truncates the data rather than writing past the end.
    copy_bounded(&args->modes, d->update_modes);
    copy_bounded(&args->real_discrete, d->update_reals);
    return 0;
}

// Always succeeds and does nothing.
int32_t post_update(NeSystem*, NeDaeArgs*) { return 0; }

// Copies the four parameter vectors into the block; false when a length differs.
bool load_parameters(NeDaeArgsExt* block, const NeParameterVectors* p) {
    const PmIntVector* dst_i[3] = {&block->param_i0, &block->param_i1, &block->param_i2};
    for (int i = 0; i < 3; ++i)
        if (p->ints[i].count != dst_i[i]->count) return false;
    if (p->reals.count != block->param_r.count) return false;
    pm_int_vector_copy(&block->param_i0, &p->ints[0]);
    pm_int_vector_copy(&block->param_i1, &p->ints[1]);
    pm_int_vector_copy(&block->param_i2, &p->ints[2]);
    pm_real_vector_copy(&block->param_r, &p->reals);
    return true;
}

// Headers only: the returned vectors share data with the block.
NeParameterVectors parameters_of(const NeDaeArgsExt* block) {
    return {{block->param_i0, block->param_i1, block->param_i2}, block->param_r};
}

// The flag-1 derived system takes vectors 12-14, its vector 15 from the network's hook
// (or this one's when the network has none), and derives the rest.
void push_to_flag1(Data* d, NeSystem* derived) {
    Data* e = ne_network_adapter_data(derived);
    NeDaeArgsExt* p = e->parameters;
    copy_bounded(&p->param_i0, &d->parameters->param_i0);
    copy_bounded(&p->param_i1, &d->parameters->param_i1);
    copy_bounded(&p->param_i2, &d->parameters->param_i2);
    NeGeneratedNetwork* g = e->network;
    // The hook fills the derived block's real parameters from that block itself, after its three
    // integer vectors have been copied in. Derived vectors are recomputed last, once all four
    // parameter vectors are set.
    if (g->refresh_parameters != nullptr)
        g->refresh_parameters(g, p);
    else
        copy_bounded(&p->param_r, &d->parameters->param_r);
    ne_network_derive_parameters(e);
}

int32_t set_parameters(NeSystem* s, const NeParameterVectors* params) {
    Data* d = ne_network_adapter_data(s);
    // A NULL or mismatched input returns 1 with nothing changed, and the derived systems are not
    // touched.
    if (params == nullptr || !load_parameters(d->parameters, params)) return kParametersMismatch;
    // Derived vectors must be recomputed after loading, because the network methods that make them
    // read the parameter block.
    ne_network_derive_parameters(d);
    // Only derived systems that already exist are updated. The flag-0 system takes the same
    // vectors through its own set-parameters operation, and the flag-1 system gets the push.
    if (d->derived[0] != nullptr) d->derived[0]->op404_set_parameters(d->derived[0], params);
    if (d->derived[1] != nullptr) push_to_flag1(d, d->derived[1]);
    return 0;
}

void destroy(NeSystem* s, PmAllocator* a) { ne_network_adapter_destroy(s, a); }

NeSystem* rebuild(NeSystem* s) {
    Data* d = ne_network_adapter_data(s);
    NeGeneratedNetwork* g = d->network->add_ref(d->network);
    // The returned reference is the one handed to the new adapter. The rebuilt system is
    // non-derived and uses the same options, configuration and allocator.
    return ne_network_adapter_build(g, &d->options, &d->configuration, false, d->allocator);
}

int32_t options_check(NeSystem* s, const NeSolverOptions* options) {
    Data* d = ne_network_adapter_data(s);
    // Without a delay history, any options are accepted.
    if (d->history == nullptr) return 0;
    // A change in event_flag_a or start_time returns 4 and leaves the history as it is. Otherwise
    // the history is reset under the new options.
    if (options->event_flag_a != d->options.event_flag_a ||
        options->start_time != d->options.start_time)
        return kOptionsDiffer;
    ne_delay_history_reset(d->history, options, 0, 0);
    return 0;
}

NeSystem* derived_system(NeSystem* s, int32_t flag) {
    Data* d = ne_network_adapter_data(s);
    // A derived system never makes further derived systems, so it returns NULL here.
    if (d->is_derived) return nullptr;
    // Any nonzero flag uses slot 1. For example, flag 7 is cached in slot 1, while the network
    // copy still receives 7.
    const int i = flag != 0 ? 1 : 0;
    // Each slot is built once, and later calls return the same system.
    if (d->derived[i] != nullptr) return d->derived[i];
    NeGeneratedNetwork* g = d->network->copy(d->network, static_cast<uint8_t>(flag));
    // When the copy or the build fails, NULL is returned and nothing is cached, so a later call
    // tries again.
    if (g == nullptr) return nullptr;
    NeSystem* e = ne_network_adapter_build(g, &d->options, &d->configuration, true, d->allocator);
    if (e == nullptr) return nullptr;
    d->derived[i] = e;
    // The new system starts from the current parameters: slot 0 through its set-parameters
    // operation, slot 1 through the push.
    if (i == 0) {
        const NeParameterVectors p = parameters_of(d->parameters);
        e->op404_set_parameters(e, &p);
    } else {
        push_to_flag1(d, e);
    }
    return e;
}

void argument_conversion(NeSystem* s, void* target, const void* source, int32_t flag) {
    Data* d = ne_network_adapter_data(s);
    auto* t = static_cast<NeDaeArgs*>(target);
    const auto* src = static_cast<const NeDaeArgs*>(source);
    // The non-state vectors are copied with bounds. The states in vars are written only by the
    // network's copy_states hook, which is given the flag. Without the hook, the target's vars are
    // left as they were.
    copy_bounded(&t->modes, &src->modes);
    copy_bounded(&t->time, &src->time);
    copy_bounded(&t->inputs, &src->inputs);
    copy_bounded(&t->input_derivs, &src->input_derivs);
    copy_bounded(&t->real_discrete, &src->real_discrete);
    copy_bounded(&t->sample_hits, &src->sample_hits);
    const NeDaeArgsExt ext = ne_network_input_block_delayed(src, s);
    NeGeneratedNetwork* g = d->network;
    if (g->copy_states != nullptr) g->copy_states(g, &ext, &t->vars, static_cast<uint8_t>(flag));
}

int32_t delayed_values(NeSystem* s, const NeDaeArgs* args, PmRealVector* out) {
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    // The delayed values are brought up to date first, then copied to out up to the shorter
    // length.
    copy_bounded(out, &ext.delayed);
    return 0;
}

int32_t forward_411(NeSystem* s, void* a, void* b, void* c) {
    NeGeneratedNetwork* g = ne_network_adapter_data(s)->network;
    // Returns 0 when the network has no hook; the same holds for forward_413.
    return g->forward_411 != nullptr ? g->forward_411(g, a, b, c) : 0;
}

int32_t forward_413(NeSystem* s, void* a, void* b, void* c) {
    NeGeneratedNetwork* g = ne_network_adapter_data(s)->network;
    return g->forward_413 != nullptr ? g->forward_413(g, a, b, c) : 0;
}

int32_t record_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeGeneratedNetwork* g = ne_network_adapter_data(s)->network;
    // Uses the plain block without a history lookup and calls G84 without checking that the slot
    // is set.
    const NeDaeArgsExt ext = ne_network_input_block(args, s);
    return g->methods[NE_G84_OBSERVABLES](g, &ext, result);
}

NeSnapshot* snapshot_take(NeSystem* s) {
    return ne_delay_history_snapshot(ne_network_adapter_data(s)->history);
}

int32_t snapshot_restore(NeSnapshot* snapshot, NeSystem* s) {
    return ne_delay_history_restore(ne_network_adapter_data(s)->history, snapshot);
}

}  // namespace

void ne_network_derive_parameters(NeNetworkAdapterData* d) {
    NeGeneratedNetwork* g = d->network;
    NeDaeArgsExt* p = d->parameters;
    PmIntVector* targets[3] = {&p->derived_i0, &p->derived_i1, &p->derived_i2};
    constexpr NeNetworkMethodId kDerivedInts[3] = {NE_G102_DERIVED_INTS_A, NE_G103_DERIVED_INTS_B,
                                                   NE_G104_DERIVED_INTS_C};
    for (int i = 0; i < 3; ++i) {
        // Each derived method writes into a work vector first, and a bounded copy then moves it
        // into the parameter block. The methods receive the parameter block itself, including the
        // derived vectors from the previous round.
        g->methods[kDerivedInts[i]](g, p, d->derived_work_i[i]);
        copy_bounded(targets[i], d->derived_work_i[i]);
    }
    g->methods[NE_G105_DERIVED_REALS](g, p, d->derived_work_r);
    copy_bounded(&p->derived_r, d->derived_work_r);
}

void ne_network_install_operations(NeSystem* s) {
    // Operation 401 uses the engine's default initialiser; every other operation is specific to
    // the adapter.
    s->op401_initialise = ne_system_initialise_default;
    s->op402_discrete_update = discrete_update;
    s->op403_post_update = post_update;
    s->op404_set_parameters = set_parameters;
    s->op405_destroy = destroy;
    s->op406_rebuild = rebuild;
    s->op407_options_check = options_check;
    s->op408_inner_system = derived_system;
    s->op409_argument_conversion = argument_conversion;
    s->op410_delayed_values = delayed_values;
    s->op411_forward = forward_411;
    s->op412_record_values = record_values;
    s->op413_forward = forward_413;
    s->op414_snapshot_take = snapshot_take;
    s->op415_snapshot_restore = snapshot_restore;
}

void ne_network_adapter_destroy(NeSystem* s, PmAllocator* a) {
    Data* d = ne_network_adapter_data(s);
    // An adapter without data releases only the system itself.
    if (d != nullptr) {
        // The adapter's own allocator frees its members and the data. The allocator passed in
        // frees only the system record.
        PmAllocator* own = d->allocator;
        if (d->network != nullptr) d->network->release(d->network);
        // Every cached result has the kind of its method: the default releasers fit.
        for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k)
            if (d->cache[k] != nullptr) s->free[k](d->cache[k], own);
        ne_network_matrix_blocks_free(d->dfdx);
        ne_network_matrix_blocks_free(d->dfdu);
        ne_network_matrix_blocks_free(d->dfdt);
        pm_expr_destroy(d->extra);
        if (d->extra_start_time) pm_real_vector_free(d->extra_start_time, own);
        if (d->extra_delayed) pm_real_vector_free(d->extra_delayed, own);
        ne_dae_args_ext_free(d->extra_block, own);
        if (d->work) pm_real_vector_free(d->work, own);
        if (d->update_reals) pm_real_vector_free(d->update_reals, own);
        if (d->update_modes) pm_int_vector_free(d->update_modes, own);
        ne_delay_history_free(d->history);
        ne_dae_args_ext_free(d->parameters, own);
        for (PmIntVector* v : d->derived_work_i)
            if (v) pm_int_vector_free(v, own);
        if (d->derived_work_r) pm_real_vector_free(d->derived_work_r, own);
        // Derived systems are released with the adapter's allocator.
        for (NeSystem* e : d->derived) ne_system_release(e, own);
        own->release(own, d);
    }
    a->release(a, s);
}
