// The host hook table and its defaults.

#include "runtime/engine/ne_host_hooks.h"

namespace {

// Writes only the first character, so the text reads as empty; a zero capacity or a null chars
// pointer leaves the buffer untouched.
void clear_text(NeTextView view) {
    if (view.capacity != 0 && view.chars != nullptr) view.chars[0] = '\0';
}

// Initialised at load time; constant initialisation, so no thread sees it half-made.
NeHostHooks g_hooks = {
    ne_host_hook_empty_text,
    ne_host_hook_empty_text,
    ne_host_hook_empty_text,
    ne_host_hook_empty_text,
    ne_host_hook_empty_text,
    ne_host_hook_empty_text,
    nullptr,
    nullptr,
    nullptr,
    ne_host_hook_fill_minus_one,
    ne_host_hook_empty_event_text,
};

}  // namespace

int32_t ne_host_hook_empty_text(NeSystem*, const NeDaeArgs*, double, NeTextView view, int32_t) {
    clear_text(view);
    return 0;
}

// Returns 0 in every case, including a null vector, which gets no writes.
int32_t ne_host_hook_fill_minus_one(PmRealVector* values) {
    if (values == nullptr) return 0;
    for (size_t i = 0; i < values->count; ++i) values->data[i] = -1.0;
    return 0;
}

int32_t ne_host_hook_empty_event_text(NeSystem*, const NeDaeArgs*, const PmIntVector*,
                                      const PmIntVector*, NeTextView view) {
    clear_text(view);
    return 0;
}

// The live table, not a copy: a slot written through this pointer changes what every later caller
// gets.
NeHostHooks* ne_host_hooks(void) { return &g_hooks; }

// A null table keeps the current slots as they are.
void ne_host_hooks_install(const NeHostHooks* table) {
    if (table != nullptr) g_hooks = *table;
}

// The view and the number swap places here to match the NeTextHook order; a null hook is never
// called.
int32_t ne_call_diagnostic_hook(NeSystem* system, const NeDaeArgs* args, NeTextView view,
                                NeTextHook hook, double number, uint8_t flag) {
    if (hook == nullptr) return 0;
    return hook(system, args, number, view, static_cast<int32_t>(flag));
}
