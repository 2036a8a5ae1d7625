#include "plants/Fendrow/fendrow_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/foundation/linsolve/ne_dense_lu.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/stages/ne_ss_opt.h"
#include "tests/plants/network_chain.h"

namespace {

#include "tests/plants/Fendrow/fendrow_oracle.inc"

using Dense = msp_test::Dense;

// The network through the adapter, then the constant-term caching stage.
struct Chain : msp_test::NetworkChain {
    Chain() : NetworkChain(Fendrow_network_system_create(pm_default_allocator())) {}
    void mode(int a) { args->int_discrete.data[0] = a; }
};

void expect_close(const double* want, const Dense& got, double rel, const char* what) {
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], rel * std::fabs(want[i]) + 1e-300) << what << " entry " << i;
}

// x_d' = A x_d + B u from M x' = J x + Bu u: solve [M_d | -J_z] [x_d'; z] = [J_d | Bu].
void reduce(const Dense& m, const Dense& j, const Dense& bu, Dense& a, Dense& b) {
    const int n = 11, nd = 5;
    Dense k(n * n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) k[c * n + r] = c < nd ? m[c * n + r] : -j[c * n + r];
    Dense rhs(n * (nd + 2));
    std::memcpy(rhs.data(), j.data(), sizeof(double) * n * nd);
    std::memcpy(rhs.data() + n * nd, bu.data(), sizeof(double) * n * 2);
    std::vector<int> perm(n);
    ne_dense_lu_factor_in_place(k.data(), n, perm.data());
    Dense y(rhs.size()), x(rhs.size());
    ne_dense_lu_forward(k.data(), rhs.data(), y.data(), n, nd + 2, perm.data(), 1);
    ne_dense_lu_backward(&k[n * n - 1], &y[n - 1], x.data(), n, nd + 2, 0);
    a.assign(nd * nd, 0.0), b.assign(nd * 2, 0.0);
    for (int c = 0; c < nd + 2; ++c)
        for (int r = 0; r < nd; ++r) (c < nd ? a[c * nd + r] : b[(c - nd) * nd + r]) = x[c * n + r];
}

TEST(FendrowNetwork, ChainHasFiveContinuousStatesOverElevenVariables) {
    Chain c;
    ASSERT_NE(c.crude, nullptr);
    ASSERT_NE(c.opt, nullptr);
    EXPECT_EQ(c.opt_data()->wrapped, c.crude);
    for (NeSystem* s : {c.crude, c.opt}) {
        EXPECT_EQ(s->w1_variables, 11u);
        EXPECT_EQ(s->w2_equations, 11u);
        EXPECT_EQ(s->w3_differential, 5u);
        EXPECT_EQ(s->w4_inputs, 2u);
        EXPECT_EQ(s->w5_outputs, 6u);
        EXPECT_EQ(s->w6_discrete_states, 0u);
        EXPECT_EQ(s->w7_int_args, 1u);
        EXPECT_EQ(s->w11_zero_crossings, 1u);
        EXPECT_EQ(s->w23_delays, 0u);
        EXPECT_EQ(s->w24_mass_nnz, 5u);
        // No constant regularisation: the regularising stage never applies.
        EXPECT_EQ(s->w54_const_a_nnz + s->w55_const_b_nnz + s->w56_const_c_nnz + s->w57_const_d_nnz,
                  0u);
    }
    // The mass matrix is constant: the caching stage keeps it.
    EXPECT_NE(c.opt_data()->mass, nullptr);
}

// Per switch mode: the mass matrix, both Jacobians and the reduced five-state model
// against numpy's solve of the same coefficients.
TEST(FendrowNetwork, PerModeLinearModelsMatchTheOracle) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    struct Want {
        int mode;
        const double *dfdx, *dfdu, *a, *b;
    };
    // Mode 1 first, so that nothing cached at the zero block can pass for it.
    for (const Want& w : {Want{1, kDfdx1, kDfdu1, kA1, kB1}, Want{0, kDfdx0, kDfdu0, kA0, kB0}}) {
        SCOPED_TRACE(w.mode);
        c.mode(w.mode);
        const Dense m = c.dense(NE_M1_MASS_VALUES);
        const Dense j = c.dense(NE_M18_DFDX_VALUES);
        const Dense bu = c.dense(NE_M23_DFDU_VALUES);
        ASSERT_EQ(m.size(), 121u);
        ASSERT_EQ(j.size(), 121u);
        ASSERT_EQ(bu.size(), 22u);
        expect_close(kMass, m, 0.0, "mass");
        expect_close(w.dfdx, j, 1e-15, "dfdx");
        expect_close(w.dfdu, bu, 1e-15, "dfdu");
        Dense a, b;
        reduce(m, j, bu, a, b);
        expect_close(w.a, a, 1e-9, "A");
        expect_close(w.b, b, 1e-9, "B");
    }
}

// The residual is affine within a mode: F = J x + Bu u at any point, and M x' = F.
TEST(FendrowNetwork, ResidualIsTheJacobianTimesThePoint) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    const double x[11] = {0.3, -1.2, 0.8, 0.5, 0.25, 20.0, 0.01, -0.02, 20.0, 1.5, 0.0375};
    const double u[2] = {6.0, 1.0};
    for (int mode : {0, 1}) {
        c.mode(mode);
        std::memcpy(c.args->vars.data, x, sizeof x);
        std::memcpy(c.args->inputs.data, u, sizeof u);
        const std::vector<double> f = c.vec(NE_M12_RESIDUAL);
        const double* j = mode ? kDfdx1 : kDfdx0;
        const double* bu = mode ? kDfdu1 : kDfdu0;
        ASSERT_EQ(f.size(), 11u);
        for (int r = 0; r < 11; ++r) {
            double want = bu[r] * u[0] + bu[11 + r] * u[1];
            for (int k = 0; k < 11; ++k) want += j[k * 11 + r] * x[k];
            EXPECT_NEAR(f[r], want, 1e-12 * (1 + std::fabs(want)))
                << "mode " << mode << " row " << r;
        }
    }
}

// Direct calls of the generated record at an extended block.
struct Network : msp_test::NetworkCalls {
    Network() : NetworkCalls(Fendrow_network_system_create(pm_default_allocator())) {}
};

TEST(FendrowNetwork, SwitchModeFollowsTheControlVoltageStrictly) {
    struct Case {
        double u1;
        int mode;
        double zc;
    };
    const Case cases[] = {{0.5, 0, 0.0},
                          {0.5000001, 1, 0.5000001 - 0.5},
                          {0.0, 0, -0.5},
                          {1.0, 1, 0.5},
                          {-3.0, 0, -3.5}};
    Network n;
    for (const Case& k : cases) {
        n.b->inputs.data[1] = k.u1;
        auto* m = n.call<PmIntVector>(NE_G68_INT_ARGS);
        EXPECT_EQ(m->data[0], k.mode) << k.u1;
        pm_int_vector_free(m, pm_default_allocator());
        EXPECT_EQ(n.reals(NE_G69_ZERO_CROSSINGS)[0], k.zc) << k.u1;
    }
}

TEST(FendrowNetwork, OutputsObservablesAndSignedZeros) {
    Network n;
    const double x[11] = {0.3, -1.2, 0.8, 0.5, 0.25, 20.0, 0.01, -0.02, 20.0, 1.5, 0.0375};
    std::memcpy(n.b->vars.data, x, sizeof x);
    n.b->inputs.data[0] = 6.0;
    n.b->inputs.data[1] = 1.0;
    const double h = (-9.999999829000003e-10 * 6.0) +
                     ((-0.9999999829000003 * 0.3 + 1.9098592844441506e-11 * 20.0) +
                      9.999999829000003e-10 * 0.01);
    const std::vector<double> y = n.reals(NE_G61_OUTPUTS);
    const std::vector<double> want_y = {-h, 0.8, 20.0, 0.25, 0.5, 6.0 - 0.01};
    EXPECT_EQ(y, want_y);
    // The motor turns 40 times as fast as the disk at a consistent point.
    EXPECT_EQ(y[2], 40 * y[4]);

    const std::vector<double> o = n.reals(NE_G84_OBSERVABLES);
    ASSERT_EQ(o.size(), 60u);
    EXPECT_EQ(o[24], 9.549296585513721 * 20.0);                       // "DC_Motor.w" in rpm
    EXPECT_EQ(o[20], h * h * 0.0171 * 1000);                          // 17.1 h^2
    EXPECT_EQ(o[21], -0.025 * -0.02 + -1.2 * -0.005000000000000001);  // the motor torque
    EXPECT_EQ(o[28], 40 * o[21]);
    EXPECT_EQ(o[48], 0.2 * -1.2);
    EXPECT_EQ(n.reals(NE_G99_OBSERVABLES_RECORD), o);
    EXPECT_EQ(n.reals(NE_G100_OBSERVABLES_UNCALLED), o);
    const std::vector<double> constant = n.reals(NE_G98_OBSERVABLES_CONSTANT);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(constant[i], i == 11 || i == 12 ? 1.0 : 0.0) << i;

    const auto* obs = static_cast<const NeQuantityRecord*>(ne_generated_network_table(n.g, 5));
    EXPECT_STREQ(obs[24].path, "DC_Motor.w");
    EXPECT_STREQ(obs[24].unit, "rpm");
    EXPECT_STREQ(obs[24].block_path, "Fendrow/DC Motor");
    EXPECT_STREQ(obs[59].path, "Voltage_Sensor.p.v");

    // Entries 0 to 4 of r are -0.0, the algebraic rows +0.0.
    const std::vector<double> r = n.reals(NE_G19_RESIDUAL_REST);
    for (int i = 0; i < 11; ++i) {
        if (i == 9) continue;
        EXPECT_EQ(r[i], 0.0);
        EXPECT_EQ(std::signbit(r[i]), i < 5) << i;
    }
    auto* held = n.call<PmIntVector>(NE_G85_RUNTIME_ASSERTIONS);
    EXPECT_EQ(held->count, 3u);
    for (size_t i = 0; i < held->count; ++i) EXPECT_EQ(held->data[i], 1);
    pm_int_vector_free(held, pm_default_allocator());
}

// Closed switch, disk at rest at the spring's neutral point: a constant voltage drives the
// current u0 / (17.1 + 0.01) through the stalled motor, whose torque the spring balances.
TEST(FendrowNetwork, ClosedSwitchStallCurrentAndOpenSwitchLeakage) {
    for (int mode : {1, 0}) {
        const double* j = mode ? kDfdx1 : kDfdx0;
        const double* bu = mode ? kDfdu1 : kDfdu0;
        // At rest x' = 0: with the angles x2, x4 free, nine independent rows of
        // J x + Bu u = 0 fix the other nine variables (rows 4 and 8 repeat rows 3 and 7).
        const int cols[9] = {0, 1, 3, 5, 6, 7, 8, 9, 10};
        const int rows[9] = {0, 1, 2, 3, 5, 6, 7, 9, 10};
        Dense k(81), rhs(9);
        for (int r = 0; r < 9; ++r) {
            rhs[r] = -bu[rows[r]] * 6.0;
            for (int c = 0; c < 9; ++c) k[c * 9 + r] = j[cols[c] * 11 + rows[r]];
        }
        std::vector<int> perm(9);
        ne_dense_lu_factor_in_place(k.data(), 9, perm.data());
        Dense y(9), s(9);
        ne_dense_lu_forward(k.data(), rhs.data(), y.data(), 9, 1, perm.data(), 1);
        ne_dense_lu_backward(&k[80], &y[8], s.data(), 9, 1, 0);
        if (mode) {
            EXPECT_NEAR(s[0], 6.0 / 17.11, 1e-6);
            EXPECT_NEAR(0.019098592844441504 * s[0], 0.005000000000000001 * s[1], 1e-9);
            EXPECT_NEAR(s[2], 0.0, 1e-12);  // disk speed
            EXPECT_NEAR(s[5], 0.0, 1e-12);  // disk torque
        } else {
            EXPECT_NEAR(s[0], 1e-6 * 6.0, 1e-9);
        }
    }
}

}  // namespace

TEST(FendrowNetwork, EveryMethodWritesItsWholeResult) {
    Network n;
    msp_test::expect_methods_write_whole_results(n.g, n.b);
}
