/*
 * Creates a solver record from a plant's builder. The linear-solver kind is chosen from the
 * configuration, the network is built over the default allocator, and ne_solver_setup receives
 * copies of the configuration and options. A NULL network yields a fixed failure text.
 */
#include "bridge/mr_network_create.h"

#include "runtime/engine/ne_solver_choice.h"
#include "runtime/simulator/ne_solver_record_create.h"

const char* mr_network_create(NeSolver** out, const NeSolverOptions* options,
                              const NeSolverConfig* config, MrNetworkBuilder build) {
    *out = nullptr;
    const PmLinearSolverKind* kind = ne_solver_choice_for_config(config->linear_solver_choice);
    NeGeneratedNetwork* network = build(pm_default_allocator());
    if (network == nullptr) return "The network's generated record could not be allocated.";
    const NeSolverConfig config_copy = *config;
    const NeSolverOptions options_copy = *options;
    return ne_solver_setup(out, network, nullptr, 0, &config_copy, &options_copy, kind, nullptr,
                           nullptr, nullptr, pm_default_allocator());
}
