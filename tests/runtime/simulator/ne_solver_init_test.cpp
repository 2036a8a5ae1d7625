// Event iterations, the initial solve, restarts and clones of the standard record.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace {

using namespace solver_init_test;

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

// Slot 72: a separate record over a rebuilt base system that solves like the original.
TEST(SolverClone, SolvesOverItsOwnChain) {
    Record rec;
    NeSystem* base = ne_solver_private(rec.r)->base;
    base->op406_rebuild = [](NeSystem* self) {
        msp_test::ToyPrivate* p = msp_test::toy_private(self);
        NeSystem* s = msp_test::toy_system_create(p->allocator, p->destroyed);
        s->w6_discrete_states = 0;
        s->method[NE_M100_MODE_VALUES_A] = new_modes;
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
    system->method[NE_M64_INT_ARGS] = tenfold_x0;
    system->op403_post_update = count_post_update;
    int32_t ints[1] = {-7};
    f.args.int_discrete = {1, ints};
    g_post_updates = 0;
    EXPECT_EQ(ne_solver_restart(f.r, &f.args, f.tree), nullptr);
    EXPECT_EQ(ints[0], 10);  // x0 = 1
    EXPECT_EQ(g_post_updates, 1);
}

}  // namespace
