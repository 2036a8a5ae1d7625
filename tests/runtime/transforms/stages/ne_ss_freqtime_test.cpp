// The frequency-time stage on periodic networks whose steady harmonics are known in closed
// form: a first-order lag driven by a sinusoid and a three-phase RL load with a neutral.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/transforms/stages/ne_eliminate_variables.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"
#include "runtime/transforms/stages/ne_ss_opt.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/dense_eval.h"
#include "tests/runtime/transforms/stages/linear_system.h"
#include "tests/runtime/transforms/stages/method_values.h"
#include "tests/runtime/transforms/stages/periodic_networks.h"

namespace {

using msp_test::branch_amplitudes;
using msp_test::equation;
using msp_test::kTwoPi;
using msp_test::lag;
using msp_test::LinearSpec;
using msp_test::three_phase_load;
using msp_test::variable;

using msp_test::ArgsPtr;
using msp_test::SystemPtr;

SystemPtr expand(const LinearSpec& spec) {
    PmAllocator* a = pm_default_allocator();
    return SystemPtr(ne_ss_freqtime_apply(msp_test::linear_system_create(spec, a), a));
}

// The equilibrium of a system affine in its states: x solving J x = -F(0).
std::vector<double> equilibrium(NeSystem* s, NeDaeArgs* args) {
    std::fill(args->vars.data, args->vars.data + args->vars.count, 0.0);
    std::vector<double> f = msp_test::real_method(s, args, NE_M12_RESIDUAL);
    for (double& v : f) v = -v;
    return msp_test::dense_solve(
        msp_test::dense_method(s, args, NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES), f);
}

TEST(FreqtimeStage, LagDrivenBySinusoidHasTheClosedFormHarmonicAsEquilibrium) {
    struct Case {
        double a, b, c, f;
    };
    for (const Case& k :
         {Case{2.0, 3.0, 0.7, 0.5}, Case{0.1, 1.0, 0.0, 3.0}, Case{40.0, -2.0, 5.0, 0.25}}) {
        SCOPED_TRACE(k.f);
        SystemPtr s = expand(lag(k.a, k.b, k.c, k.f));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w1_variables, 3u);
        EXPECT_EQ(s->w2_equations, 3u);
        EXPECT_EQ(s->w3_differential, 0u);  // the mass moved into the coupling operator
        EXPECT_EQ(s->w6_discrete_states, 0u);
        ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
        const std::vector<double> x = equilibrium(s.get(), args.get());
        const double w = kTwoPi * k.f, den = k.a * k.a + w * w;
        EXPECT_NEAR(x[0], k.c / k.a, 1e-12 * (1.0 + std::fabs(k.c / k.a)));
        EXPECT_NEAR(x[1], k.a * k.b / den, 1e-12 * std::fabs(k.b));
        EXPECT_NEAR(x[2], w * k.b / den, 1e-12 * std::fabs(k.b));
        // The residual vanishes there at any time.
        std::copy(x.begin(), x.end(), args->vars.data);
        args->time.data[0] = 0.37;
        for (double r : msp_test::real_method(s.get(), args.get(), NE_M12_RESIDUAL))
            EXPECT_NEAR(r, 0.0, 1e-12 * (1.0 + std::fabs(k.b) + std::fabs(k.c)));
    }
}

TEST(FreqtimeStage, EliminationOfAPurelyPeriodicNetworkLeavesTheHarmonicInTheMap) {
    PmAllocator* al = pm_default_allocator();
    SystemPtr s = expand(lag(2.0, 3.0, 0.7, 0.5));
    ASSERT_NE(s, nullptr);
    SystemPtr red(ne_system_eliminate_variables(ne_system_add_ref(s.get()), al));
    ASSERT_NE(red.get(), s.get());
    EXPECT_EQ(red->w1_variables, 0u);
    ArgsPtr ra(ne_system_zero_args(red.get(), al));
    ArgsPtr fa(ne_system_zero_args(s.get(), al));
    red->op409_argument_conversion(red.get(), fa.get(), ra.get(), 0);
    const double w = kTwoPi * 0.5, den = 4.0 + w * w;
    EXPECT_NEAR(fa->vars.data[0], 0.35, 1e-12);
    EXPECT_NEAR(fa->vars.data[1], 6.0 / den, 1e-12);
    EXPECT_NEAR(fa->vars.data[2], 3.0 * w / den, 1e-12);
}

TEST(FreqtimeStage, WithoutADiscreteStateThereIsNoFrequencyAndNothingToExpand) {
    PmAllocator* al = pm_default_allocator();
    LinearSpec spec = lag(1.0, 0.0, 1.0, 0.0);  // no frequency: no discrete state
    NeSystem* w = msp_test::linear_system_create(spec, al);
    EXPECT_EQ(ne_ss_freqtime_apply(w, al), w);
    EXPECT_EQ(w->w0_ref_count, 1);
    ne_system_release(w, al);
}

TEST(FreqtimeStage, ThreePhaseLoadAmplitudesAndTimeDomainPart) {
    SystemPtr s = expand(three_phase_load());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w1_variables, 13u);  // y, then four offsets, cosines and sines
    EXPECT_EQ(s->w3_differential, 1u);
    EXPECT_EQ(s->w4_inputs, 1u);
    ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
    args->inputs.data[0] = 3.0;
    const std::vector<double> x = equilibrium(s.get(), args.get());
    EXPECT_NEAR(x[0], 3.0, 1e-12);  // y' = -y + u at rest
    double sum_c = 0.0, sum_s = 0.0;
    for (size_t k = 0; k < 3; ++k) {
        const auto [c, sn] = branch_amplitudes(k);
        EXPECT_NEAR(x[1 + k], 0.0, 1e-12);  // offsets
        EXPECT_NEAR(x[5 + k], c, 1e-12);
        EXPECT_NEAR(x[9 + k], sn, 1e-12);
        sum_c += c;
        sum_s += sn;
    }
    EXPECT_NEAR(x[8], sum_c, 1e-12);  // the neutral carries the (vanishing) sum
    EXPECT_NEAR(x[12], sum_s, 1e-12);

    // The time-domain equation keeps its mass entry; the amplitudes get none.
    const msp_test::DenseMatrix M =
        msp_test::dense_method(s.get(), args.get(), NE_M0_MASS_PATTERN, NE_M1_MASS_VALUES);
    for (size_t i = 0; i < 13; ++i)
        for (size_t j = 0; j < 13; ++j) EXPECT_EQ(M[i][j], i == 0 && j == 0 ? 1.0 : 0.0);
    const NeVariableRecord* v = s->w64_variables;
    EXPECT_STREQ(v[0].name, "y");
    EXPECT_STREQ(v[1].name, "ia__freqtime_offset");
    EXPECT_STREQ(v[8].name, "in__freqtime_cos_ampl");
    EXPECT_STREQ(v[12].name, "in__freqtime_sin_ampl");
    EXPECT_EQ(v[4].priority, 0);
    EXPECT_EQ(v[5].priority, 1);
    EXPECT_EQ(v[12].priority, 1);
}

TEST(FreqtimeStage, JacobianMatchesFiniteDifferencesOfTheResidual) {
    SystemPtr s = expand(three_phase_load());
    ASSERT_NE(s, nullptr);
    ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
    args->time.data[0] = 0.013;
    for (size_t i = 0; i < 13; ++i) args->vars.data[i] = 0.1 * static_cast<double>(i) - 0.4;
    const msp_test::DenseMatrix J =
        msp_test::dense_method(s.get(), args.get(), NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES);
    const std::vector<double> f0 = msp_test::real_method(s.get(), args.get(), NE_M12_RESIDUAL);
    for (size_t j = 0; j < 13; ++j) {
        args->vars.data[j] += 1e-6;
        const std::vector<double> f1 = msp_test::real_method(s.get(), args.get(), NE_M12_RESIDUAL);
        args->vars.data[j] -= 1e-6;
        for (size_t i = 0; i < 13; ++i) EXPECT_NEAR((f1[i] - f0[i]) / 1e-6, J[i][j], 1e-6);
    }
}

// A time-domain equation that reads a periodic variable x_k sees x0_k + xc_k cos(wt) +
// xs_k sin(wt): its Jacobian and residual move with time, so neither may be declared
// constant, or the caching stage freezes them at t = 0.
TEST(FreqtimeStage, ATimeDomainEquationReadingAPeriodicVariableMovesWithTime) {
    struct Case {
        const char* name;
        LinearSpec spec;
        bool linear;                  // the wrapped system declares linear equations, no parameters
        size_t offset, cosine, sine;  // columns of the periodic variable's three unknowns
        double freq;
    };
    LinearSpec load = three_phase_load();
    load.Jx[1 * 5 + 0] = 0.5;  // y' = -y + u + 0.5 i_a
    // 0 = -y + 0.5 x (time domain, algebraic), x' = -2 x + cos(w s).
    LinearSpec algebraic;
    algebraic.n = 2, algebraic.k = 2, algebraic.frequency = 3.0;
    algebraic.M = {0, 0, 0, 1};
    algebraic.Jx = {-1, 0, 0.5, -2};
    algebraic.src = {0, 1};
    algebraic.equations = {equation(NE_EQUATION_TIME_DOMAIN), equation(0)};
    algebraic.variables = {variable("y"), variable("x")};
    PmAllocator* a = pm_default_allocator();
    for (const Case& k : {Case{"load", load, false, 1, 5, 9, msp_test::kF},
                          Case{"algebraic", algebraic, true, 1, 2, 3, 3.0}}) {
        SCOPED_TRACE(k.name);
        NeSystem* w = msp_test::linear_system_create(k.spec, a);
        if (k.linear) w->f4_equations_linear = w->f8_no_parameters = 1;
        SystemPtr s(ne_ss_freqtime_apply(w, a));
        ASSERT_NE(s, nullptr);
        SystemPtr opt(ne_ss_opt_system_create(ne_system_add_ref(s.get()), a));
        ASSERT_NE(opt, nullptr);
        ArgsPtr args(ne_system_zero_args(s.get(), a));
        const auto flag66 = msp_test::vector_of<PmBoolVector, uint8_t>(s.get(), args.get(),
                                                                       NE_M66_NONCONST_DFDX, a);
        EXPECT_EQ(flag66[0], 1);
        for (double t : {0.0, 0.013, 0.2}) {
            args->time.data[0] = t;
            for (size_t i = 0; i < args->vars.count; ++i)
                args->vars.data[i] = 0.3 * static_cast<double>(i) - 0.7;
            const double wt = kTwoPi * k.freq * t;
            const msp_test::DenseMatrix J = msp_test::dense_method(
                opt.get(), args.get(), NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES);
            EXPECT_EQ(J[0][k.offset], 0.5);
            EXPECT_NEAR(J[0][k.cosine], 0.5 * std::cos(wt), 1e-15);
            EXPECT_NEAR(J[0][k.sine], 0.5 * std::sin(wt), 1e-15);
            EXPECT_EQ(msp_test::real_method(opt.get(), args.get(), NE_M12_RESIDUAL),
                      msp_test::real_method(s.get(), args.get(), NE_M12_RESIDUAL));
        }
    }
}

TEST(FreqtimeStage, AFailingSampleIsReportedAfterAllFourAreEvaluated) {
    LinearSpec spec = lag(2.0, 3.0, 0.5, 1.0);
    SystemPtr good = expand(spec);
    spec.fail_after_phase_time = 0.5;  // only the third phase sample (4 pi/3) fails
    SystemPtr bad = expand(spec);
    ASSERT_NE(good, nullptr);
    ASSERT_NE(bad, nullptr);
    ArgsPtr args(ne_system_zero_args(bad.get(), pm_default_allocator()));
    args->vars.data[1] = 0.4;
    args->vars.data[2] = -0.2;
    int32_t good_status = -1, bad_status = -1;
    const std::vector<double> rg =
        msp_test::real_method(good.get(), args.get(), NE_M12_RESIDUAL, &good_status);
    const std::vector<double> rb =
        msp_test::real_method(bad.get(), args.get(), NE_M12_RESIDUAL, &bad_status);
    EXPECT_EQ(good_status, 0);
    EXPECT_EQ(bad_status, 1);
    EXPECT_EQ(rb, rg);
}

TEST(FreqtimeStage, NamesTableAndLeadingRunOfTimeDomainEquations) {
    // The second equation carries the time-domain bit, the first does not: a = 0.
    LinearSpec spec = lag(1.0, 1.0, 0.0, 1.0);
    spec.n = 2;
    spec.k = 1;
    spec.M = {1.0, 0.0, 0.0, 0.0};
    spec.Jx = {-1.0, 1.0, 0.0, -1.0};
    spec.src = {1.0, 0.0};
    spec.equations = {equation(0), equation(NE_EQUATION_TIME_DOMAIN)};
    spec.variables = {variable("p"), variable("q")};
    SystemPtr s = expand(spec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w1_variables, 6u);
    const char* want[6] = {"p__freqtime_offset",   "q__freqtime_offset",   "p__freqtime_cos_ampl",
                           "q__freqtime_cos_ampl", "p__freqtime_sin_ampl", "q__freqtime_sin_ampl"};
    for (size_t j = 0; j < 6; ++j) EXPECT_STREQ(s->w64_variables[j].name, want[j]);
    // Start values: zero over the amplitudes (the wrapped ones lead).
    ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
    for (double v : msp_test::real_method(s.get(), args.get(), NE_M47_START_VALUES))
        EXPECT_EQ(v, 0.0);
    const std::vector<double> lo = msp_test::real_method(s.get(), args.get(), NE_M91_LOWER_BOUNDS);
    EXPECT_EQ(lo[5], -INFINITY);
}

TEST(FreqtimeStage, AllTimeDomainKeepsTheSizeAndDropsTheFrequencyState) {
    LinearSpec spec = lag(2.0, 0.0, 1.0, 4.0);
    spec.equations = {equation(NE_EQUATION_TIME_DOMAIN)};
    SystemPtr s = expand(spec);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w1_variables, 1u);
    EXPECT_EQ(s->w3_differential, 1u);
    EXPECT_EQ(s->w6_discrete_states, 0u);
    EXPECT_STREQ(s->w64_variables[0].name, "x");
    ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
    args->vars.data[0] = 0.25;
    EXPECT_DOUBLE_EQ(msp_test::real_method(s.get(), args.get(), NE_M12_RESIDUAL)[0],
                     -2.0 * 0.25 + 1.0);
    EXPECT_EQ(s->op406_rebuild(s.get()), nullptr);
}

TEST(FreqtimeStage, EliminationLeavesTheTimeDomainStateAndAgreesWithTheFullSystem) {
    PmAllocator* al = pm_default_allocator();
    SystemPtr full = expand(three_phase_load());
    ASSERT_NE(full, nullptr);
    SystemPtr reduced(ne_system_eliminate_variables(ne_system_add_ref(full.get()), al));
    ASSERT_NE(reduced, nullptr);
    ASSERT_NE(reduced.get(), full.get());
    EXPECT_EQ(reduced->w1_variables, 1u);  // every amplitude is fixed by linear rows
    // The four eliminated offsets (class 0) come back as extra target records.
    EXPECT_EQ(reduced->w22_targets, 4u);

    ArgsPtr fa(ne_system_zero_args(full.get(), al));
    ArgsPtr ra(ne_system_zero_args(reduced.get(), al));
    fa->inputs.data[0] = ra->inputs.data[0] = 1.0;
    const double h = 0.05;
    double y = 0.0;
    for (int step = 1; step <= 20; ++step) {
        fa->time.data[0] = ra->time.data[0] = step * h;
        msp_test::backward_euler_step(full.get(), fa.get(), h);
        msp_test::backward_euler_step(reduced.get(), ra.get(), h);
        y = (y + h) / (1.0 + h);
        EXPECT_NEAR(fa->vars.data[0], y, 1e-12);
        EXPECT_NEAR(ra->vars.data[0], fa->vars.data[0], 1e-12);
    }
    // The map gives the full state back: the amplitudes at their closed form.
    NeDaeArgs full_state = *fa;
    reduced->op409_argument_conversion(reduced.get(), &full_state, ra.get(), 0);
    for (size_t k = 0; k < 3; ++k) {
        const auto [c, sn] = branch_amplitudes(k);
        EXPECT_NEAR(fa->vars.data[5 + k], c, 1e-11);
        EXPECT_NEAR(fa->vars.data[9 + k], sn, 1e-11);
    }
}

TEST(FreqtimeStage, RecordTableGivesOffsetAndAmplitudesOfKindOneRecords) {
    LinearSpec spec = three_phase_load();
    // One 1 x 1 record per variable; ia and in are of kind 1.
    for (int r = 0; r < 5; ++r) {
        NeQuantityRecord q{};
        q.rows = q.columns = 1;
        q.flag_a = 1;
        q.int_a = (r == 1 || r == 4) ? 1 : 0;
        spec.records.push_back(q);
    }
    SystemPtr s = expand(spec);
    ASSERT_NE(s, nullptr);
    ArgsPtr args(ne_system_zero_args(s.get(), pm_default_allocator()));
    for (size_t j = 0; j < 13; ++j) args->vars.data[j] = 1.0 + static_cast<double>(j);
    args->time.data[0] = 0.3;
    std::vector<double> out(8, -1.0);
    PmRealVector result{out.size(), out.data()};
    EXPECT_EQ(s->op412_record_values(s.get(), args.get(), &result), 0);
    // ia: offset X[1], cosine X[5], sine X[9]; in: X[4], X[8], X[12].
    EXPECT_EQ(out, (std::vector<double>{-1, -1, 2, 6, 10, 5, 9, 13}));
}

TEST(FreqtimeStage, MatricesDumpWritesTheSevenOperatorsUnderTheirNames) {
    // The first branch's -R flagged for the derivative coupling: its Q part enters Jm.
    LinearSpec spec = three_phase_load();
    spec.equations[1].flags |= NE_EQUATION_FREQTIME_JACOBIAN;
    spec.variables[1].flags |= NE_VARIABLE_FREQTIME_JACOBIAN;
    SystemPtr s = expand(spec);
    ASSERT_NE(s, nullptr);
    const auto* d = static_cast<const NeFreqtimeData*>(s->w416_private);
    testing::internal::CaptureStdout();
    ne_freqtime_matrices_dump(d->matrices);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const char* head :
         {"Rl4 = sparse(13,20);", "Rm = sparse(5,13);", "N = sparse(13,5);", "S4 = sparse(13,20);",
          "Jm = sparse(13,13);", "R = logical(sparse(5,13));", "R4 = logical(sparse(20,13));"}) {
        const size_t p = out.find(head, at);
        ASSERT_NE(p, std::string::npos) << head;
        at = p;
    }
    // Stored as written: the offset weight of sample 1 for the first periodic variable,
    // and the w L coupling of the first sine column at phase 0.
    EXPECT_NE(out.find("Rl4(2,7) = 0.333333333333333"), std::string::npos);
    EXPECT_NE(out.find("Jm(2,10) = -15.70796326794897"), std::string::npos) << out;
    // The Q part at phase 0: -1 times -R on the cosine column, nothing on the sine column.
    EXPECT_NE(out.find("Jm(2,6) = 2 "), std::string::npos) << out;
}

TEST(FreqtimeStage, AllocationFailuresReleaseEverything) {
    const LinearSpec spec = three_phase_load();
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            // The wrapped system lives on the default heap; the stage takes its reference.
            return ne_ss_freqtime_apply(
                msp_test::linear_system_create(spec, pm_default_allocator()), a);
        },
        [](NeSystem* s, PmAllocator* a) { ne_system_release(s, a); }, &where, 5000))
        << where;
}

}  // namespace
