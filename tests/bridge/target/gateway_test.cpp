// Network gateways: the option records they hand over and what they register.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/mr_gateway.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_simulator_calls.h"
#include "tests/fixtures/netmodule/twostate_solver.h"
#include "tests/fixtures/robertson/robertson_network.h"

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

// The configured linear-solver choice reaches the set-up: 1 sparse LU, 2 dense LU, any other
// value the kind that chooses by the iteration matrix.
TEST(Gateway, BuildsWithTheConfiguredLinearSolverKind) {
    struct Case {
        int32_t choice;
        const PmLinearSolverKind* kind;
    };
    const Case cases[] = {{1, pm_lu_solver_factory()},
                          {2, ne_dense_lu_kind()},
                          {0, ne_solver_choice_kind()},
                          {7, ne_solver_choice_kind()}};
    for (const Case& c : cases) {
        NeSolverConfig config = ne_solver_config_template();
        config.linear_solver_choice = c.choice;
        const NeSolverOptions options = mr_gateway_options(1.0);
        NeSolver* record = nullptr;
        EXPECT_EQ(mr_network_solver_create(&record, robertson_network_create, &options, &config),
                  nullptr);
        ASSERT_NE(record, nullptr) << c.choice;
        // Robertson's network is not linear in any mode: the standard record itself.
        EXPECT_EQ(record->f9_switched_linear, 0) << c.choice;
        EXPECT_EQ(ne_solver_private(record)->kind, c.kind) << c.choice;
        ne_solver_release(record);
    }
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
