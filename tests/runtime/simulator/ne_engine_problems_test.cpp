// Public DAE test problems through the standard solver record, integrated by IDA.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ida_harness.h"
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

}  // namespace
