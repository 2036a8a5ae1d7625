#pragma once
// The process-wide stiffness-diagnostic settings: whether and when the
// diagnostic runs, and the threshold and relative tolerance the stiffness
// indicator reads. Nothing in the modules writes them, so the defaults rule.

#include <cstddef>
#include <cstdint>

struct NeStiffnessSettings {
    uint8_t enabled;  // 0 by default
    uint8_t pad0[3];
    int32_t carried;            // -1 by default; carried by get and set only
    double from_time;           // not due before it
    double at_time;             // the instant the diagnostic runs
    double threshold;           // -100000.0 by default
    double relative_tolerance;  // 1e-5 by default
};
static_assert(sizeof(NeStiffnessSettings) == 40 && offsetof(NeStiffnessSettings, from_time) == 8);

// The record, created with the defaults on first use (safe from any thread) and never freed.
NeStiffnessSettings* ne_stiffness_settings_instance(void);
NeStiffnessSettings* ne_stiffness_settings_get(NeStiffnessSettings* out);
void ne_stiffness_settings_set(const NeStiffnessSettings* in);
// 1 when the diagnostic is due at time t: enabled, t at or after the from time,
// and t the instant fixed by the first such call.
int32_t ne_stiffness_check_due(double t);
