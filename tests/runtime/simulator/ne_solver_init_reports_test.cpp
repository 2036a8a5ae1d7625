// What failed and retried starts and solves report, and where the texts come from.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace {

using namespace solver_init_test;

int32_t nan_residual(NeSystem*, const NeDaeArgs*, void* r) {
    auto* f = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < f->count; ++i) f->data[i] = std::nan("");
    return 0;
}

int32_t unit_residual(NeSystem*, const NeDaeArgs*, void* r) {
    auto* f = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < f->count; ++i) f->data[i] = 1.0;
    return 0;
}

const NeEquationRecord kOwnedEquations[2] = {
    [] {
        NeEquationRecord e = named_record<NeEquationRecord>("e0");
        e.block_path = "m/Source";
        return e;
    }(),
    [] {
        NeEquationRecord e = named_record<NeEquationRecord>("e1");
        e.block_path = "m/Load";
        return e;
    }()};

std::string rendered(Record& rec) {
    NeDiagRenderer* renderer = ne_diag_renderer_create(rec.alloc.get());
    const char* text = renderer->render(renderer, rec.tree->priv->top);
    std::string out = text != nullptr ? text : "(nothing)";
    renderer->release(renderer);
    return out;
}

// A residual that cannot be solved: the initial solve's node carries message 49 over the
// diagnosis of the initial-conditions solve. With nothing to report the diagnosis says
// message 35 but adds no node; with the unconverged equations' components listed, the list
// (message 61) is the diagnosis.
TEST(InitialSolve, FailureComesBackAsTheMessageTableTexts) {
    {
        Record rec;
        rec.system->method[NE_M12_RESIDUAL] = nan_residual;
        NeDaeArgs a = ne_solver_args_with_hits(rec.r, &rec.args);
        EXPECT_STREQ(ne_initial_conditions_solve(rec.r, &a, rec.tree), ne_message(35));
        EXPECT_EQ(rendered(rec), "(nothing)");
        const char* got = rec.r->op111_initial_solve(rec.r, &rec.args, rec.tree);
        EXPECT_STREQ(got, ne_message(49));
        EXPECT_EQ(rendered(rec), "Initial conditions solve failed to converge.\n") << rendered(rec);
    }
    {
        Record rec;
        rec.system->w62_equations = kOwnedEquations;
        rec.system->method[NE_M12_RESIDUAL] = unit_residual;
        NeDaeArgs a = ne_solver_args_with_hits(rec.r, &rec.args);
        EXPECT_STREQ(ne_initial_conditions_solve(rec.r, &a, rec.tree), ne_message(61));
        const std::string text = rendered(rec);
        EXPECT_NE(text.find("Here is the set of components with unconverged equations:"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("'m/Source'"), std::string::npos) << text;
        EXPECT_EQ(text.find(ne_message(35)), std::string::npos) << text;
    }
}

// An unsolvable residual fails the fixed re-solves (modes fixed, discrete states fixed) with
// their own messages and the time, over the Newton step's report (a residual that stays too
// large).
TEST(FixedResolves, FailureNamesTheSolveAndTheTime) {
    const struct {
        int message;
        const char* (*resolve)(NeSolver*, NeDaeArgs*, NeDiagTree*);
        const char* text;
    } cases[] = {
        {45, ne_solver_resolve_modes_fixed,
         "Transient initialization at time 0.5, solving for consistent states with the modes of "
         "the model fixed, failed to converge."},
        {47, ne_solver_resolve_discrete_fixed,
         "Solving for consistent states with discrete states of the model fixed failed to "
         "converge at time 0.5."},
    };
    for (const auto& c : cases) {
        Record rec;
        ASSERT_NE(rec.r, nullptr);
        rec.system->method[NE_M12_RESIDUAL] = nan_residual;
        // In DAE mode (this record's) the re-solve with the modes fixed has nothing to do.
        if (c.message == 45) {
            EXPECT_EQ(c.resolve(rec.r, &rec.args, rec.tree), nullptr);
        }
        rec.r->f7_dae_mode = 0;  // out of DAE mode (host solver class nonzero)
        EXPECT_STREQ(c.resolve(rec.r, &rec.args, rec.tree), ne_message(c.message));
        const std::string text = rendered(rec);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_NE(text.find(ne_message(60)), std::string::npos) << text;
    }
}

// Text hooks that record their calls and write a fixed text when given one.
struct HookLog {
    int calls = 0, flag = -1;
    const char* text = nullptr;
};
HookLog g_h0, g_h1, g_h3, g_h4;
template <HookLog* L>
int32_t logging_hook(NeSystem*, const NeDaeArgs*, double, NeTextView view, int32_t flag) {
    ++L->calls;
    L->flag = flag;
    if (L->text) std::snprintf(view.chars, view.capacity, "%s", L->text);
    return 0;
}

// The four logging hooks installed, with the texts they write (none for nullptr).
NeHostHooks logging_hooks(const char* h0, const char* h1, const char* h3, const char* h4) {
    g_h0 = {0, -1, h0}, g_h1 = {0, -1, h1}, g_h3 = {0, -1, h3}, g_h4 = {0, -1, h4};
    NeHostHooks table = *ne_host_hooks();
    table.h0_consistent_init_report = logging_hook<&g_h0>;
    table.h1_init_report = logging_hook<&g_h1>;
    table.h3_init_warning = logging_hook<&g_h3>;
    table.h4_nonfinite_equations = logging_hook<&g_h4>;
    return table;
}

// A start that cannot converge: the host's report of the start (hook 1, or hook 0 in a
// steady-state start) is the diagnosis when it has one; otherwise the non-finite equations'
// report (hook 4) follows the unconverged components, and the last message added is returned.
TEST(InitialSolve, FailedStartTakesItsDiagnosisFromTheHost) {
    struct Case {
        const char* name;
        bool steady, owned;
        const char *h0, *h1, *h4;
        const char* returned;
        std::vector<std::string> nodes;  // under the caller's node, in order
        int h0_calls, h1_calls, h4_calls;
    };
    const std::string nonfinite = std::string(ne_message(43)).substr(0, 40);
    const Case cases[] = {
        {"start report",
         false,
         true,
         "steady",
         "start: x0 = 1",
         "nan",
         ne_message(38),
         {"start: x0 = 1"},
         0,
         1,
         0},
        {"steady-state report",
         true,
         true,
         "steady: x1 = 2",
         "start",
         "nan",
         ne_message(38),
         {"steady: x1 = 2"},
         1,
         0,
         0},
        {"non-finite equations",
         false,
         false,
         nullptr,
         nullptr,
         "e0 = NaN at x0 = 1",
         ne_message(43),
         {nonfinite, "e0 = NaN at x0 = 1"},
         0,
         1,
         1},
        {"non-finite after the unconverged",
         false,
         true,
         nullptr,
         nullptr,
         "e1 = Inf",
         ne_message(43),
         {"'m/Source'", nonfinite, "e1 = Inf"},
         0,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedHostHooks hooks(logging_hooks(c.h0, c.h1, nullptr, c.h4));
        Record rec;
        ne_solver_private(rec.r)->numerics->config.steady_state_start = c.steady ? 1 : 0;
        rec.system->method[NE_M12_RESIDUAL] = nan_residual;
        if (c.owned) rec.system->w62_equations = kOwnedEquations;
        if (c.owned) rec.system->method[NE_M12_RESIDUAL] = unit_residual;
        NeDaeArgs a = ne_solver_args_with_hits(rec.r, &rec.args);
        // Under a node of the caller's, as the initial solve opens one, so that every
        // report of the diagnosis is kept as its child.
        NeDiagNode* outer = rec.tree->new_node(rec.tree);
        EXPECT_STREQ(ne_initial_conditions_solve(rec.r, &a, rec.tree), c.returned);
        ne_diag_set_node(rec.tree, outer, 0, "start failed");
        const std::string text = rendered(rec);
        size_t at = 0;
        for (const std::string& node : c.nodes) {
            at = text.find(node, at);
            ASSERT_NE(at, std::string::npos) << node << " in\n" << text;
        }
        EXPECT_EQ(text.find(ne_message(35)), std::string::npos) << text;
        EXPECT_EQ(g_h0.calls, c.h0_calls);
        EXPECT_EQ(g_h1.calls, c.h1_calls);
        EXPECT_EQ(g_h4.calls, c.h4_calls);
        // The start reports are asked for with flag byte 1, the non-finite one with 0.
        for (const HookLog* h : {&g_h0, &g_h1}) EXPECT_EQ(h->flag, h->calls ? 1 : -1);
        EXPECT_EQ(g_h4.flag, g_h4.calls ? 0 : -1);
        EXPECT_EQ(g_h3.calls, 0);
    }
}

// Variable x0 of high priority. The network cannot be evaluated in the first attempt only
// (the attempts are counted by the system's initialise): the retry relaxes the priorities,
// says so, and after its success the host's retry report is a warning.
const NeVariableRecord kPriorityVariables[2] = {[] {
                                                    NeVariableRecord v =
                                                        named_record<NeVariableRecord>("x0");
                                                    v.priority = 3;
                                                    return v;
                                                }(),
                                                named_record<NeVariableRecord>("x1")};
int g_attempts = 0;
void (*g_initialise)(NeSystem*, NeDaeArgs*) = nullptr;
void counting_initialise(NeSystem* s, NeDaeArgs* a) {
    ++g_attempts;
    if (g_initialise) g_initialise(s, a);
}
NeSystemMethod g_toy_residual = nullptr;
int32_t first_attempt_nan(NeSystem* s, const NeDaeArgs* a, void* r) {
    return g_attempts <= 1 ? nan_residual(s, a, r) : g_toy_residual(s, a, r);
}

TEST(InitialSolve, RetriedStartWarnsWithTheHostsReport) {
    for (bool steady : {false, true}) {
        SCOPED_TRACE(steady);
        const ScopedHostHooks hooks(logging_hooks(nullptr, nullptr, "x0 target relaxed", nullptr));
        Record rec;
        ne_solver_private(rec.r)->numerics->config.steady_state_start = steady ? 1 : 0;
        rec.system->w64_variables = kPriorityVariables;
        g_initialise = rec.system->op401_initialise;
        rec.system->op401_initialise = counting_initialise;
        g_toy_residual = rec.system->method[NE_M12_RESIDUAL];
        rec.system->method[NE_M12_RESIDUAL] = first_attempt_nan;
        g_attempts = 0;
        NeDaeArgs a = ne_solver_args_with_hits(rec.r, &rec.args);
        testing::internal::CaptureStdout();
        const char* got = ne_initial_conditions_solve(rec.r, &a, rec.tree);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(g_attempts, 2);
        EXPECT_NEAR(rec.x[1], 2.0 * rec.x[0], 1e-12);
        // A steady-state start keeps quiet about its retries.
        EXPECT_EQ(out, steady ? std::string()
                              : "Warning: " + std::string(ne_message(40)) +
                                    "\nWarning: x0 target relaxed\n");
        EXPECT_EQ(g_h3.calls, steady ? 0 : 1);
        EXPECT_EQ(g_h3.flag, steady ? -1 : 1);
        EXPECT_EQ(g_h1.calls + g_h4.calls, 0);
        EXPECT_EQ(rendered(rec), "(nothing)");
    }
}

}  // namespace
