#pragma once
// The process-wide table through which the runtime asks its host for what it
// does not compute itself: report texts, per-variable values, a Jacobian
// product and the stiffness value and diagnostic. The defaults make every
// report empty, so the runtime works without any host contribution.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_vector.h"

// A caller-owned text buffer passed by value; a report is a text whose first
// character is not zero.
struct NeTextView {
    uint64_t capacity;
    char* chars;
};

// Text hooks 0 to 5: (system, argument block, a time or step size, view, flag byte).
typedef int32_t (*NeTextHook)(NeSystem* system, const NeDaeArgs* args, double number,
                              NeTextView view, int32_t flag);

struct NeHostHooks {
    NeTextHook h0_consistent_init_report;
    NeTextHook h1_init_report;
    NeTextHook h2_local_trace;
    NeTextHook h3_init_warning;
    NeTextHook h4_nonfinite_equations;
    NeTextHook h5_derivative_failure;
    // No defaults: callers must check before calling.
    int32_t (*h6_jacobian)(NeSystem* system, const NeDaeArgs* args, void* argument);
    int32_t (*h7_stiffness_value)(NeSystem* system, const NeDaeArgs* args, double* value);
    int32_t (*h8_stiffness_diagnostic)(NeSystem* system, const NeDaeArgs* args, void* argument);
    // Default fills -1.0: the caller then uses its configured value.
    int32_t (*h9_variable_values)(PmRealVector* values);
    // Names of the event variables that changed at the last allowed iteration.
    int32_t (*h10_event_variables)(NeSystem* system, const NeDaeArgs* args,
                                   const PmIntVector* first, const PmIntVector* second,
                                   NeTextView view);
};
static_assert(sizeof(NeHostHooks) == 11 * 8 && offsetof(NeHostHooks, h6_jacobian) == 6 * 8 &&
              offsetof(NeHostHooks, h10_event_variables) == 10 * 8);

// The process-wide table (read-mostly, no lock).
NeHostHooks* ne_host_hooks(void);
// Copies all eleven slots at once; not to be called while simulations run.
void ne_host_hooks_install(const NeHostHooks* table);
// Calls a text hook with a copy of the view and the flag widened to an int;
// returns the hook's result (0 when the hook is empty).
int32_t ne_call_diagnostic_hook(NeSystem* system, const NeDaeArgs* args, NeTextView view,
                                NeTextHook hook, double number, uint8_t flag);

// The defaults, for installers that keep some of them.
int32_t ne_host_hook_empty_text(NeSystem* system, const NeDaeArgs* args, double number,
                                NeTextView view, int32_t flag);
int32_t ne_host_hook_fill_minus_one(PmRealVector* values);
int32_t ne_host_hook_empty_event_text(NeSystem* system, const NeDaeArgs* args,
                                      const PmIntVector* first, const PmIntVector* second,
                                      NeTextView view);
