// Stiffness-diagnostic settings.

#include "runtime/engine/ne_stiffness_settings.h"

#include "runtime/foundation/core/pm_allocator.h"

namespace {

// The record comes from the default allocator, or from the static fallback when that fails. Either
// way, the defaults are written into it.
NeStiffnessSettings* create_settings() {
    auto* s = pm_alloc<NeStiffnessSettings>(pm_default_allocator(), 1);
    // Without memory the defaults still hold, from a record of static storage.
    static NeStiffnessSettings fallback;
    if (s == nullptr) s = &fallback;
    s->enabled = 0;
    s->carried = -1;
    s->from_time = 0.0;
    s->at_time = 0.0;
    s->threshold = -100000.0;
    s->relative_tolerance = 1e-5;
    return s;
}

}  // namespace

NeStiffnessSettings* ne_stiffness_settings_instance(void) {
    // A function-local static is initialised exactly once, on the first call, and the language
    // makes that initialisation thread-safe.
    static NeStiffnessSettings* settings = create_settings();
    return settings;
}

// The whole record is copied out by value.
NeStiffnessSettings* ne_stiffness_settings_get(NeStiffnessSettings* out) {
    *out = *ne_stiffness_settings_instance();
    return out;
}

void ne_stiffness_settings_set(const NeStiffnessSettings* in) {
    *ne_stiffness_settings_instance() = *in;
}

// When from_time exceeds at_time, the first call at or after from_time latches at_time to t. For
// example, with from 1 and at 0, a call at t = 2 sets at to 2, and afterwards only t == 2 is due.
// With both at the default 0, only t == 0 is due.
int32_t ne_stiffness_check_due(double t) {
    NeStiffnessSettings* s = ne_stiffness_settings_instance();
    if (s->enabled == 0) return 0;
    if (t < s->from_time) return 0;
    if (s->from_time > s->at_time) {
        s->at_time = t;
        return 1;
    }
    return t == s->at_time ? 1 : 0;
}
