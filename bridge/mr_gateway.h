#pragma once
// Network gateways: what the target frame runs when the lease of a network's
// block path misses. A gateway fills the solver options, copies the network's
// configuration template, builds the solver record and registers a simulator
// group over it under the block path.

#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/simulator/ne_sim_instance.h"

// Builds a network's solver record into *out; NULL or a failure text.
typedef const char* (*MrSolverCreateFn)(NeSolver** out, const NeSolverOptions* options,
                                        const NeSolverConfig* config);

struct MrGateway {
    const char* block_path;
    const NeSolverConfig* config_template;
    double network_identity;
    MrSolverCreateFn create;
    const NeSimItem* items;
    uint64_t item_count;
    // Run-time parameter observers of the group: the network index of each.
    uint64_t observer_count = 0;
    const uint64_t* observer_networks = nullptr;
};

// The options a gateway builds with: carried real 0.001, event flag A, fixed step
// 0.001 and the network identity; the rest zero.
NeSolverOptions mr_gateway_options(double network_identity);
// The options the target code initialises simulators with: the gateway's with
// fixed step 0.0.
NeSolverOptions mr_start_options(double network_identity);

// The solver record of a generated network, for a gateway: the network built by create over the
// default allocator (its reference passes to the system built over it), then the set-up chain
// with the linear-solver kind the configuration names (1 sparse LU, 2 dense LU, else the
// dense-or-sparse choice). Stores the record in *out (NULL when nothing was built); returns
// NULL or a failure text.
const char* mr_network_solver_create(NeSolver** out, NeGeneratedNetwork* (*create)(PmAllocator*),
                                     const NeSolverOptions* options, const NeSolverConfig* config);

// The same as a gateway's builder (MrSolverCreateFn) for one network.
template <NeGeneratedNetwork* (*Create)(PmAllocator*)>
const char* mr_network_build(NeSolver** out, const NeSolverOptions* options,
                             const NeSolverConfig* config) {
    return mr_network_solver_create(out, Create, options, config);
}

// Runs a gateway. A builder that stores no solver record registers nothing and
// its failure text comes back; otherwise the registration's result.
const char* mr_gateway_run(const MrGateway& gateway);
