// Network gateways: the option records they hand over and what they register.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/mr_gateway.h"
#include "runtime/simulator/ne_simulator_calls.h"
#include "tests/fixtures/netmodule/twostate_solver.h"

namespace {

TEST(Gateway, StartOptionsDifferOnlyInTheFixedStep) {
    NeSolverOptions g = mr_gateway_options(12.0);
    NeSolverOptions s = mr_start_options(12.0);
    EXPECT_EQ(g.carried_real, 0.001);
    EXPECT_EQ(g.event_flag_a, 1);
    EXPECT_EQ(g.fixed_step, 0.001);
    EXPECT_EQ(g.network_identity, 12.0);
    EXPECT_EQ(s.fixed_step, 0.0);
    s.fixed_step = g.fixed_step;
    EXPECT_EQ(std::memcmp(&g, &s, sizeof g), 0);
}

TEST(Gateway, ConfigurationTemplate) {
    const NeSolverConfig c = ne_solver_config_template();
    EXPECT_EQ(c.switched_linear_request, 1);
    EXPECT_EQ(c.relative_tolerance, 0.001);
    EXPECT_EQ(c.continuation_budget, 100);
    EXPECT_EQ(c.linear_solver_choice, 1);
    EXPECT_EQ(c.delay_budget, 1024u);
    EXPECT_EQ(c.carried_word_e, 1024u);
    EXPECT_EQ(c.local_solver, 0);
    EXPECT_EQ(c.pad0[0], 0);
}

const NeSolverConfig kConfig = ne_solver_config_template();
const NeSimItem kItems[] = {{0, 0}};

TEST(Gateway, RegistersOnlyABuiltRecord) {
    twostate::script().reset();
    const MrGateway g{"Gw/Solver Configuration", &kConfig, 1.0, twostate::solver_build, kItems, 1};
    twostate::script().fail_build = true;
    EXPECT_STREQ(mr_gateway_run(g), "The network has frequency-domain equations.");
    EXPECT_EQ(ne_simulator_lease(g.block_path, 0, 0), nullptr);
    twostate::script().fail_build = false;
    EXPECT_EQ(mr_gateway_run(g), nullptr);
    EXPECT_NE(ne_simulator_lease(g.block_path, 0, 0), nullptr);
    EXPECT_NE(ne_simulator_lease(g.block_path, 1, 0), nullptr);
    // Two leases, two releases: the path stays until the last one.
    ne_simulator_release(g.block_path);
    EXPECT_EQ(ne_simulator_is_leased(g.block_path), 1);
    ne_simulator_release(g.block_path);
    EXPECT_EQ(ne_simulator_is_leased(g.block_path), 0);
    ne_simulator_registry_drop();
    // Nothing is left registered: a later run starts from a failed build as this one did.
    EXPECT_EQ(ne_simulator_lease(g.block_path, 0, 0), nullptr);
    ne_simulator_registry_drop();
    twostate::script().reset();
}

}  // namespace
