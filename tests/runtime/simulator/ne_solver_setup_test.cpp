/*
 * Checks how a transformed system becomes a solver record: which size words are copied from it,
 * which flag bytes are derived from its sizes, flags and method facts, how frequency-domain
 * equations are found, and which stages the transform chain passes through. The Words fixture
 * zeroes a system and record, sets only the words each case needs, and runs the size-word copy
 * before the flag computation, the order `compute` keeps. The chain tests install a global
 * instrument hook that appends each offered stage label to g_labels, clear it per run, and
 * uninstall the hook at the end.
 */
#include "runtime/simulator/ne_solver_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_instrument_hook.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"
#include "tests/runtime/transforms/stages/periodic_networks.h"

namespace {

// A system whose size words and flag bytes the tests set; everything else zero.
struct Words {
    NeSystem s{};
    NeSolver r{};
    // Facts about the system's methods that the flag computation takes beside the system; the
    // spoilers set any_m13 and any_m66 to true one at a time.
    NeSolverFlagFacts facts{false, false, false};
    // Equations equal variables, there is one input, and every linear, affine and constant flag
    // byte is set, so with as many differential as variables the default record comes out explicit
    // linear, as Words(3, 3) shows.
    Words(uint64_t variables, uint64_t differential) {
        s.w1_variables = s.w2_equations = variables;
        s.w3_differential = differential;
        s.w4_inputs = 1;
        s.f1_outputs_linear = s.f4_equations_linear = 1;
        s.f0_outputs_affine = s.f2_mass_constant = s.f3_mass_constant_b = 1;
    }
    // Size words come first, with the given rate count and no instrument handle, so the flag
    // computation sees them; a nonzero rate count reaches w22_sample_hits and, as the rated case
    // shows, clears explicit-linear.
    NeSolver& compute(bool transient = true, bool host_class_zero = true, uint64_t rates = 0) {
        ne_solver_size_words_from_system(&r, &s, rates, nullptr);
        ne_solver_flags_compute(&r, &s, facts, transient, host_class_zero);
        return r;
    }
};

TEST(SolverFlags, SwitchedLinearBoundaries) {
    // Switched-linear needs 6 k < 5 n and no more than 69 differential: n = 84, k = 69 gives 414 <
    // 420 and passes; n = 85, k = 70 gives 420 < 425 but fails on the count; n = 6, k = 5 gives
    // 30, not below 30.
    struct Case {
        uint64_t n, k;
        bool expected;
    } cases[] = {
        {84, 69, true},   // 414 < 420, 69 allowed
        {85, 70, false},  // fewer than five sixths, but 70 differential
        {6, 5, false},    // 30 is not < 30
        {6, 4, true},
    };
    for (const Case& c : cases) {
        Words w(c.n, c.k);
        // A mode is set in every case, since with none nothing switches and the flag stays clear.
        w.s.w8_modes = 1;
        NeSolver& r = w.compute();
        EXPECT_EQ(r.f9_switched_linear, c.expected) << c.n << " " << c.k;
        EXPECT_EQ(r.f8_explicit_linear, 0);
        EXPECT_EQ(r.f7_dae_mode, 1);
        EXPECT_EQ(r.f5_algebraic_part, 0);  // DAE mode: the system's flag byte 5
    }
    Words nothing_switches(6, 4);
    EXPECT_EQ(nothing_switches.compute().f9_switched_linear, 0);
    Words time_varying(6, 4);
    time_varying.s.w8_modes = 1;
    // One dF/dt entry makes the system time-varying, which clears switched-linear although the
    // sizes qualify.
    time_varying.s.w29_dfdt_nnz = 1;
    EXPECT_EQ(time_varying.compute().f9_switched_linear, 0);
}

// Three variables, all differential, with every flag constant and no rates, delays or method
// facts: the one setting that gives explicit-linear.
TEST(SolverFlags, ExplicitLinearNeedsEverythingConstantAndDifferential) {
    Words w(3, 3);
    NeSolver& r = w.compute(true, true);
    EXPECT_EQ(r.f8_explicit_linear, 1);
    EXPECT_EQ(r.f7_dae_mode, 0);  // never DAE mode, whatever the host's class
    EXPECT_EQ(r.f9_switched_linear, 0);
    // One input block here; the non-transient case with input derivatives below gets two.
    EXPECT_EQ(r.w4_input_blocks, 1u);

    // Each of these alone spoils it; then DAE mode follows the host's class.
    std::vector<void (*)(Words&)> spoilers = {
        [](Words& x) { x.s.w23_delays = 1; },
        [](Words& x) { x.s.w21_sample_rates = 0, x.r.w22_sample_hits = 0, x.facts.any_m13 = true; },
        [](Words& x) { x.facts.any_m66 = true; },
        [](Words& x) { x.s.f5_input_derivatives = 1; },
        [](Words& x) { x.s.w3_differential = 2; },
        [](Words& x) { x.s.w49_mass_dx_nnz = 1; },
        [](Words& x) { x.s.f3_mass_constant_b = 0; },
        [](Words& x) { x.s.w10_int_extras = 1; },
    };
    // Each spoiler runs under both host classes: once explicit-linear is lost, DAE mode and the
    // output-6 corrections both follow whether the host's class is zero.
    for (size_t i = 0; i < spoilers.size(); ++i) {
        for (bool zero_class : {true, false}) {
            Words v(3, 3);
            spoilers[i](v);
            NeSolver& q = v.compute(true, zero_class);
            EXPECT_EQ(q.f8_explicit_linear, 0) << i;
            EXPECT_EQ(q.f7_dae_mode, zero_class) << i;
            EXPECT_EQ(q.f10_output6_corrections, zero_class) << i;
        }
    }
    Words rated(3, 3);
    EXPECT_EQ(rated.compute(true, true, 1).f8_explicit_linear, 0);  // a sample rate
}

TEST(SolverFlags, NonTransientIsAlwaysDaeMode) {
    Words w(6, 4);
    w.s.w8_modes = 1;
    w.s.f5_input_derivatives = 1;
    // Non-transient with a nonzero host class and a mode present: DAE mode and all correction
    // flags still come out set, and neither linear flag does.
    NeSolver& r = w.compute(false, false);
    EXPECT_EQ(r.f7_dae_mode, 1);
    EXPECT_EQ(r.f10_output6_corrections, 1);
    EXPECT_EQ(r.f11_output1_corrections, 1);
    EXPECT_EQ(r.f12_always_one, 1);
    EXPECT_EQ(r.f8_explicit_linear, 0);
    EXPECT_EQ(r.f9_switched_linear, 0);
    EXPECT_EQ(r.f5_algebraic_part, 1);
    EXPECT_EQ(r.f6_standard, 1);
    EXPECT_EQ(r.w4_input_blocks, 2u);

    Words explicit_ode(6, 4);  // transient, not DAE mode: algebraic when n differs from k
    EXPECT_EQ(explicit_ode.compute(true, false).f5_algebraic_part, 1);
}

// The rate count and the instrument handle pass straight into the sample-hit and instrument words;
// dF/dt and record-value counts are copied as they stand.
TEST(SolverSizeWords, CopiedFromTheTransformedSystem) {
    Words w(5, 2);
    w.s.w5_outputs = 3;
    w.s.w59_record_values = 11;
    w.s.w29_dfdt_nnz = 7;
    int handle = 0;
    ne_solver_size_words_from_system(&w.r, &w.s, 4, &handle);
    EXPECT_EQ(w.r.w7_extended_variables, 8u);     // 2 * 5 - 2
    EXPECT_EQ(w.r.w8_linear_model_entries, 15u);  // (2 + 1) * (2 + 3)
    EXPECT_EQ(w.r.w22_sample_hits, 4u);
    EXPECT_EQ(w.r.w26_dfdt_nnz, 7u);
    EXPECT_EQ(w.r.w34_record_values, 11u);
    EXPECT_EQ(w.r.w69_instrument, &handle);
}

// Frequency-domain equations are found among as many equation records as variables.
TEST(SolverSetup, FrequencyDomainEquations) {
    NeEquationRecord eq[3] = {};
    NeSystem s{};
    s.w62_equations = eq;
    s.w1_variables = 2;
    EXPECT_FALSE(ne_system_has_frequency_domain_equations(&s));
    eq[2].freq_domain = 1;  // beyond the variable count
    EXPECT_FALSE(ne_system_has_frequency_domain_equations(&s));
    eq[1].freq_domain = 1;
    EXPECT_TRUE(ne_system_has_frequency_domain_equations(&s));
}

// A hook that records the labels it is offered and passes every object through.
std::vector<std::string> g_labels;
// Labels are copied into strings so the recorded list does not depend on how long the offered
// pointer stays valid; returning s unchanged lets the chain continue with each stage's own object.
NeSystem* record_label(void*, NeSystem* s, const char* label, const NeInstrumentHook*) {
    g_labels.push_back(label);
    return s;
}

// A handle is what makes the chain offer stages to the hook: with one, the first label is the
// crude stage and the last the optimising one, and non-transient chains offer exactly those two.
TEST(TransformChain, StagesAreOfferedInOrderOnlyWithAHandle) {
    const NeInstrumentHook hook{nullptr, record_label, nullptr};
    EXPECT_EQ(ne_instrument_hook_install(&hook), 1);
    for (bool transient : {false, true}) {
        for (int with_handle : {0, 1}) {
            g_labels.clear();
            msp_test::CountingAllocator alloc;
            int destroyed = 0;
            NeSystem* base = msp_test::toy_system_create(alloc.get(), &destroyed);
            const NeSolverConfig config = ne_solver_config_template();
            int handle = 0;
            NeSystem* s = ne_system_transform_chain(
                base, &config, transient, with_handle ? &handle : nullptr, nullptr, alloc.get());
            ASSERT_NE(s, nullptr);
            EXPECT_NE(s, base);  // the caching stage always wraps
            if (with_handle) {
                ASSERT_GE(g_labels.size(), 2u);
                EXPECT_EQ(g_labels.front(), NE_STAGE_CRUDE);
                EXPECT_EQ(g_labels.back(), NE_STAGE_OPT);
                if (!transient) {
                    EXPECT_EQ(g_labels.size(), 2u);
                }
            } else {
                EXPECT_TRUE(g_labels.empty());
            }
            // Releasing the chain's result must destroy the toy base exactly once and return every
            // allocation.
            ne_system_release(s, alloc.get());
            EXPECT_EQ(destroyed, 1);
            EXPECT_EQ(alloc.live(), 0);
        }
    }
    // Uninstalling keeps the recording hook away from later tests.
    ne_instrument_hook_install(nullptr);
}

// Formulation 1 adds the frequency-time stage between crude and optimising unless suppressed;
// suppressed, the load keeps its five variables, otherwise one remains.
TEST(TransformChain, FrequencyTimeFormulationExpandsAndEliminates) {
    const NeInstrumentHook hook{nullptr, record_label, nullptr};
    EXPECT_EQ(ne_instrument_hook_install(&hook), 1);
    for (uint8_t suppress : {0, 1}) {
        g_labels.clear();
        msp_test::CountingAllocator alloc;
        NeSystem* base = msp_test::linear_system_create(msp_test::three_phase_load(), alloc.get());
        NeSolverConfig config = ne_solver_config_template();
        config.formulation = 1;
        config.freqtime_suppress = suppress;
        int handle = 0;
        NeSystem* s =
            ne_system_transform_chain(base, &config, false, &handle, nullptr, alloc.get());
        ASSERT_NE(s, nullptr);
        if (suppress) {
            EXPECT_EQ(g_labels, (std::vector<std::string>{NE_STAGE_CRUDE, NE_STAGE_OPT}));
            EXPECT_EQ(s->w1_variables, 5u);
        } else {
            EXPECT_EQ(g_labels,
                      (std::vector<std::string>{NE_STAGE_CRUDE, NE_STAGE_FREQTIME, NE_STAGE_OPT}));
            // Every amplitude of the linear load is fixed; the time-domain lag remains.
            EXPECT_EQ(s->w1_variables, 1u);
        }
        ne_system_release(s, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    ne_instrument_hook_install(nullptr);
}

// x0' = -x0 + y1 + 2 y2 with two dependent algebraic equations over y1 + 2 y2 and the
// regularisation matrices that pair them: the chain passes through "ne_ss_reg_".
TEST(TransformChain, SingularAlgebraicBlockIsRegularised) {
    const NeInstrumentHook hook{nullptr, record_label, nullptr};
    EXPECT_EQ(ne_instrument_hook_install(&hook), 1);
    msp_test::LinearSpec L;
    L.n = 3, L.k = 1, L.p = 1;
    // M has only its first entry, so x0 is the one differential variable and rows 1 and 2 are
    // algebraic.
    L.M = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Read by columns, row 0 is (-1, 1, 2) for x0' = -x0 + y1 + 2 y2, and rows 1 and 2 are (0, 2,
    // 4) and (0, 1, 2), so one algebraic row is twice the other.
    L.Jx = {-1, 0, 0, 1, 2, 1, 2, 4, 2};
    L.Ju = {0, -2, -1};
    L.c = {0, 2, 1};
    L.RegK = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    L.RegN = {0, 3, 0};
    L.f72 = L.f73 = {0, 1, 1};
    for (bool transient : {false, true}) {
        g_labels.clear();
        msp_test::CountingAllocator alloc;
        NeSystem* base = msp_test::linear_system_create(L, alloc.get());
        NeSolverConfig config = ne_solver_config_template();
        config.tolerance = 1e-9;
        int handle = 0;
        NeSystem* s =
            ne_system_transform_chain(base, &config, transient, &handle, nullptr, alloc.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(g_labels, (std::vector<std::string>{NE_STAGE_CRUDE, NE_STAGE_REG, NE_STAGE_OPT}));
        // The redundant equation is replaced by y1 - y2 / 2 + 3 = 0.
        NeDaeArgs* zero = ne_system_zero_args(s, alloc.get());
        // At the zero arguments only constants remain: row 1 gives its constant 2, and the
        // replaced row gives 3, the constant of y1 - y2 / 2 + 3.
        auto* f = static_cast<PmRealVector*>(
            s->w400_eval_into_new(s, zero, alloc.get(), NE_M12_RESIDUAL));
        EXPECT_EQ(f->data[1], 2.0);
        EXPECT_NEAR(f->data[2], 3.0, 1e-15);
        // The residual goes back through the system's free slot for the same method and allocator,
        // so the live count can return to zero.
        s->free[NE_M12_RESIDUAL](f, alloc.get());
        ne_dae_args_free(zero, alloc.get());
        ne_system_release(s, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    ne_instrument_hook_install(nullptr);
}

}  // namespace
