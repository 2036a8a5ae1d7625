// One-dimensional smooth lookup: modified-Akima slopes and Hermite weights of every order
// against scipy's CubicHermiteSpline, interval tie-breaks, the extrapolation modes.
#include "runtime/foundation/lookup/pm_lookup_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "lookup_oracle.inc"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Table {
    std::string name;
    std::span<const double> bp, v, slopes, x, d0, d1, d2, d3, out_x, out_cubic, out_cubic_d1;
};

std::vector<Table> oracle_tables() {
    return {
        {"Rand", kRandBp, kRandV, kRandSlopes, kRandX, kRandD0, kRandD1, kRandD2, kRandD3,
         kRandOutX, kRandOutCubic, kRandOutCubicD1},
        {"Step", kStepBp, kStepV, kStepSlopes, kStepX, kStepD0, kStepD1, kStepD2, kStepD3,
         kStepOutX, kStepOutCubic, kStepOutCubicD1},
        {"Three", kThreeBp, kThreeV, kThreeSlopes, kThreeX, kThreeD0, kThreeD1, kThreeD2, kThreeD3,
         kThreeOutX, kThreeOutCubic, kThreeOutCubicD1},
    };
}

void expect_close(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-12 * (1.0 + std::fabs(want))) << what;
}

// [v ; s] of a table.
std::vector<double> slopes_table(const Table& t) {
    const size_t n = t.bp.size();
    std::vector<double> work(2 * n + 3), out(2 * n);
    pm_lookup_smooth_slopes_1d(t.bp.data(), t.v.data(), n, work.data(), out.data());
    return out;
}

TEST(LookupSmooth1d, ModifiedAkimaSlopesMatchReference) {
    for (const auto& t : oracle_tables()) {
        const size_t n = t.bp.size();
        const auto out = slopes_table(t);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], t.v[i]) << t.name;
            expect_close(out[n + i], t.slopes[i], t.name + " slope " + std::to_string(i));
        }
    }
}

// Orders 0..3 of the Hermite weights applied to [v_k, s_k, v_k+1, s_k+1] are the spline's
// value and first three derivatives inside the range, in every mode.
TEST(LookupSmooth1d, HermiteWeightsOfEveryOrderMatchSpline) {
    for (const auto& t : oracle_tables()) {
        const size_t n = t.bp.size();
        const auto tab = slopes_table(t);
        const std::span<const double> want[] = {t.d0, t.d1, t.d2, t.d3};
        for (size_t q = 0; q < t.x.size(); ++q) {
            for (int order = 0; order < 4; ++order) {
                for (int mode = -1; mode <= 1; ++mode) {
                    double w[4];
                    const size_t k =
                        pm_lookup_hermite_weights(w, order, t.bp.data(), n, t.x[q], mode);
                    const double r = tab[k] * w[0] + tab[n + k] * w[1] + tab[k + 1] * w[2] +
                                     tab[n + k + 1] * w[3];
                    expect_close(r, want[order][q],
                                 t.name + " x " + std::to_string(t.x[q]) + " order " +
                                     std::to_string(order) + " mode " + std::to_string(mode));
                }
            }
        }
    }
}

TEST(LookupSmooth1d, EvalInsideAndCubicExtrapolation) {
    for (const auto& t : oracle_tables()) {
        const size_t n = t.bp.size();
        const auto tab = slopes_table(t);
        std::vector<double> out(t.x.size());
        pm_lookup_smooth_eval_1d(t.bp.data(), n, 2, tab.data(), 1, t.x.size(), t.x.data(), nullptr,
                                 out.data());
        for (size_t q = 0; q < t.x.size(); ++q) expect_close(out[q], t.d0[q], t.name + " value");
        pm_lookup_eval_1d(t.x.size(), t.bp.data(), n, 1, tab.data(), 0, t.x.data(), nullptr,
                          out.data());
        for (size_t q = 0; q < t.x.size(); ++q) expect_close(out[q], t.d1[q], t.name + " slope");
        // Mode -1: the end cubics go on outside.
        std::vector<double> o(t.out_x.size());
        pm_lookup_smooth_eval_1d(t.bp.data(), n, 0, tab.data(), 1, o.size(), t.out_x.data(),
                                 nullptr, o.data());
        for (size_t q = 0; q < o.size(); ++q) expect_close(o[q], t.out_cubic[q], t.name + " cubic");
        pm_lookup_smooth_eval_1d(t.bp.data(), n, 0, tab.data(), 0, o.size(), t.out_x.data(),
                                 nullptr, o.data());
        for (size_t q = 0; q < o.size(); ++q) expect_close(o[q], t.out_cubic_d1[q], t.name + " d1");
    }
}

// Mode 0 holds the end values with slope 0 (also at infinity); mode 1 continues the end
// slope. Higher orders vanish outside in both modes.
TEST(LookupSmooth1d, ClipAndLinearExtrapolation) {
    const double bp[] = {0.0, 1.0, 2.0, 4.0};
    const double v[] = {1.0, 2.0, 0.0, 3.0};
    double work[11], tab[8];
    pm_lookup_smooth_slopes_1d(bp, v, 4, work, tab);
    const double s0 = tab[4], s3 = tab[7];
    struct Case {
        double x;
        int mode;
        double value, slope;
    };
    const Case cases[] = {
        {-2.0, 0, 1.0, 0.0},           {6.0, 0, 3.0, 0.0},
        {-kInf, 0, 1.0, 0.0},          {kInf, 0, 3.0, 0.0},
        {-2.0, 1, 1.0 - 2.0 * s0, s0}, {6.0, 1, 3.0 + 2.0 * s3, s3},
    };
    for (const auto& c : cases) {
        double value, slope;
        pm_lookup_smooth_eval_1d(bp, 4, c.mode + 1, tab, 1, 1, &c.x, nullptr, &value);
        pm_lookup_smooth_eval_1d(bp, 4, c.mode + 1, tab, 0, 1, &c.x, nullptr, &slope);
        EXPECT_DOUBLE_EQ(value, c.value) << c.x << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(slope, c.slope) << c.x << " mode " << c.mode;
        for (int order = 2; order <= 3; ++order) {
            double w[4];
            pm_lookup_hermite_weights(w, order, bp, 4, c.x, c.mode);
            EXPECT_EQ(w[0], 0.0);
            EXPECT_EQ(w[1], 0.0);
            EXPECT_EQ(w[2], 0.0);
            EXPECT_EQ(w[3], 0.0);
        }
    }
    // The fixed-mode forms: extrapolating is mode 1, clipping mode 0.
    double w[4], wr[4];
    const PmLookupHermiteIn in{0, bp, 4, -2.0};
    const PmLookupHermiteOut out{wr};
    pm_lookup_hermite_weights_extrap(w, 0, bp, 4, -2.0);
    EXPECT_EQ(pm_lookup_hermite_weights_extrap_args(&out, &in), 0u);
    EXPECT_EQ(w[1], -2.0);
    EXPECT_EQ(wr[1], -2.0);
    pm_lookup_hermite_weights_clip(w, 0, bp, 4, -2.0);
    pm_lookup_hermite_weights_clip_args(&out, &in);
    EXPECT_EQ(w[0], 1.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(wr[1], 0.0);
}

TEST(LookupSmooth1d, IntervalSearchTieBreaks) {
    const double bp[] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    struct Case {
        double x;
        size_t k;
    };
    const Case cases[] = {
        {-1.0, 0}, {0.0, 0}, {1.0, 0},  // up to bp[1]: the first interval
        {2.0, 1},  {3.0, 2},            // an interior breakpoint ends its interval
        {2.5, 2},  {4.0, 4},            // from bp[n-2] on: the last interval
        {5.0, 4},  {9.0, 4}, {kNaN, 4},
    };
    std::vector<double> xs;
    for (const auto& c : cases) {
        EXPECT_EQ(pm_lookup_interval_left(bp, 6, c.x), c.k) << c.x;
        xs.push_back(c.x);
    }
    std::vector<size_t> ks(xs.size());
    pm_lookup_interval_left_batch(xs.size(), xs.data(), bp, 6, ks.data());
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(ks[i], cases[i].k);
    // Two and three points: NaN takes the last interval there too.
    for (size_t n : {2, 3}) EXPECT_EQ(pm_lookup_interval_left(bp, n, kNaN), n - 2) << n;
}

// Two points: both slopes are the secant, and with a mode other than clip the lookup is
// the straight line (its derivative the secant), orders 2 and 3 zero.
TEST(LookupSmooth1d, TwoPointTableIsLinear) {
    const double bp[] = {1.0, 3.0};
    const double v[] = {2.0, 6.0};
    double work[7], tab[4];
    pm_lookup_smooth_slopes_1d(bp, v, 2, work, tab);
    EXPECT_EQ(tab[2], 2.0);
    EXPECT_EQ(tab[3], 2.0);
    for (int mode : {-1, 1}) {
        for (double x : {0.0, 1.5, 2.0, 4.0}) {
            double value, slope, w[4];
            pm_lookup_smooth_eval_1d(bp, 2, mode + 1, tab, 1, 1, &x, nullptr, &value);
            pm_lookup_smooth_eval_1d(bp, 2, mode + 1, tab, 0, 1, &x, nullptr, &slope);
            EXPECT_DOUBLE_EQ(value, 2.0 * x);
            EXPECT_DOUBLE_EQ(slope, 2.0);
            for (int order = 2; order <= 3; ++order) {
                pm_lookup_hermite_weights(w, order, bp, 2, x, mode);
                EXPECT_TRUE(w[0] == 0.0 && w[1] == 0.0 && w[2] == 0.0 && w[3] == 0.0);
            }
        }
    }
}

TEST(LookupSmooth1d, FlatTableHasZeroSlopesAndExactValues) {
    const double bp[] = {0.0, 0.5, 2.0, 3.0, 3.5};
    const double v[] = {0.7, 0.7, 0.7, 0.7, 0.7};
    double work[13], tab[10];
    pm_lookup_smooth_slopes_1d(bp, v, 5, work, tab);
    for (size_t i = 5; i < 10; ++i) EXPECT_EQ(tab[i], 0.0);
    const double xs[] = {-1.0, 0.25, 1.9, 3.5};
    double out[4];
    pm_lookup_smooth_eval_1d(bp, 5, 2, tab, 1, 4, xs, nullptr, out);
    for (double r : out) EXPECT_DOUBLE_EQ(r, 0.7);
}

// Caller-supplied intervals replace the search.
TEST(LookupSmooth1d, CachedIntervalsAreUsed) {
    const double bp[] = {0.0, 1.0, 2.0, 3.0};
    const double v[] = {0.0, 1.0, 0.0, 2.0};
    double work[11], tab[8];
    pm_lookup_smooth_slopes_1d(bp, v, 4, work, tab);
    const double x = 2.0;  // a breakpoint: both neighbouring intervals give the same value
    const size_t k_left = 1, k_right = 2;
    double a, b, c;
    pm_lookup_smooth_eval_1d(bp, 4, 1, tab, 1, 1, &x, &k_left, &a);
    pm_lookup_smooth_eval_1d(bp, 4, 1, tab, 1, 1, &x, &k_right, &b);
    EXPECT_DOUBLE_EQ(a, 0.0);
    EXPECT_DOUBLE_EQ(b, 0.0);
    const double y = 1.5;
    pm_lookup_smooth_eval_1d(bp, 4, 0, tab, 1, 1, &y, &k_right, &c);  // cubic of [2, 3] at 1.5
    double d;
    pm_lookup_smooth_eval_1d(bp, 4, 0, tab, 1, 1, &y, &k_left, &d);
    EXPECT_NE(c, d);
}

// The slope weights grow with the secants, so their products with the secants leave the
// double range at fine or coarse spacing although every slope and value is representable.
// bp = {0, h, 2h}, v = {0, 1, 3}: slopes (3/8, 13/10, 33/14)/h worked by hand; at 1.5h the
// value is 1046/560 and the derivative (73/35)/h.
TEST(LookupSmooth1d, ExtremeSpacingKeepsSlopesAndValues) {
    for (const double h : {1.0, 1e-300, 1e300}) {
        const double bp[] = {0.0, h, 2.0 * h};
        const double v[] = {0.0, 1.0, 3.0};
        double work[9], table[6];
        pm_lookup_smooth_slopes_1d(bp, v, 3, work, table);
        const double want[] = {3.0 / 8.0, 13.0 / 10.0, 33.0 / 14.0};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(table[3 + i] * h, want[i], 1e-14) << "h " << h << " slope " << i;
        }
        const double x = 1.5 * h;
        double value, slope;
        pm_lookup_smooth_eval_1d(bp, 3, 0, table, 1, 1, &x, nullptr, &value);
        pm_lookup_smooth_eval_1d(bp, 3, 0, table, 0, 1, &x, nullptr, &slope);
        EXPECT_NEAR(value, 1046.0 / 560.0, 1e-14) << "h " << h;
        EXPECT_NEAR(slope * h, 73.0 / 35.0, 1e-14) << "h " << h;
    }
}

}  // namespace
