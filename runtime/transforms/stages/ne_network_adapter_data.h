#pragma once
// The adapter's private record (internal to the ne_network_* sources).

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/timing/ne_delay_history.h"

struct NeNetworkAdapterData {
    NeGeneratedNetwork* network;  // one reference
    NeSystem* derived[2];         // built by operation 408 for flags 0 and 1
    PmAllocator* allocator;
    // Results cached at build time, by system method number (patterns, values and flags);
    // NULL for methods that are not cached.
    void* cache[NE_SYSTEM_METHOD_COUNT];
    NeNetworkMatrixBlocks* dfdx;
    NeNetworkMatrixBlocks* dfdu;
    NeNetworkMatrixBlocks* dfdt;
    // Method 27/28: start time, delayed values, a block and the evaluator over G38/G39.
    PmRealVector* extra_start_time;
    PmRealVector* extra_delayed;
    NeDaeArgsExt* extra_block;
    NeMethodEvaluator* extra;
    uint8_t mass_constant;
    PmRealVector* work;  // one entry per equation
    PmRealVector* update_reals;
    PmIntVector* update_modes;
    NeSolverOptions options;
    NeSolverConfig configuration;
    NeDelayHistory* history;  // NULL without delayed expressions
    uint8_t equation_test;
    NeDaeArgsExt* parameters;  // vectors 10 (delayed values), 11 (start time), 12-19
    PmIntVector* derived_work_i[3];
    PmRealVector* derived_work_r;
    uint8_t is_derived;
    uint8_t no_parameters;
};

inline NeNetworkAdapterData* ne_network_adapter_data(NeSystem* system) {
    return static_cast<NeNetworkAdapterData*>(system->w416_private);
}

// The method table and the builder operations (ne_network_methods.cpp,
// ne_network_operations.cpp).
void ne_network_install_methods(NeSystem* system);
void ne_network_install_operations(NeSystem* system);
// Frees everything the record holds (also a partly built one) and the record.
void ne_network_adapter_destroy(NeSystem* system, PmAllocator* allocator);
// Builds an adapter with the given derived mark; takes over the network reference.
NeSystem* ne_network_adapter_build(NeGeneratedNetwork* network, const NeSolverOptions* options,
                                   const NeSolverConfig* configuration, bool derived,
                                   PmAllocator* allocator);
// Recomputes vectors 16-19 of a parameter block from its vectors 12-15.
void ne_network_derive_parameters(NeNetworkAdapterData* d);
