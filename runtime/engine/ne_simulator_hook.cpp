// The simulator hook.

#include "runtime/engine/ne_simulator_hook.h"

#include <atomic>

namespace {

// Null until installed. The release store paired with the acquire load lets a reader see the hook
// record as written before installation.
std::atomic<const NeSimulatorHook*> g_hook{nullptr};

}  // namespace

int32_t ne_simulator_hook_install(const NeSimulatorHook* hook) {
    g_hook.store(hook, std::memory_order_release);
    return 1;
}

void* ne_hook_wrap_simulator(void* handle, void* simulator) {
    const NeSimulatorHook* hook = g_hook.load(std::memory_order_acquire);
    // Any missing piece falls back to the plain simulator.
    if (hook == nullptr || hook->wrap == nullptr || handle == nullptr) return simulator;
    return hook->wrap(handle, simulator, hook);
}
