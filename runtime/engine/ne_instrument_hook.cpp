// The instrumentation hook.

#include "runtime/engine/ne_instrument_hook.h"

#include <atomic>

namespace {

// Holds only the address, so the installed record is read again at each wrap call and must stay
// valid while it is installed.
std::atomic<const NeInstrumentHook*> g_hook{nullptr};

// The installed hook when it may act on objects of this handle.
const NeInstrumentHook* active(void* handle) {
    // A null handle bypasses any installed hook.
    return handle == nullptr ? nullptr : g_hook.load(std::memory_order_acquire);
}

}  // namespace

int32_t ne_instrument_hook_install(const NeInstrumentHook* hook) {
    g_hook.store(hook, std::memory_order_release);
    return 1;
}

NeGeneratedNetwork* ne_hook_wrap_network(void* handle, NeGeneratedNetwork* network,
                                         int32_t flag_a) {
    const NeInstrumentHook* h = active(handle);
    // A hook whose slot for this operation is empty leaves the object unchanged; the hook record
    // is passed back to its own slot.
    return h && h->wrap_network ? h->wrap_network(handle, network, h, flag_a) : network;
}

NeSystem* ne_hook_wrap_system(void* handle, NeSystem* system, const char* label) {
    const NeInstrumentHook* h = active(handle);
    return h && h->wrap_system ? h->wrap_system(handle, system, label, h) : system;
}

NeSolver* ne_hook_wrap_solver(void* handle, NeSolver* solver) {
    const NeInstrumentHook* h = active(handle);
    return h && h->wrap_solver ? h->wrap_solver(handle, solver, h) : solver;
}
