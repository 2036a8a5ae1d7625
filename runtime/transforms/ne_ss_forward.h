#pragma once
// Builder operations that a transform stage passes unchanged to the system it wraps
// (found through its operation 408), and the snapshot of a stage that keeps no state
// of its own: an empty snapshot carrying the wrapped system's as its inner one.

#include <cstdint>

#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_system.h"

int32_t ne_ss_forward_delayed_values(NeSystem* self, const NeDaeArgs* args, PmRealVector* out);
int32_t ne_ss_forward_411(NeSystem* self, void* a, void* b, void* c);
int32_t ne_ss_forward_413(NeSystem* self, void* a, void* b, void* c);
// NULL when the heap cannot supply the snapshot.
NeSnapshot* ne_ss_snapshot_take(NeSystem* self);
int32_t ne_ss_snapshot_restore(NeSnapshot* snapshot, NeSystem* self);
