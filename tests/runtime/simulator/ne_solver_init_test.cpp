#include "runtime/simulator/ne_solver_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/simulator/robertson_system.h"
#include "tests/runtime/transforms/linear_system.h"

namespace {

// Method 100 (the new modes) moves the mode on for this many more calls.
int g_mode_changes = 0;
int32_t new_modes(NeSystem*, const NeDaeArgs* a, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < m->count; ++i) m->data[i] = a->modes.data[i] + (g_mode_changes > 0);
    if (g_mode_changes > 0) --g_mode_changes;
    return 0;
}
using msp_test::named_record;
const NeVariableRecord kVariables[2] = {named_record<NeVariableRecord>("x0"),
                                        named_record<NeVariableRecord>("x1")};
const NeEquationRecord kEquations[2] = {named_record<NeEquationRecord>("e0"),
                                        named_record<NeEquationRecord>("e1")};
int32_t accept_options(NeSystem*, const NeSolverOptions*) { return 0; }

// The standard record over the toy network (one mode) with an argument block at x.
struct Record {
    msp_test::CountingAllocator alloc;
    int destroyed = 0;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.5};
    int32_t modes[1] = {3};
    NeDaeArgs args{};
    explicit Record(int64_t event_rounds = 2) {
        NeSystem* base = msp_test::toy_system_create(alloc.get(), &destroyed);
        base->w6_discrete_states = 0;
        base->method[100] = new_modes;
        base->w64_variables = kVariables;
        base->w62_equations = kEquations;
        base->op407_options_check = accept_options;
        NeSolverConfig config = ne_solver_config_template();
        config.event_rounds = event_rounds;
        EXPECT_EQ(ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                          pm_lu_solver_factory(), true, nullptr, 0, nullptr,
                                          nullptr, alloc.get()),
                  nullptr);
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
        args.modes = {1, modes};
    }
    ~Record() {
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
};

// A consistent solve that only counts, or fails with a fixed status.
struct CountingSolver {
    NeModeSolver m{};
    int solves = 0, status = 0;
    CountingSolver() {
        m.state = this;
        m.solve = [](NeModeSolver* self, NeDaeArgs*, const PmBoolVector*,
                     const PmBoolVector*) -> int {
            auto* c = static_cast<CountingSolver*>(self->state);
            ++c->solves;
            return c->status;
        };
        m.statistics = [](PmMethodStatistics* out, NeModeSolver*) {
            for (int32_t& r : out->rows) r = -1;
        };
    }
};

TEST(EventIteration, SolvesUntilTheModesSettle) {
    struct Case {
        int changes;
        bool fixed;
        int solves;
        const char* text;
    } cases[] = {
        {0, false, 1, nullptr},
        {3, false, 4, nullptr},
        {1000, false, 100, ne_message(57)},  // still changing after 100 solves
        {1000, true, 2, nullptr},            // the configured count, whatever happens
        {0, true, 2, nullptr},
    };
    for (const Case& c : cases) {
        Record rec;
        CountingSolver solver;
        g_mode_changes = c.changes;
        const char* got = ne_event_iterate(rec.r, rec.tree, &solver.m, &rec.args, nullptr, c.fixed);
        EXPECT_EQ(solver.solves, c.solves) << c.changes << c.fixed;
        EXPECT_EQ(got, c.text) << c.changes << c.fixed;
        EXPECT_EQ(rec.modes[0], 3 + std::min(c.changes, c.solves)) << c.changes << c.fixed;
    }
    g_mode_changes = 0;
}

TEST(EventIteration, AFailedSolveGivesTheSolveFailureReport) {
    for (int status : {2, 3, 1}) {
        Record rec;
        CountingSolver solver;
        solver.status = status;
        const char* got = ne_event_iterate(rec.r, rec.tree, &solver.m, &rec.args, nullptr, false);
        EXPECT_EQ(solver.solves, 1);
        EXPECT_STREQ(got, ne_message(status == 2 ? 58 : status == 3 ? 60 : 59));
    }
}

// The initial solve makes the states consistent (x1 = 2 x0, the variables' start targets
// being 0); the solve from given states keeps x0 and moves only x1.
TEST(InitialSolve, MakesTheAlgebraicVariableConsistent) {
    Record rec;
    rec.x[1] = 5.0;
    EXPECT_EQ(rec.r->op111_initial_solve(rec.r, &rec.args, rec.tree), nullptr);
    EXPECT_NEAR(rec.x[1], 2.0 * rec.x[0], 1e-12);

    rec.x[0] = 1.0, rec.x[1] = -7.0;
    EXPECT_EQ(rec.r->op112_initial_solve_from_states(rec.r, &rec.args, rec.tree), nullptr);
    EXPECT_NEAR(rec.x[1], 2.0, 1e-12);
    EXPECT_EQ(rec.x[0], 1.0);
    EXPECT_EQ(rec.r->op113_restart(rec.r, &rec.args, rec.tree), nullptr);
}

}  // namespace

namespace {

// A switch: x' = -y, 0 = y - (x + 1 + m) with the mode m = (y > 2) after each solve; with
// `chatter` the closed switch lowers y instead, 0 = y - (x + 1 - 2 m): at x = 1.5 it
// opens and closes at every solve.
bool g_chatter = false;
int32_t sw_mass_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 1, p->ir[0] = 0;
    return 0;
}
int32_t sw_mass(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 1.0;
    return 0;
}
double sw_offset(const NeDaeArgs* a) {
    const int m = a->modes.count ? a->modes.data[0] : 0;
    return g_chatter ? 1.0 - 2.0 * m : 1.0 + m;
}
int32_t sw_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    double* f = static_cast<PmRealVector*>(r)->data;
    const double x = a->vars.data[0], y = a->vars.data[1];
    f[0] = -y;
    f[1] = y - (x + sw_offset(a));
    return 0;
}
int32_t sw_jac_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 3;
    p->ir[0] = 1, p->ir[1] = 0, p->ir[2] = 1;
    return 0;
}
int32_t sw_jac(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = -1.0, v[2] = 1.0;
    return 0;
}
int32_t sw_new_mode(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = a->vars.data[1] > 2.0;
    return 0;
}
int32_t sw_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 1e-12;
    return 0;
}
int32_t sw_none(NeSystem*, const NeDaeArgs*, void*) { return 0; }
int32_t sw_flags(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
    return 0;
}
// The switched equation depends on the mode, so its residual is not affine (method 13).
int32_t sw_mode_dependent(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = i == 1;
    return 0;
}
const NeModeRecord kSwitchMode[1] = {{"closed", 0, "sw/S", 0, 0, "closed"}};

NeSystem* switch_system(PmAllocator* a) {
    auto* s = static_cast<NeSystem*>(a->allocate(a, sizeof(NeSystem), 1));
    s->w1_variables = s->w2_equations = 2;
    s->w3_differential = 1;
    s->w8_modes = 1;
    s->w24_mass_nnz = 1;
    s->w25_dfdx_nnz = 3;
    s->w64_variables = kVariables;
    s->w62_equations = kEquations;
    s->w66_modes = kSwitchMode;
    s->f2_mass_constant = s->f3_mass_constant_b = 1;
    ne_system_record_init_defaults(s);
    for (auto& m : s->method) m = sw_none;
    for (int k : {13, 14, 15, 16, 66, 67, 68, 69, 93, 94}) s->method[k] = sw_flags;
    s->method[0] = sw_mass_pattern;
    s->method[1] = sw_mass;
    s->method[12] = sw_residual;
    s->method[17] = sw_jac_pattern;
    s->method[18] = sw_jac;
    s->method[90] = sw_tolerances;
    s->method[100] = sw_new_mode;
    s->method[13] = sw_mode_dependent;
    s->op405_destroy = [](NeSystem* self, PmAllocator* al) { al->release(al, self); };
    s->op407_options_check = accept_options;
    s->w0_ref_count = 1;
    return s;
}

struct Switch {
    msp_test::CountingAllocator alloc;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    double x[2] = {1.5, 0.0}, t[1] = {0.5};
    int32_t modes[1] = {0};
    NeDaeArgs args{};
    Switch() {
        const NeSolverConfig config = ne_solver_config_template();
        EXPECT_EQ(ne_solver_record_create(&r, &system, switch_system(alloc.get()), nullptr, 0,
                                          &config, true, pm_lu_solver_factory(), true, nullptr, 0,
                                          nullptr, nullptr, alloc.get()),
                  nullptr);
        args.vars = {2, x};
        args.time = {1, t};
        args.modes = {1, modes};
    }
    ~Switch() {
        ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
};

// Opening at y = 2.5 closes the switch; closed, y = 3.5 keeps it closed.
TEST(SwitchEvent, ReinitialisationSettlesTheSwitch) {
    g_chatter = false;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    EXPECT_EQ(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree), nullptr);
    EXPECT_EQ(sw.modes[0], 1);
    EXPECT_NEAR(sw.x[1], 3.5, 1e-12);
    EXPECT_EQ(sw.x[0], 1.5);
}

// A switch that reopens whenever it closes: the iteration gives up after 100 solves.
TEST(SwitchEvent, AChatteringSwitchFailsWithTheReinitialisationMessage) {
    g_chatter = true;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    EXPECT_STREQ(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree),
                 "Transient initialization at time %s, solving for consistent states and modes, "
                 "failed to converge.");
    g_chatter = false;
}

// A host that set its user's locale (a decimal comma) gets the same time in the message.
TEST(SwitchEvent, TheMessageTimeIgnoresTheHostLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8";
    g_chatter = true;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    EXPECT_NE(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree), nullptr);
    std::setlocale(LC_ALL, "C");
    g_chatter = false;
    EXPECT_NE(std::string(sw.tree->priv->root_view.text).find(" at time 0.5, "), std::string::npos)
        << sw.tree->priv->root_view.text;
}

}  // namespace

namespace {

// A continuation solve that follows a script of statuses (the last one repeats) and
// records the parameters it was called with.
struct ScriptedContinuation {
    std::vector<int> statuses;
    std::vector<double> parameters;
    static int solve(void* context, NeDaeArgs* args, double e) {
        auto* c = static_cast<ScriptedContinuation*>(context);
        const size_t k = c->parameters.size();
        c->parameters.push_back(e);
        const int status = c->statuses[std::min(k, c->statuses.size() - 1)];
        args->vars.data[0] += 1.0;  // a move the failure must undo
        return status;
    }
};

TEST(SteadyStateContinuation, ParameterFallsAfterSuccessAndRisesAfterFailure) {
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::vector<double> parameters;
        const char* text;
    };
    const Case cases[] = {
        {"first solve succeeds", {0}, {1e-8}, nullptr},
        {"success needs a final solve at 1e-8", {1, 0}, {1e-8, 1e-6, 1e-8}, nullptr},
        {"every solve fails",
         {1},
         {1e-8, 1e-6, 1e-4, 1e-2, 1, 1e2, 1e4, 1e6, 1e8, 1e10},
         ne_message(59)},
        {"the last failure's status picks the message",
         {1, 2},
         {1e-8, 1e-6, 1e-4, 1e-2, 1, 1e2, 1e4, 1e6, 1e8, 1e10},
         ne_message(58)},
    };
    for (const Case& c : cases) {
        Record rec;
        ScriptedContinuation script{c.statuses, {}};
        const char* got = ne_steady_state_continue(rec.r, &rec.args, rec.tree,
                                                   ScriptedContinuation::solve, &script);
        ASSERT_EQ(script.parameters.size(), c.parameters.size()) << c.name;
        for (size_t k = 0; k < c.parameters.size(); ++k)
            EXPECT_NEAR(script.parameters[k] / c.parameters[k], 1.0, 1e-12) << c.name << k;
        EXPECT_EQ(got, c.text) << c.name;
    }
}

// Budget 24 with the template settings: alternating failures and successes never leave
// the parameter range, and the failure of the 25th pass ends the continuation.
TEST(SteadyStateContinuation, BudgetEndsAlternatingFailures) {
    Record rec;
    const double x0 = rec.x[0];
    ScriptedContinuation script{{}, {}};
    for (int k = 0; k < 40; ++k) script.statuses.push_back(k % 2 == 0 ? 3 : 0);
    const char* got =
        ne_steady_state_continue(rec.r, &rec.args, rec.tree, ScriptedContinuation::solve, &script);
    EXPECT_EQ(script.parameters.size(), 25u);
    EXPECT_EQ(got, ne_message(60));
    // Every earlier failure was undone: twelve successes and the last attempt moved it.
    EXPECT_EQ(rec.x[0], x0 + 13.0);
}

// x0' = -x0 + u with u = 3: from x = 0 the first continuation solve lands on the steady
// state (to within e = 1e-8) and x1 = 2 x0 follows.
TEST(SteadyStateContinuation, ReachesTheSteadyState) {
    Record rec;
    rec.u[0] = 3.0;
    rec.x[0] = rec.x[1] = 0.0;
    EXPECT_EQ(ne_steady_state_continuation(rec.r, &rec.args, rec.tree), nullptr);
    EXPECT_NEAR(rec.x[0], 3.0, 1e-7);
    EXPECT_NEAR(rec.x[1], 2.0 * rec.x[0], 1e-12);
}

// Slot 72: a separate record over a rebuilt base system that solves like the original.
TEST(SolverClone, SolvesOverItsOwnChain) {
    Record rec;
    NeSystem* base = ne_solver_private(rec.r)->base;
    base->op406_rebuild = [](NeSystem* self) {
        msp_test::ToyPrivate* p = msp_test::toy_private(self);
        NeSystem* s = msp_test::toy_system_create(p->allocator, p->destroyed);
        s->w6_discrete_states = 0;
        s->method[100] = new_modes;
        s->w64_variables = kVariables;
        s->w62_equations = kEquations;
        s->op407_options_check = accept_options;
        return s;
    };
    NeSolver* clone = rec.r->op72_clone(rec.r);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, rec.r);
    EXPECT_EQ(clone->w38_ref_count, 1);
    EXPECT_NE(ne_solver_private(clone)->system, rec.system);
    EXPECT_NE(ne_solver_private(clone)->base, base);
    EXPECT_EQ(clone->w69_instrument, nullptr);
    rec.x[1] = 5.0;
    EXPECT_EQ(clone->op111_initial_solve(clone, &rec.args, rec.tree), nullptr);
    EXPECT_NEAR(rec.x[1], 2.0 * rec.x[0], 1e-12);
    ne_solver_release(clone);
    EXPECT_EQ(rec.destroyed, 1);  // the clone's own base
}

}  // namespace

namespace {

// The network's residual with a failing status.
NeSystemMethod g_linear_residual = nullptr;
int32_t refusing_residual(NeSystem* s, const NeDaeArgs* a, void* r) {
    g_linear_residual(s, a, r);
    return 1;
}

// x0' = x1 + 2 y0;  2 x1' = -x0 + y1;  0 = y1 - 3 x1 + u0;  0 = x0 + x1/2 - u1 + t/4: index
// reduction differentiates the last equation, and the record's projection object keeps
// the differential states on it.
TEST(Projection, IndexReducedRecordKeepsTheStatesOnTheConstraint) {
    msp_test::LinearSpec L;
    L.n = 4, L.k = 2, L.p = 2;
    L.M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    L.Jx = {0, -1, 0, 1, 1, 0, -3, 0.5, 2, 0, 0, 0, 0, 1, 1, 0};
    L.Ju = {0, 0, 1, 0, 0, 0, 0, -1};
    L.Jt = {0, 0, 0, 0.25};
    msp_test::CountingAllocator alloc;
    {
        NeSystem* base = msp_test::linear_system_create(L, alloc.get());
        base->op407_options_check = accept_options;
        const NeSolverConfig config = ne_solver_config_template();
        NeSolver* r = nullptr;
        NeSystem* system = nullptr;
        ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                pm_lu_solver_factory(), true, nullptr, 0, nullptr, nullptr,
                                alloc.get());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(system->f5_input_derivatives, 1);
        NeDiagTree* tree = ne_diag_tree_create(alloc.get());
        double x[4] = {1, 2, 3, 4}, u[4] = {0.5, 2, 7, 3}, t[1] = {2};
        NeDaeArgs args{};
        args.vars = {4, x};
        args.inputs = {4, u};
        args.time = {1, t};
        // x0 + x1/2 = 1.5 holds after the minimum-norm correction (-0.4, -0.2).
        auto* projection = static_cast<NeSolverGuard*>(ne_solver_private(r)->numerics->projection);
        EXPECT_EQ(ne_solver_projection_run(projection, &args), nullptr);
        EXPECT_NEAR(x[0], 0.6, 1e-12);
        EXPECT_NEAR(x[1], 1.8, 1e-12);
        EXPECT_NEAR(x[0] + x[1] / 2 - u[1] + t[0] / 4, 0.0, 1e-12);
        // As the mode iteration's guard it lets the solve go on once the states hold.
        EXPECT_EQ(projection->check(projection, &args, nullptr, nullptr), 0);
        EXPECT_NEAR(x[0], 0.6, 1e-12);
        // A residual the network cannot evaluate leaves nothing to project onto.
        g_linear_residual = base->method[12];
        base->method[12] = refusing_residual;
        x[0] = 1.0;
        EXPECT_STREQ(ne_solver_projection_run(projection, &args),
                     "Failed to satisfy dynamic state constraints.");
        EXPECT_EQ(x[0], 1.0);
        EXPECT_NEAR(x[1], 1.8, 1e-12);
        // The fixed-step re-solves hand that text back and leave it in the tree.
        for (auto resolve : {ne_solver_resolve_modes_fixed, ne_solver_resolve_discrete_fixed}) {
            EXPECT_STREQ(resolve(r, &args, tree), "Failed to satisfy dynamic state constraints.");
            EXPECT_STREQ(tree->priv->root_view.text,
                         "Failed to satisfy dynamic state constraints.");
        }
        base->method[12] = g_linear_residual;
        tree->destroy(tree);
        ne_solver_release(r);
    }
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace

namespace {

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
        rec.system->method[12] = nan_residual;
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
        rec.system->method[12] = unit_residual;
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
        rec.system->method[12] = nan_residual;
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

// Restart refreshes the integer discrete values from the states and lets the system update
// after them: a restored state's integer values would otherwise be the ones before it.
int g_post_updates = 0;
int32_t tenfold_x0(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = static_cast<int32_t>(10 * a->vars.data[0]);
    return 0;
}
int32_t count_post_update(NeSystem*, NeDaeArgs*) {
    ++g_post_updates;
    return 0;
}

TEST(Restart, RefreshesTheIntegerValuesAndRunsThePostUpdate) {
    Record f;
    ASSERT_NE(f.r, nullptr);
    NeSystem* system = ne_solver_private(f.r)->system;
    system->method[64] = tenfold_x0;
    system->op403_post_update = count_post_update;
    int32_t ints[1] = {-7};
    f.args.int_discrete = {1, ints};
    g_post_updates = 0;
    EXPECT_EQ(ne_solver_restart(f.r, &f.args, f.tree), nullptr);
    EXPECT_EQ(ints[0], 10);  // x0 = 1
    EXPECT_EQ(g_post_updates, 1);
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
        rec.system->method[12] = nan_residual;
        if (c.owned) rec.system->w62_equations = kOwnedEquations;
        if (c.owned) rec.system->method[12] = unit_residual;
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
        g_toy_residual = rec.system->method[12];
        rec.system->method[12] = first_attempt_nan;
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
