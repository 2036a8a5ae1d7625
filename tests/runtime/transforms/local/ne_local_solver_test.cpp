// The local solver's argument view, step messages and initial-solve numbers.
#include "runtime/transforms/local/ne_local_solver.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/engine/ne_message_table.h"

namespace {

// The record's real discrete section holds the variables first, then the current discrete states,
// then the future ones. With w1 = 2 and w6 = 1, the view's variables start at states[0], the
// current discrete state at states[2] and the future one at states[3]. The modes section holds w8
// = 2 current modes followed by the future ones, so the future view starts at offset 2.
TEST(LocalSolverView, PointsIntoTheCurrentOrFuturePartOfTheRecordStorage) {
    NeSystem s{};
    s.w1_variables = 2, s.w6_discrete_states = 1, s.w8_modes = 2;
    NeLocalSolverData data{};
    data.system = &s;
    NeSolver record{};
    // The view finds the system's sizes through the record's private data, so w70_private must
    // point at a NeLocalSolverData whose system is set.
    record.w70_private = &data;
    // Record layout: x0 x1 | d | d'  and  m0 m1 | m0' m1'.
    double states[4] = {1, 2, 3, 4};
    int32_t modes[4] = {5, 6, 7, 8};
    double t[1] = {0.5};
    NeDaeArgs args{};
    args.real_discrete = {4, states};
    args.modes = {4, modes};
    args.time = {1, t};
    for (bool future : {false, true}) {
        SCOPED_TRACE(future);
        NeDaeArgs v;
        // The view is written into the caller's block, and the function returns that same pointer.
        ASSERT_EQ(ne_local_solver_view_args(&v, &record, &args, future), &v);
        EXPECT_EQ(v.vars.count, 2u);
        EXPECT_EQ(v.vars.data, states);
        EXPECT_EQ(v.real_discrete.count, 1u);
        EXPECT_EQ(v.real_discrete.data, states + (future ? 3 : 2));
        EXPECT_EQ(v.modes.count, 2u);
        EXPECT_EQ(v.modes.data, modes + (future ? 2 : 0));
        EXPECT_EQ(v.time.data, t);  // the rest passes through
    }
}

// Codes 2 and 3 come from message table entries 28 and 30, and code 4 has its own text. Every
// other code shown, including 1, 5 and -1, gives the convergence failure text, which ends in a
// newline.
TEST(LocalSolverStep, FailureCodesMapToTheirMessages) {
    EXPECT_EQ(std::string(ne_local_solver_step_message(3)), ne_message(30));
    EXPECT_EQ(std::string(ne_local_solver_step_message(4)),
              "Variable-step local solver failed to meet tolerance.");
    EXPECT_EQ(std::string(ne_local_solver_step_message(2)), ne_message(28));
    for (int code : {1, 5, -1})
        EXPECT_EQ(std::string(ne_local_solver_step_message(code)),
                  "Nonlinear solver to advance time one step failed to converge.\n");
}

// The ordinary start for h = 0.001 gives h/100, h/10 and h. The steady start for the same h gives
// 1e7, 1000 and 0.1.
TEST(LocalSolverInitialSolve, StepSequencesForTheOrdinaryAndTheSteadyStart) {
    double s[3];
    ne_local_solver_initial_steps(0.001, false, s);
    EXPECT_DOUBLE_EQ(s[0], 1e-5);
    EXPECT_DOUBLE_EQ(s[1], 1e-4);
    EXPECT_DOUBLE_EQ(s[2], 1e-3);
    ne_local_solver_initial_steps(0.001, true, s);
    EXPECT_DOUBLE_EQ(s[0], 1e7);
    EXPECT_DOUBLE_EQ(s[1], 1000.0);
    EXPECT_DOUBLE_EQ(s[2], 0.1);
}

// Each row puts |D2| exactly on one bound (1.1 |D1|, rtol |S| or atol) and expects no deviation;
// strictly above the bounds, it deviates. With first = 1 and a single entry, no variable is
// compared, so nothing deviates.
TEST(LocalSolverInitialSolve, DeviationTestIsStrictOnBothBounds) {
    struct Case {
        double d1, d2, s;
        size_t first;
        bool deviates;
    };
    const double rtol = 1e-3, atol = 1e-6;
    const Case cases[] = {
        {0.0, 1.0, 1.0, 0, true},
        {1.0, 1.1, 1.0, 0, false},   // |D2| = 1.1 |D1| exactly does not deviate
        {0.0, 1e-3, 1.0, 0, false},  // |D2| = |S| rtol exactly does not deviate
        {0.0, 1e-6, 0.0, 0, false},  // |D2| = atol exactly does not deviate
        {0.0, 2e-6, 0.0, 0, true},
        {0.0, 1.0, 1.0, 1, false},  // below the first compared variable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d1 << " " << c.d2 << " " << c.s);
        double d1[1] = {c.d1}, d2[1] = {c.d2}, s[1] = {c.s};
        PmRealVector D1{1, d1}, D2{1, d2}, S{1, s};
        EXPECT_EQ(ne_local_solver_deviates(&D1, &D2, &S, c.first, rtol, atol), c.deviates);
    }
}

}  // namespace
