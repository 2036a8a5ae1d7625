// The reduced system of a linear circuit against the full one: trajectories, the offset,
// the chain-rule Jacobian, flags, extra target records, rebuilds and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/transforms/stages/ne_eliminate_variables.h"
#include "runtime/transforms/stages/ne_reduced_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/dense_eval.h"
#include "tests/runtime/transforms/stages/linear_system.h"

namespace {

using msp_test::LinearSpec;

NeVariableRecord variable(int32_t priority, uint8_t flag_a) {
    NeVariableRecord v{};
    v.name = "v";
    v.priority = priority;
    v.flag_a = flag_a;
    return v;
}

// x0' = -2 x0 + x1 + u;  0 = x1 - x2/2 - 3;  0 = x2 - 2 x3 + t;  0 = x3 - x0 + 1.
// Every algebraic variable is fixed: x1 = x0 + 2 - t/2, so x0' = -x0 + 2 - t/2 + u. With
// the last equation marked non-constant only two of them can go.
LinearSpec circuit(bool last_row_varies) {
    LinearSpec s;
    s.n = 4;
    s.k = 1;
    s.p = 1;
    s.M = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Column-major: column j holds the coefficients of x_j in the four equations.
    s.Jx = {-2, 0, 0, -1, 1, 1, 0, 0, 0, -0.5, 1, 0, 0, 0, -2, 1};
    s.Ju = {1, 0, 0, 0};
    s.Jt = {0, 0, 1, 0};
    s.c = {0, -3, 0, 1};
    s.f13 = {1, 0, 0, 0};
    if (last_row_varies) s.f66 = {0, 0, 0, 1};
    s.start = {0.5, 1.5, 2.5, 3.5};
    s.variables = {variable(0, 0), variable(0, 1), variable(1, 0), variable(2, 0)};
    return s;
}

using msp_test::ArgsPtr;
using msp_test::SystemPtr;

NeReducedSystemData* data(NeSystem* s) {
    return static_cast<NeReducedSystemData*>(s->w416_private);
}

TEST(ReducedSystem, TrajectoriesAgreeWithTheFullCircuit) {
    PmAllocator* al = pm_default_allocator();
    for (bool varies : {false, true}) {
        SCOPED_TRACE(varies);
        SystemPtr full(msp_test::linear_system_create(circuit(varies), al));
        SystemPtr red(ne_system_eliminate_variables(ne_system_add_ref(full.get()), al));
        ASSERT_NE(red.get(), full.get());
        EXPECT_EQ(red->w1_variables, varies ? 2u : 1u);
        EXPECT_EQ(red->w2_equations, red->w1_variables);
        EXPECT_EQ(red->w3_differential, 1u);
        ArgsPtr fa(ne_system_zero_args(full.get(), al));
        ArgsPtr ra(ne_system_zero_args(red.get(), al));
        // A consistent start for the full system: the map at z = x0 = 1.
        ra->vars.data[0] = 1.0;
        if (varies) {
            // The remaining algebraic variable comes from the full solve below.
            ra->vars.data[1] = 0.0;
        }
        fa->inputs.data[0] = ra->inputs.data[0] = 0.3;
        fa->vars.data[0] = 1.0;
        const double h = 0.1;
        double x0 = 1.0;
        for (int step = 1; step <= 30; ++step) {
            fa->time.data[0] = ra->time.data[0] = step * h;
            msp_test::backward_euler_step(full.get(), fa.get(), h);
            msp_test::backward_euler_step(red.get(), ra.get(), h);
            // Backward Euler on x0' = -x0 + 2 - t/2 + u.
            x0 = (x0 + h * (2.0 - 0.5 * step * h + 0.3)) / (1.0 + h);
            EXPECT_NEAR(fa->vars.data[0], x0, 1e-12);
            NeDaeArgs mapped = *fa;
            std::vector<double> x(4);
            mapped.vars = PmRealVector{4, x.data()};
            red->op409_argument_conversion(red.get(), &mapped, ra.get(), 0);
            for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(x[i], fa->vars.data[i], 1e-12) << i;
        }
    }
}

TEST(ReducedSystem, ChainRuleJacobianMatchesFiniteDifferences) {
    PmAllocator* al = pm_default_allocator();
    SystemPtr red(
        ne_system_eliminate_variables(msp_test::linear_system_create(circuit(true), al), al));
    ArgsPtr ra(ne_system_zero_args(red.get(), al));
    ra->vars.data[0] = 0.7;
    ra->vars.data[1] = -1.2;
    ra->inputs.data[0] = 0.4;
    ra->time.data[0] = 2.5;
    const msp_test::DenseMatrix J =
        msp_test::dense_method(red.get(), ra.get(), NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES);
    const msp_test::DenseMatrix Ju =
        msp_test::dense_method(red.get(), ra.get(), NE_M22_DFDU_PATTERN, NE_M23_DFDU_VALUES);
    const msp_test::DenseMatrix Jt =
        msp_test::dense_method(red.get(), ra.get(), NE_M25_DFDT_PATTERN, NE_M26_DFDT_VALUES);
    const std::vector<double> f0 = msp_test::real_method(red.get(), ra.get(), NE_M12_RESIDUAL);
    // The residual overwrites its buffer: what the buffer held does not add in.
    auto* r = static_cast<PmRealVector*>(red->allocate[NE_M12_RESIDUAL](red.get(), al));
    std::fill(r->data, r->data + r->count, 1e3);
    EXPECT_EQ(red->method[NE_M12_RESIDUAL](red.get(), ra.get(), r), 0);
    EXPECT_EQ(std::vector<double>(r->data, r->data + r->count), f0);
    red->free[NE_M12_RESIDUAL](r, al);
    auto check = [&](double* x, const msp_test::DenseMatrix& D, size_t col) {
        *x += 1e-6;
        const std::vector<double> f1 = msp_test::real_method(red.get(), ra.get(), NE_M12_RESIDUAL);
        *x -= 1e-6;
        for (size_t i = 0; i < f0.size(); ++i) EXPECT_NEAR((f1[i] - f0[i]) / 1e-6, D[i][col], 1e-7);
    };
    check(&ra->vars.data[0], J, 0);
    check(&ra->vars.data[1], J, 1);
    check(&ra->inputs.data[0], Ju, 0);
    check(&ra->time.data[0], Jt, 0);
}

TEST(ReducedSystem, FlagsExtraRecordsAndStartValues) {
    PmAllocator* al = pm_default_allocator();
    SystemPtr red(
        ne_system_eliminate_variables(msp_test::linear_system_create(circuit(false), al), al));
    ASSERT_EQ(red->w1_variables, 1u);
    ArgsPtr ra(ne_system_zero_args(red.get(), al));
    auto flags = [&](int k) {
        auto* v = static_cast<PmBoolVector*>(red->w400_eval_into_new(red.get(), ra.get(), al, k));
        std::vector<int> out(v->data, v->data + v->count);
        pm_bool_vector_free(v, al);
        return out;
    };
    EXPECT_EQ(flags(NE_M13_EQUATION_FLAGS_A), std::vector<int>{1});
    EXPECT_EQ(flags(NE_M69_EQUATION_FLAGS_E), std::vector<int>{1});
    EXPECT_EQ(flags(NE_M16_EQUATION_FLAGS_D), std::vector<int>{0});
    EXPECT_EQ(flags(NE_M66_NONCONST_DFDX), std::vector<int>{0});
    // x1 (class 0, flag 1) and x3 (class 2) come back; x2 has class 1 and does not.
    ASSERT_EQ(red->w22_targets, 2u);
    ra->vars.data[0] = 1.0;
    ra->time.data[0] = 2.0;
    const std::vector<double> r48 =
        msp_test::real_method(red.get(), ra.get(), NE_M48_TARGET_RESIDUALS);
    EXPECT_NEAR(r48[0], (1.0 + 2.0 - 1.0) - 1.5, 1e-14);  // x1 - start
    EXPECT_NEAR(r48[1], (1.0 - 1.0) - 3.5, 1e-14);        // x3 - start
    auto* classes = static_cast<PmIntVector*>(
        red->w400_eval_into_new(red.get(), ra.get(), al, NE_M54_TARGET_CLASSES));
    EXPECT_EQ(classes->data[0], 0);
    EXPECT_EQ(classes->data[1], 2);
    pm_int_vector_free(classes, al);
    EXPECT_EQ(flags(NE_M55_TARGET_FLAGS_A), (std::vector<int>{1, 0}));
    EXPECT_EQ(flags(NE_M56_TARGET_FLAGS_NO_XDOT), (std::vector<int>{1, 1}));
    // Start values of the kept variable, through Z.
    EXPECT_EQ(msp_test::real_method(red.get(), ra.get(), NE_M47_START_VALUES),
              std::vector<double>{0.5});
}

// A map whose second reduced variable has no inner variable behind it (an empty row of Z).
TEST(ReducedSystem, AVariableWithoutSourceIsUnboundedAndStartsAtZero) {
    PmAllocator* al = pm_default_allocator();
    SystemPtr red(
        ne_system_eliminate_variables(msp_test::linear_system_create(circuit(true), al), al));
    ASSERT_EQ(red->w1_variables, 2u);
    NeSystem* inner = data(red.get())->inner;
    NeEliminationMap* map = ne_elimination_map_copy(data(red.get())->map, al);
    ASSERT_NE(map, nullptr);
    const PmSparseMatrix* z = map->Z;
    PmSparseMatrix* cut = pm_sparse_matrix_create(pm_pattern_nnz(z->pattern) - 1, 2, 4, al);
    int32_t e = 0;
    for (size_t j = 0; j < 4; ++j) {
        cut->pattern->jc[j] = e;
        for (int32_t k = z->pattern->jc[j]; k < z->pattern->jc[j + 1]; ++k)
            if (z->pattern->ir[k] != 1) {
                cut->pattern->ir[e] = z->pattern->ir[k];
                cut->values->data[e++] = z->values->data[k];
            }
    }
    cut->pattern->jc[4] = e;
    pm_sparse_matrix_free(map->Z, al);
    map->Z = cut;
    ArgsPtr zero(ne_system_zero_args(inner, al));
    NeFlagSet* flags = ne_system_eval_flag_set(inner, zero.get(), al);
    SystemPtr odd(ne_reduced_system_create(ne_system_add_ref(inner), map, flags, al));
    ASSERT_NE(odd, nullptr);
    ArgsPtr ra(ne_system_zero_args(odd.get(), al));
    EXPECT_EQ(msp_test::real_method(odd.get(), ra.get(), NE_M47_START_VALUES),
              (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(msp_test::real_method(odd.get(), ra.get(), NE_M91_LOWER_BOUNDS)[1], -INFINITY);
    EXPECT_EQ(msp_test::real_method(odd.get(), ra.get(), NE_M92_UPPER_BOUNDS)[1], INFINITY);
    EXPECT_STREQ(odd->w64_variables[1].name, "");
}

TEST(ReducedSystem, NoCandidatesStillGivesAReducedSystemOfTheSameSize) {
    PmAllocator* al = pm_default_allocator();
    LinearSpec spec = circuit(false);
    spec.f66 = {1, 1, 1, 1};
    NeSystem* in = msp_test::linear_system_create(spec, al);
    SystemPtr red(ne_system_eliminate_variables(in, al));
    EXPECT_NE(red.get(), in);
    EXPECT_EQ(red->w1_variables, 4u);
    const auto* d = data(red.get());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d->offset->data[i], 0.0);
}

// An eliminated block singular to working precision: the analysis declines, and the set-up
// hands back the very system it was given.
TEST(ReducedSystem, ADeclinedAnalysisKeepsTheInput) {
    PmAllocator* al = pm_default_allocator();
    LinearSpec spec = circuit(false);
    spec.Jx[3 * 4 + 2] = 0.0;     // 0 = x2 + t
    spec.Jx[3 * 4 + 3] = 1e-320;  // 0 = 1e-320 x3 - x0 + 1: x3 alone in its row
    NeSystem* in = msp_test::linear_system_create(spec, al);
    ne_system_add_ref(in);
    NeSystem* out = ne_system_eliminate_variables(in, al);
    EXPECT_EQ(out, in);
    EXPECT_EQ(in->w0_ref_count, 2);
    ne_system_release(in, al);
    ne_system_release(in, al);
}

TEST(ReducedSystem, RebuildKeepsTheInnerSystemUntilTheLastRelease) {
    PmAllocator* al = pm_default_allocator();
    for (bool first_goes_first : {true, false}) {
        NeSystem* in = msp_test::linear_system_create(circuit(true), al);
        ne_system_add_ref(in);
        NeSystem* red = ne_system_eliminate_variables(in, al);
        NeSystem* again = red->op406_rebuild(red);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(in->w0_ref_count, 3);
        ne_system_release(first_goes_first ? red : again, al);
        ArgsPtr ra(ne_system_zero_args(first_goes_first ? again : red, al));
        msp_test::real_method(first_goes_first ? again : red, ra.get(), NE_M12_RESIDUAL);
        ne_system_release(first_goes_first ? again : red, al);
        EXPECT_EQ(in->w0_ref_count, 1);
        ne_system_release(in, al);
    }
}

TEST(ReducedSystem, AllocationFailuresFailCleanly) {
    PmAllocator* al = pm_default_allocator();
    NeSystem* in = msp_test::linear_system_create(circuit(true), al);
    // Memory that runs out is a failure, not a system left unreduced: the set-up returns
    // NULL and releases the reference it was handed.
    for (long k = 0; k < 5000; ++k) {
        msp_test::CountingAllocator c(k);
        NeSystem* r = ne_system_eliminate_variables(ne_system_add_ref(in), c.get());
        EXPECT_NE(r, in) << k;
        if (r == nullptr) {
            EXPECT_GT(c.failures, 0) << k;
            EXPECT_EQ(in->w0_ref_count, 1) << k;
            EXPECT_EQ(c.live(), 0) << k;
            continue;
        }
        EXPECT_EQ(c.failures, 0) << k;
        ne_system_release(r, c.get());
        EXPECT_EQ(c.live(), 0);
        EXPECT_EQ(in->w0_ref_count, 1);
        break;
    }
    ne_system_release(in, al);
}

}  // namespace
