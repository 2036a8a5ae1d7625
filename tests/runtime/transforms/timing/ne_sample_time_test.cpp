// Sample-time table and period arithmetic, against exact fractions (sample_time_oracle.inc).
#include "runtime/transforms/timing/ne_sample_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

#include "tests/runtime/transforms/timing/sample_time_oracle.inc"

// Wraps a vector as a PmRealVector holding its size and data pointer, with a null pointer for an
// empty vector; the view points into the vector, so the vector must outlive it.
PmRealVector view(std::vector<double>& v) { return {v.size(), v.empty() ? nullptr : v.data()}; }

TEST(SampleTimeArithmetic, RationalApproximationMatchesFractions) {
    for (const auto& c : kApproxCases) {
        uint32_t P = 0, Q = 0;
        // The fraction comes back only through the two out-pointers, and each is checked on its
        // own so a wrong numerator and a wrong denominator are reported separately.
        ne_rational_approx(c.x, &P, &Q);
        EXPECT_EQ(P, c.P) << c.x;
        EXPECT_EQ(Q, c.Q) << c.x;
    }
    // Zero, negative and NaN ratios give 0/1; one past the 32-bit numerator saturates.
    const struct {
        double x;
        uint32_t P, Q;
    } edges[] = {{0.0, 0, 1},
                 {-2.0, 0, 1},
                 {std::nan(""), 0, 1},
                 {4294967296.0, UINT32_MAX, 1},
                 {INFINITY, UINT32_MAX, 1}};
    uint32_t P = 7, Q = 7;
    for (const auto& e : edges) {
        // Both outputs are reset to 7 before each edge case, so a call that leaves them unwritten
        // shows up as a failure instead of passing with the previous case's values.
        P = Q = 7;
        ne_rational_approx(e.x, &P, &Q);
        EXPECT_EQ(P, e.P) << e.x;
        EXPECT_EQ(Q, e.Q) << e.x;
    }
    // An irrational ratio stops at the last convergent that is still improving and fits.
    ne_rational_approx(std::sqrt(2.0), &P, &Q);
    EXPECT_NEAR(static_cast<double>(P) / Q, std::sqrt(2.0), 1e-15);
}

TEST(SampleTimeArithmetic, PeriodGcdMatchesFractions) {
    for (const auto& c : kGcdCases) {
        // The tolerance is relative to the expected step, about two units in the last place, and
        // the swapped call checks that argument order does not matter.
        EXPECT_NEAR(ne_period_gcd(c.a, c.b), c.step, 4e-16 * c.step) << c.a << " " << c.b;
        EXPECT_NEAR(ne_period_gcd(c.b, c.a), c.step, 4e-16 * c.step) << "swapped";
    }
    // A zero period gives a step of 0, and two equal periods give that period itself.
    EXPECT_EQ(ne_period_gcd(0.0, 0.5), 0.0);
    EXPECT_EQ(ne_period_gcd(0.3, 0.3), 0.3);
}

TEST(SampleTimeArithmetic, Commensurability) {
    EXPECT_TRUE(ne_periods_commensurate_one(0.1, 0.1));
    EXPECT_TRUE(ne_periods_commensurate_one(0.0, 0.0));
    // Equal but for rounding: taken as one.
    EXPECT_TRUE(ne_periods_commensurate_one(0.1 + 0.2, 0.3));
    EXPECT_FALSE(ne_periods_commensurate_one(0.2, 0.3));
    EXPECT_FALSE(ne_periods_commensurate_one(-0.1, 0.1));
    EXPECT_FALSE(ne_periods_commensurate_one(0.0, 0.1));
}

TEST(SampleTimeArithmetic, FundamentalStepMatchesFractions) {
    for (const auto& c : kFundamentalCases) {
        std::vector<double> p(c.periods, c.periods + c.n), o(c.offsets, c.offsets + c.n);
        PmRealVector pv = view(p), ov = view(o);
        // Both outputs start at -1 so that unwritten values fail; every oracle case expects the
        // second output to be 0.
        double step = -1.0, m = -1.0;
        ne_fundamental_sample_step(&pv, &ov, &step, &m);
        EXPECT_NEAR(step, c.step, 4e-16 * c.step) << c.periods[0];
        EXPECT_EQ(m, 0.0);
    }
    // A zero period among several makes the step 0.
    std::vector<double> p{0.2, 0.0}, o{0.0, 0.0};
    PmRealVector pv = view(p), ov = view(o);
    double step = -1.0, m = -1.0;
    ne_fundamental_sample_step(&pv, &ov, &step, &m);
    EXPECT_EQ(step, 0.0);
}

TEST(SampleTimeArithmetic, RoundHalfDown) {
    struct Case {
        double x;
        int32_t r;
    };
    // Exact halves go toward negative infinity (2.5 gives 2, -2.5 gives -3) and other values go to
    // the nearest integer; values beyond the int32 range saturate, and NaN gives 0.
    const Case cases[] = {{2.5, 2},          {-2.5, -3},         {2.4999, 2}, {2.5001, 3},
                          {-0.5, -1},        {0.5, 0},           {3.0, 3},    {-3.0, -3},
                          {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(ne_round_half_down(c.x), c.r) << c.x;
}

TEST(SampleTimeArithmetic, SortOrdersDoublesAndStructs) {
    std::vector<double> v{3.0, -1.0, 2.0, 2.0, 0.0, -5.5, 10.0, 1.0};
    // The sort takes an element size and a comparator, like qsort, and the comparator here orders
    // elements by a leading double.
    ne_sort_doubles(v.data(), v.size(), sizeof(double), ne_compare_doubles);
    EXPECT_EQ(v, (std::vector<double>{-5.5, -1.0, 0.0, 1.0, 2.0, 2.0, 3.0, 10.0}));
    std::vector<double> one{4.0};
    ne_sort_doubles(one.data(), 1, sizeof(double), ne_compare_doubles);
    EXPECT_EQ(one[0], 4.0);
    // Wider elements move whole.
    struct Pair {
        double key;
        int tag;
    };
    std::vector<Pair> pairs{{2.0, 0}, {1.0, 1}, {3.0, 2}};
    // The keys are distinct, so the tags show that each record moved with its key; stability is
    // not exercised.
    ne_sort_doubles(pairs.data(), pairs.size(), sizeof(Pair), ne_compare_doubles);
    EXPECT_EQ(pairs[0].tag, 1);
    EXPECT_EQ(pairs[1].tag, 0);
    EXPECT_EQ(pairs[2].tag, 2);
    // Already sorted and reversed inputs of some length.
    std::vector<double> up(200), down(200);
    for (int i = 0; i < 200; ++i) up[i] = i, down[i] = 200 - i;
    ne_sort_doubles(up.data(), up.size(), sizeof(double), ne_compare_doubles);
    ne_sort_doubles(down.data(), down.size(), sizeof(double), ne_compare_doubles);
    for (int i = 1; i < 200; ++i) {
        EXPECT_LE(up[i - 1], up[i]);
        EXPECT_LE(down[i - 1], down[i]);
    }
}

TEST(SampleTimeTable, ReducesOffsetsAndListsDistinctRates) {
    // Offsets reduced into [0, period), negative ones too; (0, 0) is no rate; repeats merge.
    std::vector<double> o{0.25, -0.05, 0.0, 0.05, 1.3}, p{0.1, 0.1, 0.0, 0.1, 0.0};
    PmRealVector ov = view(o), pv = view(p);
    NeSampleTimeTable* t = ne_sample_time_table_create(&ov, &pv, pm_default_allocator());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->offsets->count, 3u);
    EXPECT_NEAR(t->offsets->data[0], 0.05, 1e-16);
    EXPECT_NEAR(t->offsets->data[1], 0.05, 1e-16);
    EXPECT_EQ(t->periods->data[0], 0.1);
    EXPECT_EQ(t->offsets->data[2], 1.3);  // period 0 keeps its offset
    EXPECT_EQ(t->periods->data[2], 0.0);
    // The last row is skipped because it is the period-0 row, whose offset 1.3 is not below its
    // period.
    for (size_t i = 0; i + 1 < t->offsets->count; ++i) {
        EXPECT_GE(t->offsets->data[i], 0.0);
        EXPECT_LT(t->offsets->data[i], t->periods->data[i]);
    }
    // The hits array has one entry per input rate, not per table row, and all entries start at 0.
    ASSERT_EQ(t->hits->count, 5u);
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(t->hits->data[j], 0);
    t->destroy(t);
}

TEST(SampleTimeTable, UpdateMapsDistinctFlagsAndHoldsBackEarlyRates) {
    std::vector<double> o{0.0, 0.2, 1.0}, p{0.2, 0.2, 0.4};
    PmRealVector ov = view(o), pv = view(p);
    NeSampleTimeTable* t = ne_sample_time_table_create(&ov, &pv, pm_default_allocator());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->offsets->count, 2u);     // 0.2 reduces to 0 and joins the first rate
    EXPECT_EQ(t->offsets->data[0], 0.0);  // a whole number of periods reduces to 0, not p
    // There is one flag per table row; update copies each row's flag to every input rate that maps
    // to that row.
    std::vector<int32_t> f{1, 1};
    PmIntVector fv{f.size(), f.data()};
    // The third rate starts at 1.0: not due before 1.0 - 0.5 * 0.4 = 0.8.
    t->update(t, &fv, 0.79);
    EXPECT_EQ(t->hits->data[0], 1);
    EXPECT_EQ(t->hits->data[1], 1);
    EXPECT_EQ(t->hits->data[2], 0);
    t->update(t, &fv, 0.8);
    EXPECT_EQ(t->hits->data[2], 1);
    // The second rate (unreduced offset 0.2) is held back before 0.1.
    t->update(t, &fv, 0.05);
    EXPECT_EQ(t->hits->data[0], 1);
    EXPECT_EQ(t->hits->data[1], 0);
    f[0] = 0;
    // With row 0's flag cleared, both inputs mapped to it read 0, while the third input follows
    // row 1's flag and reads 1.
    t->update(t, &fv, 2.0);
    EXPECT_EQ(t->hits->data[0], 0);
    EXPECT_EQ(t->hits->data[1], 0);
    EXPECT_EQ(t->hits->data[2], 1);
    t->destroy(t);
}

TEST(SampleTimeTable, FailsCleanly) {
    std::vector<double> o{0.0, 0.1}, p{0.2, 0.3};
    PmRealVector ov = view(o), pv = view(p);
    // The create lambda builds a table from each allocator the helper passes in, and the destroy
    // lambda frees any table it gets back.
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_sample_time_table_create(&ov, &pv, a); },
        [](NeSampleTimeTable* t, PmAllocator*) { t->destroy(t); }));
    std::vector<double> short_o{0.0};
    PmRealVector sv = view(short_o);
    // One offset against two periods is a length mismatch, so create returns null instead of a
    // table.
    EXPECT_EQ(ne_sample_time_table_create(&sv, &pv, pm_default_allocator()), nullptr);
}

}  // namespace
