// The motor-and-arm network: its chain through the set-up, the switched-linear record over
// it, and the network's own equations.
#include "plants/Tarnwick/tarnwick_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/transforms/stages/ne_ss_ir.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/stages/ne_ss_opt.h"
#include "runtime/transforms/stages/ne_switched_linear.h"
#include "tests/plants/network_chain.h"

namespace {

// The labels of the stages the set-up builds, in chain order, and the systems they label.
std::vector<std::string> g_labels;
std::vector<NeSystem*> g_stages;
NeSystem* record_stage(void*, NeSystem* s, const char* label, const NeInstrumentHook*) {
    g_labels.push_back(label);
    g_stages.push_back(s);
    return s;
}

// An instrumentation handle without operations (the records keep it): the hook only watches.
void* g_handle[1] = {nullptr};

NeSolverConfig tarnwick_config() {
    NeSolverConfig c = ne_solver_config_template();
    c.linear_solver_choice = 0;
    c.carried_word_f = 0;
    return c;
}

// The network set up as the module's gateway sets it up, with the hook watching.
struct NetworkSetUp {
    NeSolver* r = nullptr;
    const char* failure = nullptr;
    NetworkSetUp() {
        const NeInstrumentHook hook{nullptr, record_stage, nullptr};
        ne_instrument_hook_install(&hook);
        g_labels.clear();
        g_stages.clear();
        const NeSolverConfig config = tarnwick_config();
        NeSolverOptions options{};
        options.event_flag_a = 1;
        failure = ne_solver_setup(&r, Tarnwick_network_system_create(pm_default_allocator()),
                                  nullptr, 0, &config, &options, ne_solver_choice_kind(), g_handle,
                                  nullptr, nullptr, pm_default_allocator());
        ne_instrument_hook_install(nullptr);
    }
    ~NetworkSetUp() {
        if (r) ne_solver_release(r);
    }
};

TEST(TarnwickNetwork, SetUpChainIsCrudeThenIndexReductionThenCaching) {
    NetworkSetUp s;
    ASSERT_EQ(s.failure, nullptr);
    ASSERT_NE(s.r, nullptr);
    EXPECT_EQ(g_labels, (std::vector<std::string>{NE_STAGE_CRUDE, NE_STAGE_IR, NE_STAGE_OPT}));
    ASSERT_EQ(g_stages.size(), 3u);
    NeSystem* crude = g_stages[0];
    NeSystem* ir = g_stages[1];
    NeSystem* opt = g_stages[2];
    EXPECT_EQ(static_cast<NeIrData*>(ir->w416_private)->inner, crude);
    EXPECT_EQ(static_cast<NeOptData*>(opt->w416_private)->wrapped, ir);
    // Index reduction: the inputs are followed by their derivatives.
    EXPECT_EQ(crude->w4_inputs, 3u);
    EXPECT_EQ(ir->w4_inputs, 6u);
    EXPECT_EQ(ir->f5_input_derivatives, 1);
    EXPECT_EQ(opt->w3_differential, 3u);
    EXPECT_EQ(opt->w1_variables, 7u);

    // The switched-linear record over the standard record of that chain.
    EXPECT_EQ(s.r->f9_switched_linear, 1);
    auto* sl = static_cast<NeSwitchedLinearData*>(s.r->w70_private);
    ASSERT_NE(sl, nullptr);
    ASSERT_NE(sl->inner, nullptr);
    EXPECT_EQ(ne_solver_private(sl->inner)->system, opt);
    EXPECT_EQ(sl->system, opt);
    // Three continuous states; the linearisation point (7 variables, 6 inputs) as discrete.
    EXPECT_EQ(s.r->w0_variables, 3u);
    EXPECT_EQ(s.r->w1_differential, 3u);
    EXPECT_EQ(s.r->w2_discrete_states, 13u);
    EXPECT_EQ(s.r->w5_outputs, 5u);
    EXPECT_EQ(s.r->w9_int_args, 1u);
    EXPECT_EQ(s.r->w13_zero_crossings, 1u);
}

// A second block of the plant leases a clone: a switched-linear record over a standard record
// of its own, over a chain and a base system of its own.
TEST(TarnwickNetwork, CloneIsASeparateRecordOverItsOwnChain) {
    NetworkSetUp s;
    ASSERT_NE(s.r, nullptr);
    ASSERT_NE(s.r->op72_clone, nullptr);
    NeSolver* c = s.r->op72_clone(s.r);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->f9_switched_linear, 1);
    auto* a = static_cast<NeSwitchedLinearData*>(s.r->w70_private);
    auto* b = static_cast<NeSwitchedLinearData*>(c->w70_private);
    EXPECT_NE(b->inner, a->inner);
    EXPECT_NE(b->system, a->system);
    EXPECT_EQ(b->system, ne_solver_private(b->inner)->system);
    EXPECT_NE(ne_solver_private(b->inner)->base, ne_solver_private(a->inner)->base);
    EXPECT_EQ(c->w0_variables, 3u);
    EXPECT_EQ(c->w2_discrete_states, 13u);
    // Its clone again.
    NeSolver* cc = c->op72_clone(c);
    ASSERT_NE(cc, nullptr);
    ne_solver_release(cc);
    ne_solver_release(c);
}

// Direct calls of the generated record, at a point of one's choosing.
struct Network : msp_test::NetworkCalls {
    Network() : NetworkCalls(Tarnwick_network_system_create(pm_default_allocator())) {}
    void at(const double* x, double u0, double u1, double u2, int mode) {
        std::memcpy(b->vars.data, x, 7 * sizeof(double));
        b->inputs.data[0] = u0;
        b->inputs.data[1] = u1;
        b->inputs.data[2] = u2;
        b->int_discrete.data[0] = mode;
    }
};

TEST(TarnwickNetwork, SwitchModeFollowsTheControlVoltageStrictly) {
    struct Case {
        double u2;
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
        n.b->inputs.data[2] = k.u2;
        auto* m = n.call<PmIntVector>(NE_G68_INT_ARGS);
        EXPECT_EQ(m->data[0], k.mode) << k.u2;
        pm_int_vector_free(m, pm_default_allocator());
        EXPECT_EQ(n.reals(NE_G69_ZERO_CROSSINGS)[0], k.zc) << k.u2;
    }
}

TEST(TarnwickNetwork, OutputsObservablesAndSignedZeros) {
    Network n;
    const double x[7] = {0.3, 1.2, 0.8, 20.0, 0.003, -0.005, 1.5};
    n.at(x, 6.0, 0.8, 1.0, 1);
    const double h = ((-0.9999999931000001 * 0.3 + 1.909859303924715e-11 * 20.0) +
                      9.999999931000002e-10 * 0.003) +
                     (-9.999999931000002e-10 * 6.0);
    EXPECT_EQ(n.reals(NE_G61_OUTPUTS),
              (std::vector<double>{-h, 1.2, 20.0, -25 * -0.005, 6.0 - 0.003}));

    const std::vector<double> o = n.reals(NE_G84_OBSERVABLES);
    ASSERT_EQ(o.size(), 57u);
    EXPECT_EQ(o[24], 9.549296585513721 * 20.0);  // "DC_Motor.w" in rpm
    EXPECT_EQ(o[20], h * h * 0.006900000000000001 * 1000);
    EXPECT_EQ(o[27], 0.04 * 20.0);  // the gear box's slow side
    EXPECT_EQ(o[28], 25 * -0.005);
    EXPECT_EQ(o[40], 0.8);
    EXPECT_EQ(o[51], h * 0.003 * 0.001 * -1000);
    EXPECT_EQ(o[53], 1.0);
    EXPECT_EQ(n.reals(NE_G99_OBSERVABLES_RECORD), o);
    EXPECT_EQ(n.reals(NE_G100_OBSERVABLES_UNCALLED), o);
    const std::vector<double> constant = n.reals(NE_G98_OBSERVABLES_CONSTANT);
    for (int i = 0; i < 57; ++i) EXPECT_EQ(constant[i], i == 11 || i == 12 ? 1.0 : 0.0) << i;
    const auto* obs = static_cast<const NeQuantityRecord*>(ne_generated_network_table(n.g, 5));
    EXPECT_STREQ(obs[24].path, "DC_Motor.w");
    EXPECT_STREQ(obs[24].unit, "rpm");
    EXPECT_STREQ(obs[38].block_path,
                 "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source");
    EXPECT_STREQ(obs[56].path, "Voltage_Sensor.p.v");

    // Entries 0 to 2 of r are -0.0, entries 3, 4 and 6 +0.0.
    const std::vector<double> r = n.reals(NE_G19_RESIDUAL_REST);
    for (int i : {0, 1, 2, 3, 4, 6}) {
        EXPECT_EQ(r[i], 0.0);
        EXPECT_EQ(std::signbit(r[i]), i < 3) << i;
    }
    auto* held = n.call<PmIntVector>(NE_G85_RUNTIME_ASSERTIONS);
    EXPECT_EQ(held->count, 3u);
    for (size_t i = 0; i < held->count; ++i) EXPECT_EQ(held->data[i], 1);
    pm_int_vector_free(held, pm_default_allocator());
}

// The residual F = r + Ac x + Bc u, row by row the motor's equations; the mode-dependent
// Jacobian part is the derivative of the switch's row.
TEST(TarnwickNetwork, ResidualRowsAreTheMotorsEquations) {
    Network n;
    const double x[7] = {0.4, 0.0, 0.7, 17.5, 0.004, 0.0, 2.0};
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        n.at(x, 5.0, 0.7, mode ? 1.0 : 0.0, mode);
        const std::vector<double> r = n.reals(NE_G19_RESIDUAL_REST);
        auto* p = n.call<PmSparsityPattern>(NE_G13_DFDX_CONST_PATTERN);
        const std::vector<double> ac = n.reals(NE_G14_DFDX_CONST_VALUES);
        std::vector<double> f = r;
        for (size_t c = 0; c < p->n; ++c)
            for (int32_t e = p->jc[c]; e < p->jc[c + 1]; ++e) f[p->ir[e]] += ac[e] * x[c];
        pm_pattern_free(p, pm_default_allocator());
        f[0] += -0.14492753523188406 * 5.0;
        f[3] += -1.9098593039247154e-11 * 5.0;
        f[4] += 25.0 * 0.7;
        f[6] += -1.0 * 0.7;
        // Armature: R i + k w + (v_switch - V), divided by R (with the 1e-9 S across).
        EXPECT_NEAR(f[0],
                    0.9999999931000002 * 0.4 + 0.0027679120346735 * 17.5 +
                        0.14492753523188406 * (0.004 - 5.0),
                    1e-15);
        EXPECT_EQ(f[1], 17.5);  // the sensor's angle integrates the motor's speed
        EXPECT_EQ(f[2], 2.0);
        EXPECT_EQ(f[4], 0.0);  // motor speed = 25 x the arm's rate
        EXPECT_EQ(f[6], 0.0);
        const double h = ((-0.9999999931000001 * 0.4 + 1.909859303924715e-11 * 17.5) +
                          9.999999931000002e-10 * 0.004) +
                         (-9.999999931000002e-10 * 5.0);
        EXPECT_EQ(r[5], (mode ? 0.01 * h + 0.004 : h / 1e-6 + 0.004) / 1000000);
        // The variable Jacobian part: d r5 / d(x0, x3, x4) and d r5 / d u0.
        const std::vector<double> av = n.reals(NE_G25_DFDX_VAR_VALUES),
                                  bv = n.reals(NE_G27_DFDU_VAR_VALUES);
        const double dh[3] = {-0.9999999931000001, 1.909859303924715e-11, 9.999999931000002e-10};
        const double scale = mode ? 0.01 : 1e6;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(av[k], 1e-6 * (scale * dh[k] + (k == 2 ? 1.0 : 0.0)),
                        1e-12 * std::fabs(av[k]))
                << k;
        EXPECT_NEAR(bv[0], 1e-6 * scale * -9.999999931000002e-10, 1e-12 * std::fabs(bv[0]));
    }
}

}  // namespace

TEST(TarnwickNetwork, EveryMethodWritesItsWholeResult) {
    msp_test::NetworkCalls n(Tarnwick_network_system_create(pm_default_allocator()));
    msp_test::expect_methods_write_whole_results(n.g, n.b);
}
