/*
 * Builds solver options for gateways and for start-up, creates a network's solver record, and runs
 * a gateway. A run goes in this order: options from the network identity, a copy of the
 * configuration template, the gateway's builder, and then registration of a one-solver simulator
 * group under the block path. If no record was stored, mr_gateway_run returns the builder's
 * failure text, or a fixed text when the builder gave none.
 */
#include "bridge/mr_gateway.h"

#include "runtime/engine/ne_solver_choice.h"
#include "runtime/simulator/ne_sim_group.h"
#include "runtime/simulator/ne_solver_record_create.h"

NeSolverOptions mr_gateway_options(double network_identity) {
    NeSolverOptions o{};
    o.carried_real = 0.001;
    o.event_flag_a = 1;
    o.fixed_step = 0.001;
    o.network_identity = network_identity;
    return o;
}

NeSolverOptions mr_start_options(double network_identity) {
    NeSolverOptions o = mr_gateway_options(network_identity);
    // Only the fixed step differs from the gateway's options: 0.0 here against 0.001.
    o.fixed_step = 0.0;
    return o;
}

const char* mr_network_solver_create(NeSolver** out, NeGeneratedNetwork* (*create)(PmAllocator*),
                                     const NeSolverOptions* options, const NeSolverConfig* config) {
    *out = nullptr;
    NeGeneratedNetwork* network = create(pm_default_allocator());
    if (network == nullptr) return "The network record could not be built.";
    // The set-up may keep what it is given; it gets copies.
    const NeSolverOptions o = *options;
    const NeSolverConfig c = *config;
    // The linear-solver kind is read from the caller's configuration rather than the copy; both
    // hold the same value.
    return ne_solver_setup(out, network, nullptr, 0, &c, &o,
                           ne_solver_choice_for_config(config->linear_solver_choice), nullptr,
                           nullptr, nullptr, pm_default_allocator());
}

const char* mr_gateway_run(const MrGateway& g) {
    const NeSolverOptions options = mr_gateway_options(g.network_identity);
    // The template is copied by value, and the builder and the registration both receive the
    // address of this one copy.
    const NeSolverConfig config = *g.config_template;
    NeSolver* solver = nullptr;
    const char* failure = g.create(&solver, &options, &config);
    // A group over a missing solver record is never registered.
    if (solver == nullptr) return failure != nullptr ? failure : "The network could not be built.";
    // Exactly one solver record is registered, with the same local options and configuration the
    // builder was given.
    return ne_simulator_register(g.block_path, 1, &solver, &config, &options, g.item_count, g.items,
                                 g.observer_count, g.observer_networks);
}
