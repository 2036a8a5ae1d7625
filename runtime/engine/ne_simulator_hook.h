#pragma once
// The simulator hook: an optional process-wide record through which an
// instrumentation layer may substitute its own handle for the first simulation
// instance of every new simulator group. Nothing in the modules installs one.

#include <cstdint>

struct NeSimulatorHook {
    // Operation 0: (instrumentation handle, simulator handle, hook) -> the handle to use.
    void* (*wrap)(void* handle, void* simulator, const NeSimulatorHook* hook);
};

// Stores the hook (NULL removes it); returns 1. Install before simulations start.
int32_t ne_simulator_hook_install(const NeSimulatorHook* hook);
// The hook's result when a hook is installed and the handle is non-zero, else
// the simulator unchanged.
void* ne_hook_wrap_simulator(void* handle, void* simulator);
