// The pendulum in its index-3 form through the set-up chain. In index-1 form the same
// pendulum meets the angle's oracle (ne_engine_problems_test); in index-3 form:
//
// The index-reduction stage differentiates a hidden constraint once, with the combination
// and the constraint Jacobian its analysis computed. For a network that does not flag the
// constraint (method 16) the analysis is frozen: evaluated once on the all-zero argument
// block, exact zeros dropped. The length constraint's Jacobian (2x, 2y) is zero there, so
// nothing is differentiated and the chain hands the index-3 system on unchanged. A network
// that flags it gets the re-evaluated analysis, but one differentiation leaves
// x u + y v = 0 without lambda: the system is still of index 2. Either way no equation
// determines lambda, and the record's initial solves refuse to start the network with the
// engine's own message rather than hand an integrator a start it cannot leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "tests/runtime/simulator/ida_harness.h"
#include "tests/runtime/simulator/pendulum3_network.h"
#include "tests/runtime/simulator/pendulum_oracle.inc"

namespace {

using msp_test::Engine;

template <bool flagged>  // the constraint flagged in method 16
NeSystem* pendulum_system_create(PmAllocator* a) {
    const NeSolverConfig config = ne_solver_config_template();
    const NeSolverOptions options{};
    // The network keeps a copy of its allocator, which must not depend on its own address.
    NeGeneratedNetwork* g = msp_test::pendulum3_network_create(pm_default_allocator(), flagged);
    return ne_network_system_create(g, &options, &config, a);
}

// The mass-matrix values of the record at a state.
std::vector<double> mass_at(Engine& e, std::vector<double> y) {
    NeDaeArgs a = e.block(0.0, y.data());
    PmRealVector mv{e.mv.size(), e.mv.data()};
    e.r->output[NE_SOLVER_OUT1_MASS_VALUES](e.r, &a, &mv, e.tree);
    return e.mv;
}

TEST(IndexThreePendulum, TheStageCannotReduceTheLengthConstraint) {
    struct Case {
        const char* name;
        NeSystem* (*make)(PmAllocator*);
        bool reduced;  // the stage built its own system
    };
    const Case cases[] = {{"frozen analysis", pendulum_system_create<false>, false},
                          {"re-evaluated analysis", pendulum_system_create<true>, true}};
    const double theta0 = M_PI / 3;
    const std::vector<double> start{std::sin(theta0), -std::cos(theta0), 0.0, 0.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(c.make);
        ASSERT_EQ(e.record_failure, nullptr);
        EXPECT_EQ(e.system->f5_input_derivatives, c.reduced ? 1 : 0);
        EXPECT_EQ(e.system->f6_dynamic_index_reduction, c.reduced ? 1 : 0);
        // The constraint's mass-matrix row, where the stage adds one, holds the zero block's
        // (0, 0) at the released state instead of (2x, 2y) = (sqrt 3, -1).
        const std::vector<double> m = mass_at(e, start);
        EXPECT_EQ(m.size(), c.reduced ? 6u : 4u);
        for (size_t k = 0; k < m.size(); ++k) EXPECT_TRUE(m[k] == 0.0 || m[k] == 1.0) << k;
        EXPECT_EQ(std::count(m.begin(), m.end(), 1.0), 4);

        // Both initial solves refuse, and leave the states alone.
        std::vector<double> y = start;
        NeDaeArgs a = e.block(0.0, y.data());
        EXPECT_STREQ(e.r->op112_initial_solve_from_states(e.r, &a, e.tree),
                     "Unable to reduce the index of the DAE");
        EXPECT_STREQ(e.r->op111_initial_solve(e.r, &a, e.tree),
                     "Initial conditions solve failed to converge.");
        EXPECT_EQ(y, start);
        NeDiagRenderer* renderer = ne_diag_renderer_create(e.alloc.get());
        const std::string text = renderer->render(renderer, e.tree->priv->top);
        renderer->release(renderer);
        EXPECT_EQ(text,
                  "Initial conditions solve failed to converge.\n"
                  "...Unable to reduce the index of the DAE\n")
            << text;
        long steps = 0;
        EXPECT_TRUE(
            msp_test::integrate(e, start, kPendulumEnd, 1e-9, std::vector<double>(5, 1e-10), &steps)
                .empty());
        EXPECT_EQ(steps, 0);
    }
}

// With the fixed-iteration flag the post-update re-evaluates the analysis at the state it is
// given: the constraint's mass-matrix row becomes (2x, 2y) there.
TEST(IndexThreePendulum, RefreshedAnalysisFollowsTheState) {
    msp_test::CountingAllocator alloc;
    NeSolverConfig config = ne_solver_config_template();
    config.fixed_iteration = 1;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    ASSERT_EQ(ne_solver_record_create(&r, &system, pendulum_system_create<true>(alloc.get()),
                                      nullptr, 0, &config, true, pm_lu_solver_factory(), true,
                                      nullptr, 0, nullptr, nullptr, alloc.get()),
              nullptr);
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    auto* mass =
        static_cast<PmSparsityPattern*>(r->allocate[NE_SOLVER_OUT0_MASS_PATTERN](r, alloc.get()));
    r->output[NE_SOLVER_OUT0_MASS_PATTERN](r, nullptr, mass, tree);
    ASSERT_EQ(pm_pattern_nnz(mass), 6u);
    double values[6], t[1] = {0.0};
    PmRealVector mv{6, values};
    for (double theta : {M_PI / 3, -M_PI / 5}) {
        double y[5] = {std::sin(theta), -std::cos(theta), 0.0, 0.0, 0.0};
        NeDaeArgs a{};
        a.vars = {5, y};
        a.time = {1, t};
        r->op117_post_update(r, &a);
        r->output[NE_SOLVER_OUT1_MASS_VALUES](r, &a, &mv, tree);
        // Columns x and y hold their own 1 and then the constraint's row 4 entry.
        EXPECT_EQ(mass->ir[1], 4);
        EXPECT_NEAR(values[1], 2 * y[0], 1e-15) << theta;
        EXPECT_EQ(mass->ir[3], 4);
        EXPECT_NEAR(values[3], 2 * y[1], 1e-15) << theta;
    }
    r->free[NE_SOLVER_OUT0_MASS_PATTERN](mass, alloc.get());
    tree->destroy(tree);
    ne_solver_release(r);
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
