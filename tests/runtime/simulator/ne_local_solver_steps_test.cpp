// Steps of the local-solver record: closed forms, modes, variable steps and a stiff oscillator.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_local_solver_record_fixture.h"

namespace {

using namespace local_record_test;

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
    inner->method[NE_M12_RESIDUAL] = relay_residual;
    inner->method[NE_M18_DFDX_VALUES] = relay_zero;
    inner->method[NE_M100_MODE_VALUES_A] = relay_modes;
    inner->method[NE_M93_DISCRETE_MASK_A] = inner->method[NE_M94_MODE_MASK_A] =
        msp_test::ln_all_set;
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

// A sample counter: the discrete state after the step counts the samples the step reported.
int32_t count_samples(NeSystem*, const NeDaeArgs* a, void* r) {
    const bool hit = a->sample_hits.count > 0 && a->sample_hits.data[0] != 0;
    static_cast<PmRealVector*>(r)->data[0] = a->real_discrete.data[0] + (hit ? 1.0 : 0.0);
    return 0;
}

// x' = 1 with a sample counter, sampled every step by the variable-step scheduler without
// look-ahead (as the default switch and configuration give): each step's interval (t - h, t]
// reports the sample at t. A step that fails ends no interval, so its retry at the same time
// still reports that sample.
TEST(LocalSolverRecord, AFailedStepIsRetriedFromTheSameSampleTime) {
    LocalNetModel m;
    m.n = 1;
    m.b[0] = 1.0;
    m.band_lo = 0.15, m.band_hi = 0.25;  // the second step ends in the band
    m.period = 0.1;
    NeSolverConfig c = local_config(0, 0.1);
    c.variable_step_scheduler = 1;
    ASSERT_NE(pm_get_global_switch(), 0);
    LocalRecord f(m, c, 1);
    ASSERT_NE(f.r, nullptr);
    NeSystem* inner = f.data()->system->op408_inner_system(f.data()->system, 0);
    inner->method[NE_M99_DISCRETE_VALUES_A] = count_samples;
    const double& samples = f.x()[2];  // x, d, then the counter after the step
    f.args->inputs.data[0] = 1.0;
    f.t() = 0.0;
    ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
    const double start = samples;
    f.t() = 0.1;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(samples, start + 1.0);
    f.t() = 0.2;
    ASSERT_NE(f.advance(), nullptr);
    EXPECT_EQ(samples, start + 1.0);
    msp_test::g_net.band_lo = msp_test::g_net.band_hi = 0.0;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(samples, start + 2.0);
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

}  // namespace
