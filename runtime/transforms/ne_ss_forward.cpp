// Unchanged forwards of the transform stages.

#include "runtime/transforms/ne_ss_forward.h"

namespace {

// The wrapped system is what operation 408 returns when given 0.
NeSystem* inner(NeSystem* s) { return s->op408_inner_system(s, 0); }

}  // namespace

int32_t ne_ss_forward_delayed_values(NeSystem* s, const NeDaeArgs* args, PmRealVector* out) {
    NeSystem* w = inner(s);
    // A wrapped system lacking the operation counts as success and returns 0, as in the next two
    // forwards.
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

// The outer snapshot is made first. If the wrapped system has no take operation, its inner field
// stays as ne_snapshot_create_empty left it.
NeSnapshot* ne_ss_snapshot_take(NeSystem* s) {
    NeSnapshot* snapshot = ne_snapshot_create_empty();
    if (snapshot == nullptr) return nullptr;
    NeSystem* w = inner(s);
    if (w->op414_snapshot_take != nullptr) snapshot->inner = w->op414_snapshot_take(w);
    return snapshot;
}

int32_t ne_ss_snapshot_restore(NeSnapshot* snapshot, NeSystem* s) {
    NeSystem* w = inner(s);
    if (w->op415_snapshot_restore == nullptr) return 0;
    // A NULL snapshot restores the wrapped system from a NULL inner snapshot.
    return w->op415_snapshot_restore(snapshot != nullptr ? snapshot->inner : nullptr, w);
}
