#pragma once
// The solver record of a network of components, for a gateway: the generated network
// through the engine's set-up with the linear-solver kind the configuration chooses.

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"

// Builds the network with create (default allocator) and sets it up into *out; NULL or the
// set-up's failure text, or a text of its own when the network cannot be allocated.
const char* mr_network_solver_create(NeSolver** out, NeGeneratedNetwork* (*create)(PmAllocator*),
                                     const NeSolverOptions* options, const NeSolverConfig* config);

// The same as a gateway's builder (MrSolverCreateFn) for one network.
template <NeGeneratedNetwork* (*Create)(PmAllocator*)>
const char* mr_network_build(NeSolver** out, const NeSolverOptions* options,
                             const NeSolverConfig* config) {
    return mr_network_solver_create(out, Create, options, config);
}
