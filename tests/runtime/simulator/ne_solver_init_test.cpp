#include "runtime/simulator/ne_solver_init.h"

#include <gtest/gtest.h>

#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

// Method 100 (the new modes) moves the mode on for this many more calls.
int g_mode_changes = 0;
int32_t new_modes(NeSystem*, const NeDaeArgs* a, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < m->count; ++i) m->data[i] = a->modes.data[i] + (g_mode_changes > 0);
    if (g_mode_changes > 0) --g_mode_changes;
    return 0;
}
const NeVariableRecord kVariables[2] = {{"x0"}, {"x1"}};
const NeEquationRecord kEquations[2] = {{"e0"}, {"e1"}};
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
