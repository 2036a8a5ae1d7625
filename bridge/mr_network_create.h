#pragma once
// The network-create routine every module over a network of components repeats: the
// linear-solver kind from the configuration, the plant's generated network over the default
// allocator, and the solver set-up with the module's options and configuration.

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"

// A plant's builder: the generated network with reference count 1, or NULL.
typedef NeGeneratedNetwork* (*MrNetworkBuilder)(PmAllocator* allocator);

// Stores the solver record in *out (NULL when nothing was built) and returns NULL or a failure
// text. The network's first reference passes to the system built over it.
const char* mr_network_create(NeSolver** out, const NeSolverOptions* options,
                              const NeSolverConfig* config, MrNetworkBuilder build);
