// Public DAE test problems through the standard solver record, integrated by IDA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/runtime/simulator/ida_harness.h"
#include "runtime/transforms/ne_network_adapter.h"
#include "tests/runtime/simulator/pendulum_network.h"
#include "tests/runtime/simulator/pendulum_oracle.inc"
#include "tests/runtime/simulator/robertson_system.h"

namespace {

using msp_test::Engine;

// Reference at t = 1e11 from the published test set for stiff initial value problems.
TEST(EngineProblems, RobertsonAtItsPublishedEndTime) {
    Engine e(msp_test::robertson_system_create);
    ASSERT_EQ(e.record_failure, nullptr);
    ASSERT_NE(e.r, nullptr);
    EXPECT_EQ(e.r->f7_dae_mode, 1);
    long steps = 0;
    // y3 = 0.5 is inconsistent; the initial solve puts it at 0.
    const std::vector<double> y =
        msp_test::integrate(e, {1.0, 0.0, 0.5}, 1e11, 1e-10, {1e-16, 1e-20, 1e-12}, &steps);
    const double ref[3] = {0.2083340149701255e-07, 0.8333360770334713e-13, 0.9999999791665050};
    ASSERT_EQ(y.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i] / ref[i], 1.0, 1e-4) << i;
    EXPECT_GT(steps, 0);
}

// Residual, Jacobian and state derivatives allocate nothing once the record is built.
TEST(EngineProblems, TheStepPathAllocatesNothing) {
    Engine e(msp_test::robertson_system_create);
    ASSERT_NE(e.r, nullptr);
    double y[3] = {0.9, 1e-5, 0.1 - 1e-5}, yp[3] = {0, 0, 0}, g[3], d[3];
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    N_Vector ny = N_VMake_Serial(3, y, ctx), nyp = N_VMake_Serial(3, yp, ctx);
    N_Vector ng = N_VMake_Serial(3, g, ctx);
    const long before = e.alloc.allocs;
    for (int k = 0; k < 3; ++k) {
        Engine::residual(0.1 * k, ny, nyp, ng, &e);
        NeDaeArgs a = e.block(0.1 * k, y);
        PmRealVector dv{3, d};
        EXPECT_EQ(e.r->output[19](e.r, &a, &dv, e.tree), nullptr);
        PmRealVector jv{e.jv.size(), e.jv.data()};
        e.r->output[8](e.r, &a, &jv, e.tree);
    }
    EXPECT_EQ(e.alloc.allocs, before);
    N_VDestroy(ny), N_VDestroy(nyp), N_VDestroy(ng);
    SUNContext_Free(&ctx);
}

// The pendulum in index-1 form through the generated-network path (adapter, transform
// chain, standard record) against the angle's ODE solved independently.
NeSystem* pendulum_system_create(PmAllocator* a) {
    const NeSolverConfig config = ne_solver_config_template();
    const NeSolverOptions options{};
    // The network keeps a copy of its allocator, which must not depend on its own address.
    NeGeneratedNetwork* g = msp_test::pendulum_network_create(pm_default_allocator());
    return ne_network_system_create(g, &options, &config, a);
}

TEST(EngineProblems, PendulumInIndexOneForm) {
    Engine e(pendulum_system_create);
    ASSERT_EQ(e.record_failure, nullptr);
    ASSERT_NE(e.r, nullptr);
    long steps = 0;
    // The multiplier starts inconsistent (0); the initial solve gives lambda = g cos(pi / 3).
    const double theta0 = M_PI / 3;
    const std::vector<double> y =
        msp_test::integrate(e, {std::sin(theta0), -std::cos(theta0), 0.0, 0.0, 0.0}, kPendulumEnd,
                            1e-11, {1e-12, 1e-12, 1e-12, 1e-12, 1e-12}, &steps);
    ASSERT_EQ(y.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(y[i], kPendulumAtEnd[i], 1e-6 * std::max(1.0, std::fabs(kPendulumAtEnd[i])))
            << i;
    EXPECT_NEAR(y[0] * y[0] + y[1] * y[1], 1.0, 1e-7);  // the drift of the length
    EXPECT_GT(steps, 0);
}

}  // namespace
