// Frequency-time operators against their closed forms at random times, and the three-phase
// analysis weights against the sampling they must invert.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/transforms/stages/ne_freqtime_matfun.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using Dense = std::vector<std::vector<double>>;

// Evaluates e at time t (on its own argument block) into a dense matrix.
Dense eval_at(PmMatrixExpr* e, double t) {
    // Works on a clone of the expression's own argument block, so setting the time leaves the
    // block the expression holds untouched; the clone is freed before the values are scattered.
    NeDaeArgs* args = ne_dae_args_clone(pm_expr_args(e), pm_default_allocator());
    args->time.data[0] = t;
    // One value per stored entry, in the pattern's column-compressed order, which the scatter loop
    // below depends on.
    std::vector<double> vals(pm_pattern_nnz(e->pattern));
    PmRealVector out{vals.size(), vals.data()};
    EXPECT_EQ(pm_expr_evaluate(e, args, &out), 0);
    ne_dae_args_free(args, pm_default_allocator());
    Dense d(e->pattern->m, std::vector<double>(e->pattern->n, 0.0));
    for (size_t j = 0; j < e->pattern->n; ++j)
        for (int32_t k = e->pattern->jc[j]; k < e->pattern->jc[j + 1]; ++k)
            d[static_cast<size_t>(e->pattern->ir[k])][j] = vals[static_cast<size_t>(k)];
    return d;
}

// The first a variables are time-domain and the other n - a are frequency variables; omega is 2 pi
// f. For example, sizes(5, 2, 50) gives 2, 3, 11, 5, 0, about 314.16 and 50.
NeFreqtimeSizes sizes(size_t n, size_t a, double f) {
    const double w = 6.283185307179586 * f;
    return {a, n - a, a + 3 * (n - a), n, 0, w, f};
}

// A record that only carries the sizes the operators' argument blocks are made from.
NeSystem sized_system(size_t n) {
    NeSystem s{};
    s.w1_variables = n;
    s.w2_equations = n;
    // One real discrete slot in the argument block; diag_system raises it to two.
    s.w6_discrete_states = 1;
    return s;
}

// Lets a failing ASSERT return early without leaking the expression.
struct ExprDeleter {
    void operator()(PmMatrixExpr* e) const { pm_expr_destroy(e); }
};
using ExprPtr = std::unique_ptr<PmMatrixExpr, ExprDeleter>;

// R0(t) and R1(t) built by hand.
Dense r0_expected(const NeFreqtimeSizes& z, double t) {
    // R0 is n by n + 2m: the identity on the first n columns, and for frequency variable k, row a
    // + k also holds cos(omega t) in column n + k and sin(omega t) in column n + m + k. For shape
    // (5, 2), m = 3, so row 2 gets cos in column 5 and sin in column 8.
    const size_t n = z.variable_count, m = z.freq_count, a = z.time_count;
    Dense d(n, std::vector<double>(n + 2 * m, 0.0));
    for (size_t i = 0; i < n; ++i) d[i][i] = 1.0;
    for (size_t k = 0; k < m; ++k) {
        d[a + k][n + k] = std::cos(z.omega * t);
        d[a + k][n + m + k] = std::sin(z.omega * t);
    }
    return d;
}
Dense r1_expected(const NeFreqtimeSizes& z, double t) {
    const size_t n = z.variable_count, m = z.freq_count, a = z.time_count;
    // Four stacked copies of the R0 layout: block 0 at angle omega t, and blocks 1 to 3 at the
    // fixed phases 0, 2 pi/3 and 4 pi/3, which do not depend on t.
    const double c[4] = {std::cos(z.omega * t), 1.0, -0.5, -0.5};
    const double s[4] = {std::sin(z.omega * t), 0.0, 0.8660254037844386, -0.8660254037844386};
    Dense d(4 * n, std::vector<double>(n + 2 * m, 0.0));
    for (size_t b = 0; b < 4; ++b) {
        for (size_t i = 0; i < n; ++i) d[b * n + i][i] = 1.0;
        for (size_t k = 0; k < m; ++k) {
            d[b * n + a + k][n + k] = c[b];
            d[b * n + a + k][n + m + k] = s[b];
        }
    }
    return d;
}

// Shapes must match exactly; values must agree to an absolute 1e-15.
void expect_near(const Dense& got, const Dense& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size());
        for (size_t j = 0; j < got[i].size(); ++j)
            EXPECT_NEAR(got[i][j], want[i][j], 1e-15) << i << "," << j;
    }
}

TEST(FreqtimeOperators, ModulationAndSamplingMatchTheirClosedForms) {
    std::mt19937 g(3);
    std::uniform_real_distribution<double> time(-5.0, 5.0);
    struct Shape {
        size_t n, a;
    };
    // Mixed, all periodic (a = 0) and all time-domain (m = 0).
    for (Shape sh : {Shape{5, 2}, Shape{3, 0}, Shape{2, 2}}) {
        NeSystem sys = sized_system(sh.n);
        const NeFreqtimeSizes z = sizes(sh.n, sh.a, 50.0);
        NeDaeArgs* args = ne_system_zero_args(&sys, pm_default_allocator());
        ExprPtr r0(ne_freqtime_modulation_create(&sys, &z, args, pm_default_allocator()));
        ExprPtr r0t(
            ne_freqtime_modulation_transposed_create(&sys, &z, args, pm_default_allocator()));
        ExprPtr r1(ne_freqtime_three_phase_create(&sys, &z, args, pm_default_allocator()));
        ASSERT_TRUE(r0 && r0t && r1);
        for (int trial = 0; trial < 3; ++trial) {
            const double t = time(g);
            expect_near(eval_at(r0.get(), t), r0_expected(z, t));
            expect_near(eval_at(r1.get(), t), r1_expected(z, t));
            // The transposed operator is compared with EXPECT_EQ, so each entry must equal the
            // hand-built cosine or sine bit for bit.
            const Dense tr = eval_at(r0t.get(), t), r = r0_expected(z, t);
            for (size_t i = 0; i < r.size(); ++i)
                for (size_t j = 0; j < r[i].size(); ++j) EXPECT_EQ(tr[j][i], r[i][j]);
        }
        ne_dae_args_free(args, pm_default_allocator());
    }
}

// With samples at 0, 120 and 240 degrees, the weight rows give X0 as the mean, Xc from (2/3, -1/3,
// -1/3) and Xs from (0, 1/sqrt 3, -1/sqrt 3). The 15-digit weights explain the 1e-14 tolerance.
TEST(FreqtimeOperators, AnalysisWeightsInvertTheThreePhaseSampling) {
    // Samples 1 to 3 of x(phi) = X0 + Xc cos phi + Xs sin phi, recombined with the stored
    // weights, give back X0, Xc and Xs.
    const double w[3][3] = {{0.333333333333333, 0.333333333333333, 0.333333333333333},
                            {0.666666666666667, -0.333333333333333, -0.333333333333333},
                            {0, 0.577350269189626, -0.577350269189626}};
    NeSystem sys = sized_system(3);
    const NeFreqtimeSizes z = sizes(3, 1, 1.0);
    NeDaeArgs* args = ne_system_zero_args(&sys, pm_default_allocator());
    ExprPtr r1(ne_freqtime_three_phase_create(&sys, &z, args, pm_default_allocator()));
    ASSERT_TRUE(r1);
    // The chosen time only affects block 0, which the check skips.
    const Dense R1 = eval_at(r1.get(), 0.37);
    r1.reset();
    ne_dae_args_free(args, pm_default_allocator());
    // Columns 0 to 2 are the variables, 3 and 4 the cos parts and 5 and 6 the sin parts of the two
    // frequency variables; group g, variable k therefore reads X[1 + 2g + k].
    const std::vector<double> X = {0.5, 1.0, -2.0, 0.75, 3.0, -1.25, 0.6};  // a=1, m=2
    std::vector<double> samples(12, 0.0);
    for (size_t i = 0; i < 12; ++i)
        for (size_t j = 0; j < X.size(); ++j) samples[i] += R1[i][j] * X[j];
    for (size_t k = 0; k < 2; ++k)
        for (size_t group = 0; group < 3; ++group) {
            double v = 0.0;
            // Row b n + a + k of R1 is frequency variable k in phase block b; with n = 3 and a = 1
            // this is b * 3 + 1 + k.
            for (size_t b = 1; b <= 3; ++b) v += w[group][b - 1] * samples[b * 3 + 1 + k];
            EXPECT_NEAR(v, X[1 + group * 2 + k], 1e-14);
        }
}

TEST(FreqtimeOperators, DiagonalsAtTimeZeroAndMasks) {
    NeSystem sys = sized_system(4);
    ExprPtr c(ne_freqtime_cos_diagonal_create(&sys, 314.0, 3, 1, pm_default_allocator()));
    ExprPtr s(ne_freqtime_sin_diagonal_create(&sys, 314.0, 3, 1, pm_default_allocator()));
    ASSERT_TRUE(c && s);
    EXPECT_EQ(c->pattern->m, 4u);
    // At t = 0, cos is 1 and sin is 0, so these checks fix only where the three entries sit: entry
    // k is in row 1 + k, column k, out of the system's four rows.
    const Dense dc = eval_at(c.get(), 0.0), ds = eval_at(s.get(), 0.0);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(dc[1 + k][k], 1.0);
        EXPECT_EQ(ds[1 + k][k], 0.0);
    }
    EXPECT_EQ(pm_pattern_nnz(c->pattern), 3u);

    // The expected mask is two blocks of three entries, each with its first place clear.
    PmBoolVector* tail = ne_block_tail_mask_create(1, 3, 2, pm_default_allocator());
    EXPECT_EQ(std::vector<uint8_t>(tail->data, tail->data + tail->count),
              (std::vector<uint8_t>{0, 1, 1, 0, 1, 1}));
    pm_bool_vector_free(tail, pm_default_allocator());
    PmBoolVector* all = ne_mask_all_true_create(3, pm_default_allocator());
    EXPECT_EQ(std::vector<uint8_t>(all->data, all->data + all->count),
              (std::vector<uint8_t>{1, 1, 1}));
    pm_bool_vector_free(all, pm_default_allocator());
}

// Each constructor is driven through the fixture's failing allocators and must return null with
// nothing left allocated; where is printed only if the check fails.
TEST(FreqtimeOperators, AllocationFailuresLeaveNothing) {
    NeSystem sys = sized_system(3);
    const NeFreqtimeSizes z = sizes(3, 1, 2.0);
    NeDaeArgs* args = ne_system_zero_args(&sys, pm_default_allocator());
    auto destroy = [](PmMatrixExpr* e, PmAllocator*) { pm_expr_destroy(e); };
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_freqtime_three_phase_create(&sys, &z, args, a); }, destroy,
        &where))
        << where;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_freqtime_modulation_transposed_create(&sys, &z, args, a); },
        destroy, &where))
        << where;
    ne_dae_args_free(args, pm_default_allocator());
}

}  // namespace

#include "runtime/transforms/stages/ne_freqtime_matfun.h"

namespace {

// A two-variable system whose diagonal Jacobian is (x0 s, x1 s), s its last discrete state.
int32_t diag_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    // A 2 by 2 diagonal in column-compressed form: column j holds a single entry, in row j.
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0;
    p->jc[1] = 1;
    p->jc[2] = 2;
    p->ir[0] = 0;
    p->ir[1] = 1;
    return 0;
}
int32_t diag_values(NeSystem*, const NeDaeArgs* a, void* r) {
    // s is read from the last real discrete slot, which is where each sample's value is written.
    const double s = a->real_discrete.data[a->real_discrete.count - 1];
    auto* v = static_cast<PmRealVector*>(r);
    v->data[0] = a->vars.data[0] * s;
    v->data[1] = a->vars.data[1] * s;
    // A nonzero status, so the test can see whether evaluation passes it through.
    return 3;  // a status the leaf must pass on
}

NeSystem diag_system() {
    NeSystem s = sized_system(2);
    s.w6_discrete_states = 2;
    s.w25_dfdx_nnz = 2;
    // The defaults are set first and only then are the two method slots replaced.
    ne_system_record_init_defaults(&s);
    s.method[NE_M17_DFDX_PATTERN] = diag_pattern;
    s.method[NE_M18_DFDX_VALUES] = diag_values;
    return s;
}

// The argument block holds 4 samples times 2 variables, so there are 8 vars. Sample b reads
// variables b n + i and scales them by samples[b]; for example, sample 2, variable 1 gives (10 +
// 5) * 2 = 30.
TEST(FreqtimeSamples, EachSampleSeesItsStateBlockAndSampleValue) {
    NeSystem sys = diag_system();
    const double samples[4] = {0.0, 1.0, 2.0, 3.0};
    for (bool block_diagonal : {true, false}) {
        ExprPtr e(ne_freqtime_sample_sum_create(&sys, samples, NE_M18_DFDX_VALUES,
                                                NE_M17_DFDX_PATTERN, block_diagonal,
                                                pm_default_allocator()));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->pattern->m, block_diagonal ? 8u : 8u);
        EXPECT_EQ(e->pattern->n, block_diagonal ? 8u : 2u);
        NeDaeArgs* args = ne_dae_args_clone(pm_expr_args(e.get()), pm_default_allocator());
        ASSERT_EQ(args->vars.count, 8u);
        for (size_t i = 0; i < 8; ++i) args->vars.data[i] = 10.0 + static_cast<double>(i);
        std::vector<double> vals(pm_pattern_nnz(e->pattern));
        PmRealVector out{vals.size(), vals.data()};
        pm_expr_evaluate(e.get(), args, &out);
        // Entry of sample b, variable i: x(b n + i) s_b, laid out block after block.
        std::vector<double> want;
        if (block_diagonal) {
            for (size_t b = 0; b < 4; ++b)
                for (size_t i = 0; i < 2; ++i) want.push_back((10.0 + 2 * b + i) * samples[b]);
        } else {
            // Without the block diagonal, the result is 8 by 2 and each column lists its
            // variable's samples in order.
            for (size_t i = 0; i < 2; ++i)
                for (size_t b = 0; b < 4; ++b) want.push_back((10.0 + 2 * b + i) * samples[b]);
        }
        EXPECT_EQ(vals, want) << block_diagonal;
        // Evaluation writes each sample value into the clone's discrete slot, so the value left
        // behind is that of the final sample.
        EXPECT_EQ(args->real_discrete.data[1], 3.0);  // the last sample wrote last
        ne_dae_args_free(args, pm_default_allocator());
    }
    PmMatrixExpr* leaf = ne_dae_method_matfun_create(&sys, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN,
                                                     2.0, 1, false, pm_default_allocator());
    ASSERT_TRUE(leaf);
    NeDaeArgs* args = ne_dae_args_clone(pm_expr_args(leaf), pm_default_allocator());
    double v[2];
    PmRealVector out{2, v};
    // The leaf hands back the status 3 from diag_values unchanged.
    EXPECT_EQ(pm_expr_evaluate(leaf, args, &out), 3);
    ne_dae_args_free(args, pm_default_allocator());
    pm_expr_destroy(leaf);
    EXPECT_EQ(ne_dae_method_matfun_create(&sys, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, 0.0, 4,
                                          true, pm_default_allocator()),
              nullptr);
}

TEST(FreqtimeSamples, TermSetFreeTakesPartialSets) {
    PmAllocator* a = pm_default_allocator();
    auto* m = pm_alloc<NeFreqtimeMatrices>(a, 1);
    *m = NeFreqtimeMatrices{};
    m->analysis = pm_sparse_matrix_identity(3, a);
    NeSystem sys = sized_system(2);
    m->modulation = ne_freqtime_cos_diagonal_create(&sys, 1.0, 2, 0, a);
    ne_sparse_term_set_free(m, a);  // ASan reports a leak or a bad free
    // A null set is accepted as well.
    ne_sparse_term_set_free(nullptr, a);
}

}  // namespace
