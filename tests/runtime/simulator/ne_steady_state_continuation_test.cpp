// The steady-state continuation: its parameter, its budget and the state it reaches.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace {

using namespace solver_init_test;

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

}  // namespace
