// Unchanged forwards of the transform stages and the installer of their operations.

#include "runtime/transforms/stages/ne_ss_forward.h"

namespace {

// Every forward reaches the wrapped system through op408 with index 0, so that operation must be
// set.
NeSystem* inner(NeSystem* s) { return s->op408_inner_system(s, 0); }

// Initialisation is a no-op when the inner system has none; the integer forwards below return 0 in
// that case.
void forward_initialise(NeSystem* s, NeDaeArgs* args) {
    NeSystem* w = inner(s);
    if (w->op401_initialise != nullptr) w->op401_initialise(w, args);
}
int32_t forward_discrete_update(NeSystem* s, NeDaeArgs* args) {
    NeSystem* w = inner(s);
    return w->op402_discrete_update != nullptr ? w->op402_discrete_update(w, args) : 0;
}
int32_t forward_post_update(NeSystem* s, NeDaeArgs* args) {
    NeSystem* w = inner(s);
    return w->op403_post_update != nullptr ? w->op403_post_update(w, args) : 0;
}
int32_t forward_set_parameters(NeSystem* s, const NeParameterVectors* params) {
    NeSystem* w = inner(s);
    return w->op404_set_parameters != nullptr ? w->op404_set_parameters(w, params) : 0;
}
// Default conversion copies values unchanged, for stages whose block matches the inner one.
void copy_values(NeSystem*, void* target, const void* source, int32_t) {
    ne_dae_args_copy_values(static_cast<NeDaeArgs*>(target), static_cast<const NeDaeArgs*>(source));
}
int32_t forward_record_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeSystem* w = inner(s);
    return w->op412_record_values != nullptr ? w->op412_record_values(w, args, result) : 0;
}

// Picks the stage's own operation when given, otherwise the forwarding one.
template <class F>
F either(F own, F fallback) {
    return own != nullptr ? own : fallback;
}

}  // namespace

int32_t ne_ss_forward_delayed_values(NeSystem* s, const NeDaeArgs* args, PmRealVector* out) {
    NeSystem* w = inner(s);
    return w->op410_delayed_values != nullptr ? w->op410_delayed_values(w, args, out) : 0;
}

int32_t ne_ss_forward_411(NeSystem* s, void* a, void* b, void* c) {
    NeSystem* w = inner(s);
    return w->op411_forward != nullptr ? w->op411_forward(w, a, b, c) : 0;
}

int32_t ne_ss_forward_413(NeSystem* s, void* a, void* b, void* c) {
    NeSystem* w = inner(s);
    return w->op413_forward != nullptr ? w->op413_forward(w, a, b, c) : 0;
}

// Wraps the inner snapshot in an empty one. The inner part stays unset when the inner system
// cannot take one. Returns null only when the wrapper cannot be created.
NeSnapshot* ne_ss_snapshot_take(NeSystem* s) {
    NeSnapshot* snapshot = ne_snapshot_create_empty();
    if (snapshot == nullptr) return nullptr;
    NeSystem* w = inner(s);
    if (w->op414_snapshot_take != nullptr) snapshot->inner = w->op414_snapshot_take(w);
    return snapshot;
}

// Unwraps the inner snapshot. A null snapshot hands null to the inner restore.
int32_t ne_ss_snapshot_restore(NeSnapshot* snapshot, NeSystem* s) {
    NeSystem* w = inner(s);
    if (w->op415_snapshot_restore == nullptr) return 0;
    return w->op415_snapshot_restore(snapshot != nullptr ? snapshot->inner : nullptr, w);
}

// destroy, rebuild and inner are taken as given, with no fallback. Operations 410, 411 and 413 to
// 415 are always the forwards, and each of them depends on ops.inner.
void ne_ss_install_operations(NeSystem* s, const NeSsStageOperations& ops) {
    s->op401_initialise = either(ops.initialise, forward_initialise);
    s->op402_discrete_update = either(ops.discrete_update, forward_discrete_update);
    s->op403_post_update = either(ops.post_update, forward_post_update);
    s->op404_set_parameters = either(ops.set_parameters, forward_set_parameters);
    s->op405_destroy = ops.destroy;
    s->op406_rebuild = ops.rebuild;
    s->op408_inner_system = ops.inner;
    s->op409_argument_conversion = either(ops.convert, copy_values);
    s->op410_delayed_values = ne_ss_forward_delayed_values;
    s->op411_forward = ne_ss_forward_411;
    s->op412_record_values = either(ops.record_values, forward_record_values);
    s->op413_forward = ne_ss_forward_413;
    s->op414_snapshot_take = ne_ss_snapshot_take;
    s->op415_snapshot_restore = ne_ss_snapshot_restore;
}
