// The motor-and-arm network: its chain through the set-up, the switched-linear record over
// it, and the network's own equations.
#include "plants/Tarnwick/tarnwick_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/solvers/ne_ss_ir.h"
#include "runtime/transforms/ne_network_adapter.h"
#include "runtime/transforms/ne_ss_opt.h"
#include "runtime/transforms/ne_switched_linear.h"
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

}  // namespace
