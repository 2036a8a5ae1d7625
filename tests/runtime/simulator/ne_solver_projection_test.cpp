// Projection of the states of an index-reduced record onto its constraint.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace {

using namespace solver_init_test;

// The network's residual with a failing status.
NeSystemMethod g_linear_residual = nullptr;
int32_t refusing_residual(NeSystem* s, const NeDaeArgs* a, void* r) {
    g_linear_residual(s, a, r);
    return 1;
}

// x0' = x1 + 2 y0;  2 x1' = -x0 + y1;  0 = y1 - 3 x1 + u0;  0 = x0 + x1/2 - u1 + t/4: index
// reduction differentiates the last equation, and the record's projection object keeps
// the differential states on it.
TEST(Projection, IndexReducedRecordKeepsTheStatesOnTheConstraint) {
    msp_test::LinearSpec L;
    L.n = 4, L.k = 2, L.p = 2;
    L.M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    L.Jx = {0, -1, 0, 1, 1, 0, -3, 0.5, 2, 0, 0, 0, 0, 1, 1, 0};
    L.Ju = {0, 0, 1, 0, 0, 0, 0, -1};
    L.Jt = {0, 0, 0, 0.25};
    msp_test::CountingAllocator alloc;
    {
        NeSystem* base = msp_test::linear_system_create(L, alloc.get());
        base->op407_options_check = accept_options;
        const NeSolverConfig config = ne_solver_config_template();
        NeSolver* r = nullptr;
        NeSystem* system = nullptr;
        ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                pm_lu_solver_factory(), true, nullptr, 0, nullptr, nullptr,
                                alloc.get());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(system->f5_input_derivatives, 1);
        NeDiagTree* tree = ne_diag_tree_create(alloc.get());
        double x[4] = {1, 2, 3, 4}, u[4] = {0.5, 2, 7, 3}, t[1] = {2};
        NeDaeArgs args{};
        args.vars = {4, x};
        args.inputs = {4, u};
        args.time = {1, t};
        // x0 + x1/2 = 1.5 holds after the minimum-norm correction (-0.4, -0.2).
        auto* projection = static_cast<NeSolverGuard*>(ne_solver_private(r)->numerics->projection);
        EXPECT_EQ(ne_solver_projection_run(projection, &args), nullptr);
        EXPECT_NEAR(x[0], 0.6, 1e-12);
        EXPECT_NEAR(x[1], 1.8, 1e-12);
        EXPECT_NEAR(x[0] + x[1] / 2 - u[1] + t[0] / 4, 0.0, 1e-12);
        // As the mode iteration's guard it lets the solve go on once the states hold.
        EXPECT_EQ(projection->check(projection, &args, nullptr, nullptr), 0);
        EXPECT_NEAR(x[0], 0.6, 1e-12);
        // A residual the network cannot evaluate leaves nothing to project onto.
        g_linear_residual = base->method[NE_M12_RESIDUAL];
        base->method[NE_M12_RESIDUAL] = refusing_residual;
        x[0] = 1.0;
        EXPECT_STREQ(ne_solver_projection_run(projection, &args),
                     "Failed to satisfy dynamic state constraints.");
        EXPECT_EQ(x[0], 1.0);
        EXPECT_NEAR(x[1], 1.8, 1e-12);
        // The fixed-step re-solves hand that text back and leave it in the tree.
        for (auto resolve : {ne_solver_resolve_modes_fixed, ne_solver_resolve_discrete_fixed}) {
            EXPECT_STREQ(resolve(r, &args, tree), "Failed to satisfy dynamic state constraints.");
            EXPECT_STREQ(tree->priv->root_view.text,
                         "Failed to satisfy dynamic state constraints.");
        }
        base->method[NE_M12_RESIDUAL] = g_linear_residual;
        tree->destroy(tree);
        ne_solver_release(r);
    }
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
