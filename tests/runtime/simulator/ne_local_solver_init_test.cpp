// The local-solver record's initial and steady-state solves over x' = -(x - u), whose
// backward-Euler steps have the closed form x1 = (x0 + a u) / (1 + a).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/transforms/local/ne_step_hook.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/simulator/local_net.h"

namespace {

using msp_test::local_config;
using msp_test::LocalNetModel;
using msp_test::LocalRecord;

LocalNetModel relaxation(double lo = 0.0, double hi = 0.0) {
    LocalNetModel m;
    m.n = 1;
    m.A[0][0] = -1.0;
    m.b[0] = 1.0;
    m.band_lo = lo, m.band_hi = hi;
    m.nonconstant = true;
    return m;
}

double be(double x, double a, double u) { return (x + a * u) / (1.0 + a); }

// The variable-step choice makes no first attempt, so the steps of growing size run from
// the start value 0. Steps that would end in the band fail, and the next size is tried.
TEST(LocalSolverInitialSolve, OrdinaryStartTriesTheStepSequenceAndStepsTwice) {
    struct Case {
        double hi;
        double a;  // the first size that succeeds
    };
    const double h = 0.001, u = 1.0;
    for (const Case& c : {Case{0.0, 1e-5}, Case{5e-5, 1e-4}, Case{5e-4, 1e-3}}) {
        SCOPED_TRACE(c.hi);
        LocalRecord f(relaxation(0.0, c.hi), local_config(3, h));
        ASSERT_NE(f.r, nullptr);
        f.args->inputs.data[0] = u;
        f.x()[0] = 7.0;  // replaced by the start value
        EXPECT_EQ(f.r->op111_initial_solve(f.r, f.args, f.tree), nullptr);
        EXPECT_NEAR(f.x()[0], be(be(0.0, c.a, u), c.a, u), 1e-15);
    }
}

TEST(LocalSolverInitialSolve, SteadyStateStartTakesOneHugeStep) {
    struct Case {
        double lo, hi;
        double a;
    };
    const double h = 0.001, u = 3.0;
    for (const Case& c : {Case{0, 0, 1e7}, Case{2.9999, 3.5, 1000.0}, Case{2.99, 3.5, 0.1}}) {
        SCOPED_TRACE(c.a);
        NeSolverConfig config = local_config(3, h);
        config.steady_state_start = 1;
        LocalRecord f(relaxation(c.lo, c.hi), config);
        f.args->inputs.data[0] = u;
        EXPECT_EQ(f.r->op111_initial_solve(f.r, f.args, f.tree), nullptr);
        // One step of a and no second one.
        EXPECT_NEAR(f.x()[0], be(0.0, c.a, u), 1e-12);
        // The first, huge step lands on the steady state x = u.
        if (c.a == 1e7) {
            EXPECT_NEAR(f.x()[0], u, 1e-6);
        }
    }
}

// With an initialisation class reported the ordinary start warns that the states found may
// deviate; the steady-state start and the start from the given states never do.
TEST(LocalSolverInitialSolve, DeviationWarningOfAnOrdinaryStart) {
    struct Case {
        bool steady;
        int index;
        bool warns;
    };
    for (const Case& c : {Case{false, 0, true}, Case{true, 0, false}, Case{false, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.steady << " " << c.index);
        NeSolverConfig config = local_config(3, 0.001);
        config.class_override = 1;  // differential variables in class 3
        config.steady_state_start = c.steady;
        LocalRecord f(relaxation(), config);
        f.args->inputs.data[0] = 1.0;
        testing::internal::CaptureStdout();
        const char* failure = c.index == 0
                                  ? f.r->op111_initial_solve(f.r, f.args, f.tree)
                                  : f.r->op112_initial_solve_from_states(f.r, f.args, f.tree);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failure, nullptr);
        EXPECT_EQ(out.find(ne_message(26)) != std::string::npos, c.warns) << out;
    }
}

// With an algebraic variable the deviation test looks at it alone. The differential
// x0' = 1.5e5 x0 grows so fast that backward-Euler steps of a = 1e-5 change its sign: from
// x0 = 1, two steps of a give W = 4, one of a and one of a/2 give A = -8, four of a/8 give
// S = 1.2308^4 = 2.29; |A - S| > 1.1 |W - S| would count as a deviation of x0. The
// algebraic x1 = u stays where it started, so nothing deviates.
TEST(LocalSolverInitialSolve, DeviationTestCoversTheAlgebraicVariablesOnly) {
    LocalNetModel m;
    m.n = 2;
    m.differential = 1;
    m.A[0][0] = 1.5e5;
    m.A[1][1] = -1.0, m.b[1] = 1.0;  // 0 = u - x1
    m.start[0] = 1.0, m.start[1] = 0.0;
    m.nonconstant = true;
    LocalRecord f(m, local_config(3, 0.001));
    ASSERT_NE(f.r, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.r->op111_initial_solve(f.r, f.args, f.tree), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(f.x()[0], 4.0, 1e-12);
    EXPECT_EQ(f.x()[1], 0.0);
    EXPECT_EQ(out.find(ne_message(26)), std::string::npos) << out;
}

TEST(LocalSolverInitialSolve, FailureWhenNoStepSucceedsAndNoneForTheRestart) {
    const double h = 0.001;
    {
        LocalRecord f(relaxation(0.0, 10.0), local_config(3, h));
        f.args->inputs.data[0] = 1.0;
        const char* failure = f.r->op111_initial_solve(f.r, f.args, f.tree);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(std::string(failure), ne_message(30));
        EXPECT_EQ(f.x()[0], 0.0);  // the start value: failed steps leave the states
        // The last attempt reports in detail: the components whose equations did not converge.
        NeDiagRenderer* renderer = ne_diag_renderer_create(f.alloc.get());
        const std::string text = renderer->render(renderer, f.tree->priv->top);
        renderer->release(renderer);
        EXPECT_NE(text.find(ne_message(49)), std::string::npos) << text;
        EXPECT_NE(text.find("Here is the set of components with unconverged equations:"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("net/C"), std::string::npos) << text;
    }
    {
        // The restart makes no second attempt: it never fails, and nothing moves.
        LocalRecord f(relaxation(0.0, 10.0), local_config(3, h));
        f.args->inputs.data[0] = 1.0;
        f.x()[0] = 0.25;
        EXPECT_EQ(f.r->op113_restart(f.r, f.args, f.tree), nullptr);
        EXPECT_EQ(f.x()[0], 0.25);
    }
    {
        // From the given states (index 1) the steps start at them, not at the start value.
        LocalRecord f(relaxation(), local_config(3, h));
        f.args->inputs.data[0] = 1.0;
        f.x()[0] = 0.5;
        EXPECT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
        EXPECT_NEAR(f.x()[0], be(be(0.5, 1e-5, 1.0), 1e-5, 1.0), 1e-15);
    }
}

// What the host hooks see: the step hook at build, after the initial solve and after each
// step (with the Newton counter), the trace after the initial solve and every sub-step.
std::vector<int32_t> g_hook_counters;
std::vector<double> g_traces;

TEST(LocalSolverInitialSolve, StepHookAndTraceAreCalled) {
    g_hook_counters.clear();  // also when the test is repeated in one process
    g_traces.clear();
    ne_local_solver_step_hook_set([](NeSystem*, const NeDaeArgs*, int32_t a, int32_t b) {
        // The evaluations of a nonlinear step show themselves with 0.
        if (a == 1) g_hook_counters.push_back(b);
    });
    NeHostHooks hooks = *ne_host_hooks();
    hooks.h2_local_trace = [](NeSystem*, const NeDaeArgs*, double value, NeTextView, int32_t) {
        g_traces.push_back(value);
        return 0;
    };
    const ScopedHostHooks installed(hooks);
    {
        // Backward Euler with the one-step linear method counts one Newton iteration.
        LocalNetModel m = relaxation();
        m.nonconstant = false;
        NeSolverConfig c = local_config(0, 0.01);
        c.local_trace = 1;
        LocalRecord f(m, c);
        f.args->inputs.data[0] = 1.0;
        f.x()[0] = 0.0;
        EXPECT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
        f.t() = 0.01;
        EXPECT_EQ(f.advance(), nullptr);
        EXPECT_NEAR(f.x()[0], be(0.0, 0.01, 1.0), 1e-15);
        EXPECT_EQ(g_hook_counters, (std::vector<int32_t>{0, 0, 1}));
        EXPECT_EQ(g_traces, std::vector<double>{-1.0});
    }
    g_hook_counters.clear();
    g_traces.clear();
    {
        NeSolverConfig c = local_config(3, 0.01);
        c.local_trace = 1;
        LocalRecord f(relaxation(), c);
        f.args->inputs.data[0] = 1.0;
        EXPECT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
        g_traces.clear();
        f.t() = 0.01;
        EXPECT_EQ(f.advance(), nullptr);
        EXPECT_EQ(f.t(), 0.01);
        ASSERT_GE(g_traces.size(), 2u);  // several sub-steps, each traced with 0
        for (double v : g_traces) EXPECT_EQ(v, 0.0);
    }
    ne_local_solver_step_hook_set(nullptr);
}

}  // namespace

namespace {

// Every allocation of the initial solve failing in turn: a result, the block intact or
// solved, and nothing left behind; the fixed-step choices first try the standard record.
TEST(LocalSolverInitialSolve, FailingAllocationsLeaveNothingBehind) {
    for (int32_t choice : {0, 1, 3}) {
        SCOPED_TRACE(choice);
        bool clean_run = false;
        for (long k = 0; k < 5000 && !clean_run; ++k) {
            LocalRecord f(relaxation(), local_config(choice, 0.001));
            ASSERT_NE(f.r, nullptr);
            f.args->inputs.data[0] = 1.0;
            f.x()[0] = 0.5;
            f.alloc.fail_at = f.alloc.allocs + k;
            f.r->op111_initial_solve(f.r, f.args, f.tree);
            clean_run = f.alloc.failures == 0;
            f.alloc.fail_at = -1;
            EXPECT_TRUE(std::isfinite(f.x()[0])) << k;
        }
        EXPECT_TRUE(clean_run);
    }
}

}  // namespace
