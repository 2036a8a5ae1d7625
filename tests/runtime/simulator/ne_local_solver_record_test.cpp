// The local-solver record's sizes, choices, argument block, messages, tolerance and settings.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_local_solver_record_fixture.h"

namespace {

using namespace local_record_test;

TEST(LocalSolverRecord, SizeWordsFlagsAndExtendedTables) {
    LocalRecord f(coupled(false), local_config(1), 1, 1);
    ASSERT_NE(f.r, nullptr);
    EXPECT_EQ(f.text, nullptr);
    NeSolver* r = f.r;
    EXPECT_EQ(r->w0_variables, 0u);
    EXPECT_EQ(r->w2_discrete_states, 4u);  // x0 x1 d d'
    EXPECT_EQ(r->w10_modes, 2u);
    EXPECT_EQ(r->w3_inputs, 1u);
    EXPECT_EQ(r->w4_input_blocks, 1u);
    EXPECT_EQ(r->w5_outputs, 1u);
    EXPECT_EQ(r->w37_local_step, 0.1);
    EXPECT_EQ(r->w38_ref_count, 1);
    for (int k : {0, 1, 2, 3, 4, 12}) EXPECT_EQ(ne_solver_flag(r, k), 1) << k;
    for (int k : {5, 6, 7, 8, 10, 11}) EXPECT_EQ(ne_solver_flag(r, k), 0) << k;
    // Word 62: one flag byte per input, all set.
    ASSERT_NE(r->w62_input_flags, nullptr);
    ASSERT_EQ(r->w62_input_flags->count, 1u);
    EXPECT_EQ(r->w62_input_flags->data[0], 1);

    const NeVariableRecord* st = r->w42_discrete_states;
    EXPECT_STREQ(st[2].name, "d");  // the system's discrete state
    EXPECT_STREQ(st[3].name, "LOCAL_SOLVER_FUTURE_STATE");
    EXPECT_STREQ(st[3].block_path, "NONE");
    EXPECT_STREQ(st[3].unit, "1");
    EXPECT_STREQ(st[3].description, "SWITCHED_LINEAR_STATE");
    EXPECT_EQ(st[3].nominal, 1.0);
    EXPECT_EQ(st[3].start, 0.0);
    EXPECT_EQ(st[3].count_a, 1u);
    EXPECT_EQ(st[3].count_b, 1u);
    const NeModeRecord* mt = r->w43_modes;
    EXPECT_STREQ(mt[0].name, "m");
    EXPECT_STREQ(mt[1].name, "LOCAL_SOLVER_FUTURE_MODE");
    EXPECT_STREQ(mt[1].name2, "LOCAL_SOLVER_FUTURE_MODE");
    EXPECT_STREQ(mt[1].block_path, "NONE");
    EXPECT_EQ(mt[1].start_mode, 0);

    // The trapezoidal rule keeps history and the network has d and m: a refresh policy.
    EXPECT_NE(f.data()->refresh, nullptr);
    EXPECT_EQ(f.data()->linear, 1);
    // Outputs forward at the current view: y = x0.
    f.x()[0] = 1.25;
    PmRealVector* y =
        static_cast<PmRealVector*>(r->allocate[NE_SOLVER_OUT13_OUTPUTS](r, f.alloc.get()));
    EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, f.args, y, f.tree), nullptr);
    EXPECT_EQ(y->data[0], 1.25);
    r->free[NE_SOLVER_OUT13_OUTPUTS](y, f.alloc.get());
    // With no argument block they evaluate at the all-zero block of the record's sizes, as
    // f.args is made.
    f.x()[0] = 0.0;
    auto* with = static_cast<PmRealVector*>(r->allocate[NE_SOLVER_OUT13_OUTPUTS](r, f.alloc.get()));
    auto* without =
        static_cast<PmRealVector*>(r->allocate[NE_SOLVER_OUT13_OUTPUTS](r, f.alloc.get()));
    EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, f.args, with, f.tree), nullptr);
    EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, nullptr, without, f.tree), nullptr);
    ASSERT_EQ(with->count, 1u);
    EXPECT_EQ(std::memcmp(with->data, without->data, sizeof(double)), 0);
    r->free[NE_SOLVER_OUT13_OUTPUTS](with, f.alloc.get());
    r->free[NE_SOLVER_OUT13_OUTPUTS](without, f.alloc.get());
    // The record has no continuous state: its matrices are empty.
    auto* pattern =
        static_cast<PmSparsityPattern*>(r->allocate[NE_SOLVER_OUT7_DFDX_PATTERN](r, f.alloc.get()));
    EXPECT_EQ(r->output[NE_SOLVER_OUT7_DFDX_PATTERN](r, f.args, pattern, f.tree), nullptr);
    for (size_t j = 0; j <= pattern->n; ++j) EXPECT_EQ(pattern->jc[j], 0);
    r->free[NE_SOLVER_OUT7_DFDX_PATTERN](pattern, f.alloc.get());
}

// Every view of the block an output's method receives, summed: states, discrete states, modes,
// inputs and time.
int32_t sum_of_views(NeSystem*, const NeDaeArgs* a, void* r) {
    double sum = 0.0;
    for (size_t i = 0; i < a->vars.count; ++i) sum += a->vars.data[i];
    for (size_t i = 0; i < a->real_discrete.count; ++i) sum += a->real_discrete.data[i];
    for (size_t i = 0; i < a->modes.count; ++i) sum += a->modes.data[i];
    for (size_t i = 0; i < a->inputs.count; ++i) sum += a->inputs.data[i];
    for (size_t i = 0; i < a->time.count; ++i) sum += a->time.data[i];
    static_cast<PmRealVector*>(r)->data[0] = sum;
    return 0;
}

// A NULL argument block is the all-zero block of the record's sizes (states, then current and
// future discrete states; current and future modes), over which the method sees the network's
// views in full, with or without discrete states and modes.
TEST(LocalSolverRecord, NullArgumentBlockIsTheRecordsZeroBlock) {
    for (size_t pq : {0, 1}) {
        SCOPED_TRACE(pq);
        LocalRecord f(coupled(false), local_config(1), pq, pq);
        ASSERT_NE(f.r, nullptr);
        NeSolver* r = f.r;
        f.data()->system->method[NE_M31_OUTPUTS] = sum_of_views;
        auto* with =
            static_cast<PmRealVector*>(r->allocate[NE_SOLVER_OUT13_OUTPUTS](r, f.alloc.get()));
        auto* without =
            static_cast<PmRealVector*>(r->allocate[NE_SOLVER_OUT13_OUTPUTS](r, f.alloc.get()));
        ASSERT_EQ(with->count, 1u);
        with->data[0] = without->data[0] = 7.0;
        EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, f.args, with, f.tree), nullptr);
        EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, nullptr, without, f.tree), nullptr);
        EXPECT_EQ(with->data[0], 0.0);
        EXPECT_EQ(without->data[0], 0.0);
        r->free[NE_SOLVER_OUT13_OUTPUTS](with, f.alloc.get());
        r->free[NE_SOLVER_OUT13_OUTPUTS](without, f.alloc.get());
    }
}

TEST(LocalSolverRecord, ChoicesSelectorsAndFormulation) {
    NeSolver defaults{};
    ne_solver_record_init_defaults(&defaults);
    {
        // Without discrete states or modes there is nothing to refresh, even with history.
        LocalRecord f(coupled(false), local_config(1));
        EXPECT_EQ(f.r->w2_discrete_states, 2u);
        EXPECT_EQ(f.r->w10_modes, 0u);
        EXPECT_EQ(f.data()->refresh, nullptr);
        EXPECT_EQ(f.r->op129_forward_411, nullptr);  // selector 0 removes 129 and 130
        EXPECT_EQ(f.r->op130_update_412, nullptr);
        EXPECT_NE(f.r->op127_stiffness_diagnostic, defaults.op127_stiffness_diagnostic);
    }
    {
        // NDF2 is refused, but the record is complete (a trapezoidal step object).
        LocalRecord f(coupled(false), local_config(2));
        ASSERT_NE(f.r, nullptr);
        EXPECT_EQ(std::string(f.text), ne_message(24));
        ASSERT_NE(f.data()->step, nullptr);
        EXPECT_EQ(f.data()->step->history, 1);
    }
    {
        NeSolverConfig c = local_config(0);
        c.formulation = 1;
        LocalRecord f(coupled(false), c, 0, 0, 3);
        EXPECT_EQ(f.r->op127_stiffness_diagnostic, defaults.op127_stiffness_diagnostic);
        EXPECT_EQ(f.r->op129_forward_411, defaults.op129_forward_411);
        EXPECT_EQ(f.r->op130_update_412, defaults.op130_update_412);
    }
    {
        LocalRecord f(coupled(false), local_config(0), 0, 0, 1);
        EXPECT_NE(f.r->op129_forward_411, nullptr);
        // 130 forwards only with an argument.
        EXPECT_EQ(f.r->op130_update_412(f.r, f.args, nullptr), 0);
    }
    {
        // Choice none: no step object; advancing is an error, not a crash.
        LocalRecord f(coupled(false), local_config(4));
        ASSERT_NE(f.r, nullptr);
        EXPECT_EQ(f.data()->step, nullptr);
        f.t() = 0.1;
        EXPECT_EQ(std::string(f.advance()), ne_message(29));
    }
}

TEST(LocalSolverRecord, FailingOperationsAddTheirMessages) {
    LocalRecord f(coupled(false), local_config(0));
    NeSolver* r = f.r;
    f.data()->system->method[NE_M85_DELAY_UPDATE] = [](NeSystem*, const NeDaeArgs*, void*) {
        return 1;
    };
    EXPECT_EQ(std::string(r->output[NE_SOLVER_OUT28_DELAY_UPDATE](r, f.args, nullptr, f.tree)),
              ne_message(32));
    // No host stiffness diagnostic: the diagnostic fails.
    EXPECT_EQ(std::string(r->op127_stiffness_diagnostic(r, f.args, nullptr, f.tree)),
              ne_message(52));
    // No reporter, no convergence report.
    EXPECT_EQ(r->op123_convergence_report, nullptr);
}

// The host's per-state tolerances hold unless its first entry is exactly -1.
double g_first_tolerance = 0.0;

TEST(LocalSolverRecord, VariableStepToleranceComesFromTheHost) {
    NeHostHooks hooks = *ne_host_hooks();
    hooks.h9_variable_values = [](PmRealVector* v) {
        v->data[0] = g_first_tolerance;
        for (size_t i = 1; i < v->count; ++i) v->data[i] = 2e-7;
        return 0;
    };
    const ScopedHostHooks installed(hooks);
    for (double first : {-1.0, 5e-8, -1.5}) {
        SCOPED_TRACE(first);
        g_first_tolerance = first;
        LocalRecord f(coupled(true), local_config(3));
        const PmRealVector* tol = f.data()->tolerances;
        ASSERT_EQ(tol->count, 2u);
        EXPECT_EQ(tol->data[0], first == -1.0 ? 1e-6 : first);
        EXPECT_EQ(tol->data[1], first == -1.0 ? 1e-6 : 2e-7);
    }
}

TEST(LocalSolverRecord, SettingsCheckKeepsTheOptionsAndReportsARefusal) {
    LocalRecord f(coupled(false), local_config(0));
    NeSolverOptions o{};
    o.fixed_step = 0.25;
    EXPECT_EQ(f.r->op126_check_settings(f.r, &o, f.tree), nullptr);
    EXPECT_EQ(f.data()->last_options.fixed_step, 0.25);
    NeSystem* s = f.data()->system;
    // The caching stage asks the network it wraps.
    NeSystem* inner = s->op408_inner_system(s, 0);
    inner->op407_options_check = [](NeSystem*, const NeSolverOptions*) { return 1; };
    EXPECT_EQ(std::string(f.r->op126_check_settings(f.r, &o, f.tree)), ne_message(33));
}

}  // namespace
