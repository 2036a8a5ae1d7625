/*
 * Builds a generated network over the default allocator and runs the engine's solver set-up on it
 * with copies of the options and configuration. The linear-solver kind is chosen from the
 * configuration before the network is built.
 */
#include "bridge/mr_network_build.h"

#include "runtime/engine/ne_solver_choice.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/simulator/ne_solver_record_create.h"

const char* mr_network_solver_create(NeSolver** out, NeGeneratedNetwork* (*create)(PmAllocator*),
                                     const NeSolverOptions* options, const NeSolverConfig* config) {
    *out = nullptr;
    const PmLinearSolverKind* kind = ne_solver_choice_for_config(config->linear_solver_choice);
    NeGeneratedNetwork* network = create(pm_default_allocator());
    if (network == nullptr) return "The network could not be allocated.";
    const NeSolverOptions o = *options;
    const NeSolverConfig c = *config;
    return ne_solver_setup(out, network, nullptr, 0, &c, &o, kind, nullptr, nullptr, nullptr,
                           pm_default_allocator());
}
