// The local-solver record over small networks whose steps have closed forms, over a stiff
// oscillator against a Radau reference, and with allocations that fail.
#include "runtime/simulator/ne_local_solver_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/core/pm_switches.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/solvers/ne_newton.h"
#include "runtime/solvers/ne_step_hook.h"
#include "runtime/transforms/ne_local_step.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/simulator/local_net.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::local_config;
using msp_test::LocalNetModel;
using msp_test::LocalRecord;

struct Sample {
    double t, x0, x1;
};
const Sample kVanDerPol[] = {
#include "tests/runtime/simulator/local_solver_oracle.inc"
};

// x1 = (I - c A)^-1 (x0 + d A x0 + h b u) for a 2 x 2 A.
void closed_step(const LocalNetModel& m, double c, double d, double h, double u, double x[2]) {
    double r[2];
    for (int i = 0; i < 2; ++i)
        r[i] = x[i] + d * (m.A[i][0] * x[0] + m.A[i][1] * x[1]) + h * m.b[i] * u;
    const double a = 1 - c * m.A[0][0], b = -c * m.A[0][1];
    const double e = -c * m.A[1][0], f = 1 - c * m.A[1][1];
    const double det = a * f - b * e;
    x[0] = (f * r[0] - b * r[1]) / det;
    x[1] = (a * r[1] - e * r[0]) / det;
}

LocalNetModel coupled(bool nonconstant, double fast = -3.0) {
    LocalNetModel m;
    m.A[0][0] = -2.0, m.A[0][1] = 1.0;
    m.A[1][0] = 0.5, m.A[1][1] = fast;
    m.b[0] = 1.0, m.b[1] = 0.5;
    m.nonconstant = nonconstant;
    return m;
}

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
    PmRealVector* y = static_cast<PmRealVector*>(r->allocate[13](r, f.alloc.get()));
    EXPECT_EQ(r->output[13](r, f.args, y, f.tree), nullptr);
    EXPECT_EQ(y->data[0], 1.25);
    r->free[13](y, f.alloc.get());
    // With no argument block they evaluate at the all-zero block of the record's sizes, as
    // f.args is made.
    f.x()[0] = 0.0;
    auto* with = static_cast<PmRealVector*>(r->allocate[13](r, f.alloc.get()));
    auto* without = static_cast<PmRealVector*>(r->allocate[13](r, f.alloc.get()));
    EXPECT_EQ(r->output[13](r, f.args, with, f.tree), nullptr);
    EXPECT_EQ(r->output[13](r, nullptr, without, f.tree), nullptr);
    ASSERT_EQ(with->count, 1u);
    EXPECT_EQ(std::memcmp(with->data, without->data, sizeof(double)), 0);
    r->free[13](with, f.alloc.get());
    r->free[13](without, f.alloc.get());
    // The record has no continuous state: its matrices are empty.
    auto* pattern = static_cast<PmSparsityPattern*>(r->allocate[7](r, f.alloc.get()));
    EXPECT_EQ(r->output[7](r, f.args, pattern, f.tree), nullptr);
    for (size_t j = 0; j <= pattern->n; ++j) EXPECT_EQ(pattern->jc[j], 0);
    r->free[7](pattern, f.alloc.get());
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
        f.data()->system->method[31] = sum_of_views;
        auto* with = static_cast<PmRealVector*>(r->allocate[13](r, f.alloc.get()));
        auto* without = static_cast<PmRealVector*>(r->allocate[13](r, f.alloc.get()));
        ASSERT_EQ(with->count, 1u);
        with->data[0] = without->data[0] = 7.0;
        EXPECT_EQ(r->output[13](r, f.args, with, f.tree), nullptr);
        EXPECT_EQ(r->output[13](r, nullptr, without, f.tree), nullptr);
        EXPECT_EQ(with->data[0], 0.0);
        EXPECT_EQ(without->data[0], 0.0);
        r->free[13](with, f.alloc.get());
        r->free[13](without, f.alloc.get());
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
    f.data()->system->method[85] = [](NeSystem*, const NeDaeArgs*, void*) { return 1; };
    EXPECT_EQ(std::string(r->output[28](r, f.args, nullptr, f.tree)), ne_message(32));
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

// One step of each rule through the record against its closed form, with the one-step
// linear method (constant Jacobian) and with Newton iterations.
TEST(LocalSolverRecord, OneStepClosedFormsOfBothRules) {
    struct Case {
        int32_t choice;
        bool nonconstant;
        double fast;
    };
    const Case cases[] = {{0, false, -3.0}, {0, true, -3.0},  {1, false, -3.0},
                          {1, true, -3.0},  {0, false, -1e6}, {1, true, -40.0}};
    const double h = 0.1, u = 2.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.choice << " " << c.nonconstant << " " << c.fast);
        const LocalNetModel m = coupled(c.nonconstant, c.fast);
        LocalRecord f(m, local_config(c.choice, h));
        ASSERT_NE(f.r, nullptr);
        EXPECT_EQ(f.data()->linear, c.nonconstant ? 0 : 1);
        f.args->inputs.data[0] = u;
        f.x()[0] = 1.0, f.x()[1] = -1.0;
        f.t() = 0.0;
        // From the given states: the trapezoidal rule starts from the derivative there.
        ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
        double expected[2] = {1.0, -1.0};
        EXPECT_EQ(f.x()[0], expected[0]);
        EXPECT_EQ(f.x()[1], expected[1]);
        for (int step = 1; step <= 3; ++step) {
            f.t() = step * h;
            ASSERT_EQ(f.advance(), nullptr);
            if (c.choice == 0)
                closed_step(m, h, 0.0, h, u, expected);
            else
                closed_step(m, h / 2, h / 2, h, u, expected);
            EXPECT_NEAR(f.x()[0], expected[0], 1e-12 * (1 + std::fabs(expected[0])));
            EXPECT_NEAR(f.x()[1], expected[1], 1e-12 * (1 + std::fabs(expected[1])));
        }
    }
}

// A relay: x' = +1 while off (mode 0), -1 while on; the network switches it on once x
// reaches 1 and decides every mode at once.
int32_t relay_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = a->modes.data[0] ? -1.0 : 1.0;
    return 0;
}
int32_t relay_zero(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 0.0;
    return 0;
}
int32_t relay_modes(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = a->vars.data[0] >= 1.0 ? 1 : a->modes.data[0];
    return 0;
}

TEST(LocalSolverRecord, IterationSettlesTheModeOfTheStep) {
    LocalNetModel m;
    m.n = 1;
    m.nonconstant = true;
    LocalRecord f(m, local_config(0, 0.1), 0, 1);
    ASSERT_NE(f.r, nullptr);
    NeSystem* inner = f.data()->system->op408_inner_system(f.data()->system, 0);
    inner->method[12] = relay_residual;
    inner->method[18] = relay_zero;
    inner->method[100] = relay_modes;
    inner->method[93] = inner->method[94] = msp_test::ln_all_set;
    int32_t* modes = f.args->modes.data;  // m, then m'
    f.x()[0] = 0.95;
    f.t() = 0.1;
    // Stepped off, the state crosses 1: the relay is on, and the step is taken again with it.
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 1);
    EXPECT_NEAR(f.x()[0], 0.85, 1e-12);
    f.t() = 0.2;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(modes[1], 1);
    EXPECT_NEAR(f.x()[0], 0.75, 1e-12);
}

TEST(LocalSolverRecord, StiffVanDerPolByVariableStepsMatchesTheReference) {
    LocalNetModel m;
    m.van_der_pol = true;
    m.mu = 1000.0;
    NeSolverConfig c = local_config(3, 0.05);
    c.relative_tolerance = 1e-9;
    c.absolute_tolerance = 1e-11;
    c.minimum_step = 1e-14;
    LocalRecord f(m, c);
    ASSERT_NE(f.r, nullptr);
    // The host gives no tolerances: the configured one holds for every state.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(f.data()->tolerances->data[i], 1e-11);
    f.x()[0] = 2.0, f.x()[1] = 0.0;
    f.t() = 0.0;
    ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
    // The variable-step method makes no first attempt: the start is a tiny Euler step away.
    f.x()[0] = 2.0, f.x()[1] = 0.0;
    for (const Sample& s : kVanDerPol) {
        SCOPED_TRACE(s.t);
        f.t() = s.t;
        ASSERT_EQ(f.advance(), nullptr);
        EXPECT_EQ(f.t(), s.t);
        EXPECT_NEAR(f.x()[0], s.x0, 1e-7);
        EXPECT_NEAR(f.x()[1], s.x1, 1e-7);
    }
}

// x0' = u - x0 with the algebraic x1 = 2 x0: the mass matrix is singular, so the
// variable-step predictor's rates come from the leading block alone, and every sub-step
// keeps the algebraic equation.
TEST(LocalSolverRecord, VariableStepsOverAnAlgebraicVariable) {
    LocalNetModel m;
    m.n = 2;
    m.differential = 1;
    m.A[0][0] = -1.0, m.b[0] = 1.0;
    m.A[1][0] = 2.0, m.A[1][1] = -1.0;  // 0 = 2 x0 - x1
    m.nonconstant = true;
    NeSolverConfig c = local_config(3, 0.5);
    c.relative_tolerance = 1e-10;
    c.absolute_tolerance = 1e-12;
    c.minimum_step = 1e-14;
    LocalRecord f(m, c);
    ASSERT_NE(f.r, nullptr);
    f.args->inputs.data[0] = 1.0;
    f.x()[0] = 3.0, f.x()[1] = 6.0;
    f.t() = 0.0;
    ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
    f.x()[0] = 3.0, f.x()[1] = 6.0;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        f.t() = 0.5 * k;
        ASSERT_EQ(f.advance(), nullptr);
        const double x0 = 1.0 + 2.0 * std::exp(-0.5 * k);
        EXPECT_NEAR(f.x()[0], x0, 1e-6);
        EXPECT_NEAR(f.x()[1], 2.0 * f.x()[0], 1e-12);
    }
    // The step problem's rates over the record's network: x0' = u - x0 from the leading
    // block alone; the algebraic rate stays 0.
    PmAllocator* a = f.alloc.get();
    NeLocalStepProblem* sp = ne_local_step_problem_create(
        f.data()->system, pm_lu_solver_factory(), 0.5,
        ne_newton_factory(a, pm_lu_solver_factory(), 20, 1, 0, 1), nullptr, a, false);
    ASSERT_NE(sp, nullptr);
    double x[2] = {3.0, 6.0}, u[1] = {1.0}, rates[2] = {7.0, 7.0};
    NeDaeArgs view = *sp->residual->input_block(sp->residual);
    view.vars = {2, x};
    view.inputs = {1, u};
    PmRealVector out{2, rates};
    EXPECT_EQ(sp->direction->solve(&view, &out, sp->direction->state), 0);
    EXPECT_EQ(rates[0], -2.0);
    EXPECT_EQ(rates[1], 0.0);
    ne_local_step_problem_free(sp, a);
}

TEST(LocalSolverRecord, AFailedVariableStepLeavesTheTimeAtTheEndOfTheStep) {
    LocalNetModel m;
    m.n = 1;
    m.A[0][0] = -1.0;
    m.b[0] = 1.0;
    m.band_lo = 0.5, m.band_hi = 2.0;  // the state cannot pass 0.5
    LocalRecord f(m, local_config(3, 1.0));
    ASSERT_NE(f.r, nullptr);
    f.args->inputs.data[0] = 1.0;
    f.t() = 1.0;
    const char* failure = f.advance();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(f.t(), 1.0);
    EXPECT_LT(f.x()[0], 0.5);
}

// A sub-step that reports success but leaves the time where it was would never reach the
// end of the step: the first one ends the step as a failure to meet the tolerance.
int g_stalled_substeps = 0;

TEST(LocalSolverRecord, ASubStepThatKeepsTheTimeEndsTheStep) {
    LocalRecord f(coupled(false), local_config(3, 0.1));
    ASSERT_NE(f.r, nullptr);
    NeNewtonStep* stepper = f.data()->step->stepper;
    const auto substep = stepper->solve;
    stepper->solve = [](NeNewtonStep*, NeDaeArgs*) {
        ++g_stalled_substeps;
        return 0;
    };
    g_stalled_substeps = 0;
    f.args->inputs.data[0] = 1.0;
    f.x()[0] = 1.0, f.x()[1] = 0.0;
    f.t() = 0.1;
    EXPECT_STREQ(f.advance(), ne_message(31));
    EXPECT_EQ(g_stalled_substeps, 1);
    EXPECT_EQ(f.t(), 0.1);
    EXPECT_NE(std::string(f.tree->priv->root_view.text).find(ne_message(31)), std::string::npos)
        << f.tree->priv->root_view.text;
    stepper->solve = substep;
}

TEST(LocalSolverRecord, SnapshotsCarryTheStepHistory) {
    LocalRecord f(coupled(false), local_config(1));
    f.args->inputs.data[0] = 1.0;
    f.x()[0] = 1.0, f.x()[1] = 0.0;
    ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
    NeSnapshot* snap = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->pointer_count, 3u);  // the derivative and the scheme word
    const double x0 = f.x()[0], x1 = f.x()[1];
    f.t() = 0.1;
    ASSERT_EQ(f.advance(), nullptr);
    const double after[2] = {f.x()[0], f.x()[1]};
    ASSERT_EQ(f.advance(), nullptr);  // the history moved on
    // Back to the saved history and states: the same step again.
    EXPECT_EQ(f.r->op213_snapshot_restore(snap, f.r, f.tree), nullptr);
    f.x()[0] = x0, f.x()[1] = x1;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(f.x()[0], after[0]);
    EXPECT_EQ(f.x()[1], after[1]);
    // A system that refuses its part: reported, but the step state is restored all the same.
    ASSERT_EQ(f.advance(), nullptr);
    auto accepting_restore = f.data()->system->op415_snapshot_restore;
    f.data()->system->op415_snapshot_restore = [](NeSnapshot*, NeSystem*) { return 1; };
    EXPECT_EQ(std::string(f.r->op213_snapshot_restore(snap, f.r, f.tree)), ne_message(34));
    f.x()[0] = x0, f.x()[1] = x1;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(f.x()[0], after[0]);
    EXPECT_EQ(f.x()[1], after[1]);
    // A step state of another size is refused, by the record itself when the system takes
    // its part, and the step state stays as it was.
    f.data()->system->op415_snapshot_restore = accepting_restore;
    ASSERT_EQ(f.advance(), nullptr);
    NeSnapshot* before = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(before, nullptr);
    snap->pointer_count = 2;
    EXPECT_EQ(std::string(f.r->op213_snapshot_restore(snap, f.r, f.tree)), ne_message(34));
    snap->pointer_count = 3;
    NeSnapshot* after_refusal = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(after_refusal, nullptr);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after_refusal->pointers[i].real, before->pointers[i].real) << i;
    ne_snapshot_free(after_refusal);
    ne_snapshot_free(before);
    ne_snapshot_free(snap);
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

NeSystem* rebuild_net(NeSystem* s) {
    msp_test::ToyPrivate* p = msp_test::toy_private(s);
    return msp_test::local_net_create(msp_test::g_net, p->allocator, p->destroyed);
}

TEST(LocalSolverRecord, CloneIsANewRecordOverTheRebuiltNetwork) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* base = msp_test::local_net_create(coupled(false), alloc.get(), &destroyed);
    NeSolverConfig c = local_config(0);
    NeSolver* r = nullptr;
    EXPECT_EQ(ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0, nullptr,
                                     nullptr, nullptr, alloc.get()),
              nullptr);
    ASSERT_NE(r, nullptr);
    // The toy network cannot be rebuilt: no clone.
    EXPECT_EQ(r->op72_clone(r), nullptr);
    base->op406_rebuild = rebuild_net;
    NeSolver* copy = r->op72_clone(r);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, r);
    EXPECT_EQ(copy->w2_discrete_states, r->w2_discrete_states);
    EXPECT_EQ(copy->w37_local_step, r->w37_local_step);
    ne_solver_release(copy);
    ne_solver_release(r);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(alloc.live(), 0);
}

// A clone whose initial-solver override cannot be copied would start its block from other
// initial solves than the original's: there is no clone then, as for the standard record.
TEST(LocalSolverRecord, NoCloneWithoutACopyOfItsOverride) {
    CountingAllocator alloc;
    int destroyed = 0, copies = 0;
    NeSystem* base = msp_test::local_net_create(coupled(false), alloc.get(), &destroyed);
    base->op406_rebuild = rebuild_net;
    static int* s_copies = nullptr;
    s_copies = &copies;
    NeSubSolver override{};
    override.clone = [](NeSubSolver*) -> NeSubSolver* {
        ++*s_copies;
        return nullptr;  // memory ran out
    };
    override.destroy = [](NeSubSolver*) {};
    override.ref_count = 1;
    NeSolverConfig c = local_config(0);
    NeSolver* r = nullptr;
    EXPECT_EQ(ne_local_solver_create(&r, base, &override, &c, pm_lu_solver_factory(), 0, nullptr,
                                     nullptr, nullptr, alloc.get()),
              nullptr);
    ASSERT_NE(r, nullptr);
    const long live = alloc.live();
    NeSolver* copy = r->op72_clone(r);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copy, nullptr);
    if (copy != nullptr) ne_solver_release(copy);
    EXPECT_EQ(alloc.live(), live);
    ne_solver_release(r);
    EXPECT_EQ(override.ref_count, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(alloc.live(), 0);
}

// Every allocation of the build failing in turn: no record, the out-of-memory text, nothing
// left, the network released.
TEST(LocalSolverRecord, BuildFailsCleanlyWhenAllocationsFail) {
    for (int32_t choice : {0, 1, 3}) {
        SCOPED_TRACE(choice);
        bool built = false;
        for (long k = 0; k < 2000 && !built; ++k) {
            CountingAllocator alloc;
            int destroyed = 0;
            NeSystem* base =
                msp_test::local_net_create(coupled(true), alloc.get(), &destroyed, 1, 1);
            alloc.fail_at = alloc.allocs + k;
            NeSolverConfig c = local_config(choice);
            NeSolver* r = nullptr;
            const char* text = ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(),
                                                      0, nullptr, nullptr, nullptr, alloc.get());
            if (alloc.failures == 0) {
                built = true;
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(text, nullptr);
                ne_solver_release(r);
            } else {
                ASSERT_EQ(r, nullptr) << k;
                EXPECT_STREQ(text, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
            }
            ASSERT_EQ(destroyed, 1) << k;
            ASSERT_EQ(alloc.live(), 0) << k;
            ASSERT_FALSE(alloc.bad_release) << k;
        }
        EXPECT_TRUE(built);
    }
}

}  // namespace

namespace {

int32_t two_rate_periods(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    v->data[0] = 0.1, v->data[1] = 0.25;
    return 0;
}

// A network with a discrete state, a mode and two rates.
NeSystem* rated_net(bool nonconstant, PmAllocator* a, int* destroyed) {
    NeSystem* s = msp_test::local_net_create(coupled(nonconstant), a, destroyed, 1, 1);
    s->w21_sample_rates = 2;
    s->method[71] = two_rate_periods;
    return s;
}

// The toy network is rebuilt with memory: its fixture is not what a sweep refuses.
NeSystem* rebuild_rated_net(NeSystem* s) {
    msp_test::ToyPrivate* p = msp_test::toy_private(s);
    auto* c = reinterpret_cast<CountingAllocator*>(p->allocator);
    const long fail_at = c->fail_at, before = c->allocs;
    c->fail_at = -1;
    NeSystem* copy = rated_net(msp_test::g_net.nonconstant, p->allocator, p->destroyed);
    c->fail_at = fail_at < 0 ? fail_at : fail_at + (c->allocs - before);
    copy->op406_rebuild = rebuild_rated_net;
    return copy;
}

// What a record does: its parts and words, then three steps from a fixed start (whether each
// failed, and the states after it).
std::vector<double> behaviour(NeSolver* r, PmAllocator* a) {
    auto* d = static_cast<NeLocalSolverData*>(r->w70_private);
    std::vector<double> out = {double(d->linear),
                               double(d->step != nullptr),
                               double(d->fine_step != nullptr),
                               double(d->refresh != nullptr),
                               double(d->iteration != nullptr),
                               double(d->scheduler->rate_count(d->scheduler)),
                               double(r->w22_sample_hits),
                               double(r->w2_discrete_states)};
    out.insert(out.end(), d->tolerances->data, d->tolerances->data + d->tolerances->count);
    NeDaeSizes sizes;
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, r), a);
    NeDiagTree* tree = ne_diag_tree_create(a);
    args->inputs.data[0] = 2.0;
    args->real_discrete.data[0] = 1.0, args->real_discrete.data[1] = -1.0;
    out.push_back(r->op112_initial_solve_from_states(r, args, tree) != nullptr);
    for (int step = 1; step <= 3; ++step) {
        args->time.data[0] = step * 0.1;
        out.push_back(r->op114_reinitialize(r, args, tree) != nullptr);
        out.push_back(args->real_discrete.data[0]);
        out.push_back(args->real_discrete.data[1]);
    }
    tree->destroy(tree);
    ne_dae_args_free(args, a);
    return out;
}

// Each of the record's allocations refused alone in turn (memory comes back after it), over
// linear and nonlinear networks and each stepping rule, until one build meets no refusal:
// either no record and the out-of-memory text, or one that behaves bit for bit as the record
// built with memory. Built while its flags could not be read, a record over a linear network
// took it for nonlinear and stepped it by Newton iterations (other last bits); built while its
// one-step instance lacked its vectors, every step of the block failed.
TEST(LocalSolverRecord, NoRecordLosesAPartToOneRefusedAllocation) {
    for (int32_t choice : {0, 1, 3}) {
        for (bool nonconstant : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "choice " << choice << " nonconstant " << nonconstant);
            std::vector<double> reference;
            bool built = false;
            for (long k = -1; !built && k < 4000; ++k) {
                CountingAllocator alloc;
                int destroyed = 0;
                NeSystem* base = rated_net(nonconstant, alloc.get(), &destroyed);
                if (k >= 0) alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
                NeSolverConfig c = local_config(choice);
                NeSolver* r = nullptr;
                const char* text =
                    ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0,
                                           nullptr, nullptr, nullptr, alloc.get());
                built = k >= 0 && alloc.failures == 0;
                alloc.fail_at = -1;
                if (r == nullptr) {
                    EXPECT_STREQ(text, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
                } else if (k < 0) {
                    reference = behaviour(r, alloc.get());
                } else {
                    EXPECT_EQ(behaviour(r, alloc.get()), reference) << "allocation " << k;
                }
                if (r != nullptr) ne_solver_release(r);
                EXPECT_EQ(destroyed, 1) << k;
                EXPECT_EQ(alloc.live(), 0) << k;
            }
            EXPECT_TRUE(built);
        }
    }
}

// The same for a clone: none, or one that behaves as its original.
TEST(LocalSolverRecord, NoCloneLosesAPartToOneRefusedAllocation) {
    for (bool nonconstant : {false, true}) {
        SCOPED_TRACE(nonconstant);
        CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* base = rated_net(nonconstant, alloc.get(), &destroyed);
        base->op406_rebuild = rebuild_rated_net;
        NeSolverConfig c = local_config(0);
        NeSolver* r = nullptr;
        ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0, nullptr, nullptr,
                               nullptr, alloc.get());
        ASSERT_NE(r, nullptr);
        const std::vector<double> reference = behaviour(r, alloc.get());
        const long live = alloc.live();
        bool cloned = false;
        for (long k = 0; !cloned && k < 4000; ++k) {
            alloc.failures = 0;
            alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
            NeSolver* copy = r->op72_clone(r);
            cloned = alloc.failures == 0;
            alloc.fail_at = -1;
            if (copy != nullptr) {
                EXPECT_EQ(behaviour(copy, alloc.get()), reference) << "allocation " << k;
                ne_solver_release(copy);
            }
            EXPECT_EQ(alloc.live(), live) << k;
        }
        EXPECT_TRUE(cloned);
        ne_solver_release(r);
        EXPECT_EQ(alloc.live(), 0);
    }
}

}  // namespace
