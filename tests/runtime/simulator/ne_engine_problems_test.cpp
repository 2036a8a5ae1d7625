// Public DAE test problems through the standard solver record, integrated by IDA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/runtime/simulator/ida_harness.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "tests/runtime/simulator/pendulum_network.h"
#include "tests/runtime/simulator/pendulum_oracle.inc"
#include "tests/runtime/simulator/robertson_system.h"
#include "tests/runtime/simulator/squeezer_network.h"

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
        EXPECT_EQ(e.r->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](e.r, &a, &dv, e.tree), nullptr);
        PmRealVector jv{e.jv.size(), e.jv.data()};
        e.r->output[NE_SOLVER_OUT8_DFDX_VALUES](e.r, &a, &jv, e.tree);
    }
    EXPECT_EQ(e.alloc.allocs, before);
    N_VDestroy(ny), N_VDestroy(nyp), N_VDestroy(ng);
    SUNContext_Free(&ctx);
}

// A hand-made generated network through the adapter, as the system the record is built on.
template <NeGeneratedNetwork* (*Make)(PmAllocator*)>
NeSystem* network_system_create(PmAllocator* a) {
    const NeSolverConfig config = ne_solver_config_template();
    const NeSolverOptions options{};
    // The network keeps a copy of its allocator, which must not depend on its own address.
    return ne_network_system_create(Make(pm_default_allocator()), &options, &config, a);
}

// The pendulum in index-1 form through the generated-network path (adapter, transform
// chain, standard record) against the angle's ODE solved independently.
TEST(EngineProblems, PendulumInIndexOneForm) {
    Engine e(network_system_create<msp_test::pendulum_network_create>);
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

// The record's x-Jacobian of the squeezing mechanism against central differences of the
// record's residual at a point away from rest, entry by entry: checks the network's dual-
// number Jacobian and its pattern (an entry missing from it fails). The constant part
// enters residual and Jacobian alike; the end values below check that one.
TEST(EngineProblems, SqueezingMechanismJacobianMatchesDifferences) {
    using msp_test::kSqueezerSize;
    const int n = kSqueezerSize;
    Engine e(network_system_create<msp_test::squeezer_network_create>);
    ASSERT_NE(e.r, nullptr);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
        const double scale = i < 7 ? 1.0 : i < 14 ? 1e2 : i < 21 ? 1e4 : 1e2;
        y[i] = (i < 7 ? msp_test::kSqueezerStart[i] : 0.0) + scale * std::sin(1.0 + 0.7 * i);
    }
    NeDaeArgs a = e.block(0.0, y.data());
    PmRealVector jv{e.jv.size(), e.jv.data()};
    ASSERT_EQ(e.r->output[NE_SOLVER_OUT8_DFDX_VALUES](e.r, &a, &jv, e.tree), nullptr);
    std::vector<double> dense(n * n, 0.0);
    for (int c = 0; c < n; ++c)
        for (int32_t k = e.jac->jc[c]; k < e.jac->jc[c + 1]; ++k)
            dense[e.jac->ir[k] * n + c] = e.jv[k];
    std::vector<double> fp(n), fm(n), fd(n * n);
    PmRealVector fpv{static_cast<size_t>(n), fp.data()}, fmv{static_cast<size_t>(n), fm.data()};
    for (int c = 0; c < n; ++c) {
        const double yc = y[c], h = 1e-6 * std::max(1.0, std::fabs(yc));
        y[c] = yc + h;
        e.r->output[NE_SOLVER_OUT6_RESIDUAL](e.r, &a, &fpv, e.tree);
        y[c] = yc - h;
        e.r->output[NE_SOLVER_OUT6_RESIDUAL](e.r, &a, &fmv, e.tree);
        y[c] = yc;
        for (int r = 0; r < n; ++r) fd[r * n + c] = (fp[r] - fm[r]) / (2 * h);
    }
    // Rows differ in scale by orders of magnitude: each is compared at its own.
    for (int r = 0; r < n; ++r) {
        double row = 0.0;
        for (int c = 0; c < n; ++c) row = std::max(row, std::fabs(fd[r * n + c]));
        for (int c = 0; c < n; ++c)
            EXPECT_NEAR(dense[r * n + c], fd[r * n + c],
                        1e-6 * std::fabs(fd[r * n + c]) + 1e-10 * row)
                << r << ", " << c;
    }
}

// The squeezing mechanism of the public test set for IVP solvers in index-1 form, 27
// variables, against the set's reference positions at its end time t = 0.03.
TEST(EngineProblems, SqueezingMechanismAtItsPublishedEndTime) {
    using msp_test::kSqueezerSize;
    Engine e(network_system_create<msp_test::squeezer_network_create>);
    ASSERT_EQ(e.record_failure, nullptr);
    ASSERT_NE(e.r, nullptr);
    ASSERT_EQ(e.n, static_cast<size_t>(kSqueezerSize));
    std::vector<double> y0(kSqueezerSize, 0.0);
    std::copy_n(msp_test::kSqueezerStart, 7, y0.begin());

    // At rest, the initial solve holds q and v and finds the consistent accelerations and
    // multipliers (the problem's published start values).
    std::vector<double> y = y0;
    NeDaeArgs a = e.block(0.0, y.data());
    ASSERT_EQ(e.r->op112_initial_solve_from_states(e.r, &a, e.tree), nullptr);
    const double w0[2] = {14222.4439199541138705911625887, -10666.8329399655854029433719415};
    const double lambda0[2] = {98.5668703962410896057654982170, -6.12268834425566265503114393122};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(y[i], y0[i]) << i;
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(y[14 + i], i < 2 ? w0[i] : 0.0, 1e-10 * std::fabs(w0[0])) << "w" << i + 1;
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(y[21 + i], i < 2 ? lambda0[i] : 0.0, 1e-10 * std::fabs(lambda0[0]))
            << "lambda" << i + 1;

    // Absolute tolerances scaled to the sizes the variables reach: angles ~10, rates ~1e3,
    // accelerations ~1e5, multipliers ~1e2. These reach the published positions to a few 1e-9
    // in some 5500 to 5700 steps; the count and the last digits follow the math library's
    // sine and cosine, whose last bits differ between processors.
    std::vector<double> atol(kSqueezerSize);
    for (int i = 0; i < kSqueezerSize; ++i)
        atol[i] = i < 7 ? 1e-10 : i < 14 ? 1e-8 : i < 21 ? 1e-6 : 1e-8;
    long steps = 0;
    y = msp_test::integrate(e, y0, 0.03, 1e-11, atol, &steps);
    ASSERT_EQ(y.size(), static_cast<size_t>(kSqueezerSize));
    const double ref[7] = {0.1581077119629904e+2, -0.1575637105984298e+2, 0.4082224013073101e-1,
                           -0.5347301163226948,   0.5244099658805304,     0.5347301163226948,
                           0.1048080741042263e+1};
    // Relative to each angle, with a floor for the small ones (q3 is 0.04): an error of a few
    // 1e-10 there is the angles' tolerance accumulated, not 1e-8 of q3 lost.
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(y[i], ref[i], 1e-8 * std::fabs(ref[i]) + 1e-9) << "q" << i + 1;
    double g[6];
    msp_test::squeezer_position_constraints(y.data(), g);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], 0.0, 1e-9) << "g" << k + 1;  // the drift
    EXPECT_GT(steps, 0);
}

}  // namespace
