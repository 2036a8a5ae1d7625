#pragma once
// The instrumentation hook: an optional process-wide record through which an
// instrumentation layer may substitute its own objects for the generated network, each
// stage of a transform chain and the finished solver record. Nothing in the modules
// installs one, so every object passes through unchanged.

#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_system.h"

struct NeInstrumentHook {
    // Operation 0: (handle, network, hook, set-up flag A) -> the network to use.
    NeGeneratedNetwork* (*wrap_network)(void* handle, NeGeneratedNetwork* network,
                                        const NeInstrumentHook* hook, int32_t flag_a);
    // Operation 1: (handle, system, stage label, hook) -> the system to use.
    NeSystem* (*wrap_system)(void* handle, NeSystem* system, const char* label,
                             const NeInstrumentHook* hook);
    // Operation 2: (handle, solver record, hook) -> the record to use.
    NeSolver* (*wrap_solver)(void* handle, NeSolver* solver, const NeInstrumentHook* hook);
};

// Stores the hook (NULL removes it); returns 1. Install before simulations start.
int32_t ne_instrument_hook_install(const NeInstrumentHook* hook);

// Each returns the hook's result when a hook is installed and the handle is non-zero,
// else its object unchanged.
NeGeneratedNetwork* ne_hook_wrap_network(void* handle, NeGeneratedNetwork* network, int32_t flag_a);
NeSystem* ne_hook_wrap_system(void* handle, NeSystem* system, const char* label);
NeSolver* ne_hook_wrap_solver(void* handle, NeSolver* solver);
