// One-dimensional linear lookup: search tie-breaks, weights, ends, degenerate tables,
// and values and slopes against numpy.interp.
#include "runtime/foundation/lookup/pm_lookup.h"
#include "runtime/foundation/lookup/pm_lookup_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lookup_oracle.inc"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The value and slope at x through the extrapolating or clipping prelookup.
void lookup_at(const double* bp, const double* v, size_t n, double x, int clip, double* value,
               double* slope) {
    double w[2], dw[2];
    size_t k;
    if (clip) {
        pm_lookup_prelookup_clip(w, dw, &k, bp, &x, &n);
    } else {
        pm_lookup_prelookup(w, dw, &k, bp, &x, &n);
    }
    pm_lookup_interp_1d(value, w, dw, &k, v);
    pm_lookup_interp_1d_derivative(slope, w, dw, &k, v);
}

struct WeightCase {
    const char* what;
    double x;
    int extrapolate;
    size_t k;
    double w0, w1, dw0, dw1;
};

// bp = {0, 1, 3}: interval widths 1 and 2.
TEST(LookupLinear, IntervalAndWeightsHandWorked) {
    const double bp[] = {0.0, 1.0, 3.0};
    const WeightCase cases[] = {
        {"first breakpoint", 0.0, 1, 0, 1.0, 0.0, -1.0, 1.0},
        {"last breakpoint", 3.0, 1, 1, 0.0, 1.0, -0.5, 0.5},
        // The range is closed: clipping starts only past the end breakpoints.
        {"first breakpoint, clipped", 0.0, 0, 0, 1.0, 0.0, -1.0, 1.0},
        {"last breakpoint, clipped", 3.0, 0, 1, 0.0, 1.0, -0.5, 0.5},
        {"interior breakpoint starts its interval", 1.0, 1, 1, 1.0, 0.0, -0.5, 0.5},
        {"inside", 2.5, 0, 1, 0.25, 0.75, -0.5, 0.5},
        {"below, extrapolating", -1.0, 1, 0, 2.0, -1.0, -1.0, 1.0},
        {"below, clipped", -1.0, 0, 0, 1.0, 0.0, 0.0, 0.0},
        {"above, extrapolating", 4.0, 1, 1, -0.5, 1.5, -0.5, 0.5},
        {"above, clipped", 4.0, 0, 1, 0.0, 1.0, 0.0, 0.0},
        {"-inf, clipped", -kInf, 0, 0, 1.0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double w[2], dw[2];
        size_t k = 99;
        EXPECT_EQ(pm_lookup_interval_weights(w, dw, &k, bp, c.x, 3, c.extrapolate), c.k);
        EXPECT_EQ(k, c.k);
        EXPECT_EQ(w[0], c.w0);
        EXPECT_EQ(w[1], c.w1);
        EXPECT_EQ(dw[0], c.dw0);
        EXPECT_EQ(dw[1], c.dw1);
    }
}

TEST(LookupLinear, NaNQueryTakesLastIntervalAndPropagates) {
    const double bp[] = {0.0, 1.0, 3.0, 4.0};
    double w[2], dw[2];
    size_t k = 0;
    EXPECT_EQ(pm_lookup_first_above(bp, 4, kNaN), 4u);
    EXPECT_EQ(pm_lookup_interval_weights(w, dw, &k, bp, kNaN, 4, 1), 2u);
    EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]));
    EXPECT_EQ(dw[1], 1.0);
}

// The search against std::upper_bound on grids an even-spacing guess hits, nearly hits and
// misses: every breakpoint, the points just either side of it, and points inside each
// interval, with repeated breakpoints among them.
TEST(LookupLinear, FirstAboveMatchesUpperBoundOnAnySpacing) {
    std::vector<double> obrelle(2001);  // the Obrelle table's grid, built from both ends
    for (size_t k = 0; k <= 1000; ++k) {
        obrelle[k] = -1.0 + static_cast<double>(k) * 0.001;
        obrelle[2000 - k] = 1.0 - static_cast<double>(k) * 0.001;
    }
    std::vector<double> geometric(40);
    for (size_t k = 0; k < geometric.size(); ++k) geometric[k] = std::pow(1.5, double(k)) - 7.0;
    const std::vector<std::vector<double>> grids = {
        obrelle,
        geometric,
        {0.0, 1.0},
        {0.0, 1.0, 3.0, 4.0},
        {-2.0, -2.0, 0.0, 0.0, 0.0, 5.0, 5.0},
        {1e-300, 2e-300, 3e-300},
        {0.0, 0.0, 0.0, 1.0},
    };
    for (const auto& bp : grids) {
        std::vector<double> xs = {-kInf, kInf};
        for (size_t k = 0; k < bp.size(); ++k) {
            xs.push_back(bp[k]);
            xs.push_back(std::nextafter(bp[k], -kInf));
            xs.push_back(std::nextafter(bp[k], kInf));
            if (k + 1 < bp.size()) xs.push_back(bp[k] + (bp[k + 1] - bp[k]) * 0.37);
        }
        for (double x : xs) {
            const size_t expected =
                static_cast<size_t>(std::upper_bound(bp.begin(), bp.end(), x) - bp.begin());
            ASSERT_EQ(pm_lookup_first_above(bp.data(), bp.size(), x), expected)
                << "x = " << x << " on a grid of " << bp.size();
        }
    }
}

TEST(LookupLinear, ZeroWidthIntervalGivesHalfWeightsInEveryMode) {
    struct Case {
        std::vector<double> bp;
        double x;
        size_t k;
    };
    const Case cases[] = {
        {{1.0, 1.0}, 1.0, 0},        // the only interval is empty
        {{1.0, 1.0}, 5.0, 0},        // above it
        {{0.0, 0.0, 1.0}, -2.0, 0},  // below, onto a leading empty interval
        {{0.0, 1.0, 1.0}, 7.0, 1},   // above, onto a trailing empty interval
    };
    for (const auto& c : cases) {
        for (int extrapolate = 0; extrapolate <= 1; ++extrapolate) {
            double w[2], dw[2];
            size_t k = 99;
            pm_lookup_interval_weights(w, dw, &k, c.bp.data(), c.x, c.bp.size(), extrapolate);
            EXPECT_EQ(k, c.k);
            EXPECT_EQ(w[0], 0.5);
            EXPECT_EQ(w[1], 0.5);
            EXPECT_EQ(dw[0], 0.0);
            EXPECT_EQ(dw[1], 0.0);
        }
    }
}

TEST(LookupLinear, EqualNeighboursReturnValueExactlyWhateverTheWeights) {
    const double v[] = {7.0, 0.1, 0.1, 2.0};
    const double w[] = {kNaN, kInf};
    EXPECT_EQ(pm_lookup_interp_core(w, 1, v), 0.1);
    EXPECT_EQ(pm_lookup_slope_core(w, 1, v), 0.0);
    // -0.0 and +0.0 compare equal: the left value comes back with its sign.
    const double z[] = {-0.0, 0.0};
    const double half[] = {0.5, 0.5};
    EXPECT_TRUE(std::signbit(pm_lookup_interp_core(half, 0, z)));
}

TEST(LookupLinear, TableWithoutIntervalReadsNoBreakpoint) {
    for (size_t n : {size_t{0}, size_t{1}}) {
        double w[2], dw[2];
        size_t k = 42;
        const double x = 0.5;
        EXPECT_EQ(pm_lookup_prelookup(w, dw, &k, nullptr, &x, &n), 0u);
        EXPECT_EQ(k, 0u);
        EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]) && std::isnan(dw[0]) && std::isnan(dw[1]));
    }
}

// Value and slope through the generated-code path, against numpy.interp inside the range.
TEST(LookupLinear, MatchesNumpyInsideRange) {
    const size_t n = std::size(kLinBp);
    for (size_t i = 0; i < std::size(kLinX); ++i) {
        double w[2], dw[2], value, slope;
        size_t k;
        pm_lookup_prelookup(w, dw, &k, kLinBp, &kLinX[i], &n);
        pm_lookup_interp_1d(&value, w, dw, &k, kLinV);
        pm_lookup_interp_1d_derivative(&slope, w, dw, &k, kLinV);
        EXPECT_NEAR(value, kLinValue[i], 1e-14) << "x = " << kLinX[i];
        EXPECT_NEAR(slope, kLinSlope[i], 1e-13 * std::fabs(kLinSlope[i])) << "x = " << kLinX[i];
    }
}

// Extrapolation continues the end segments; clipping holds the end values, slope 0.
TEST(LookupLinear, EndsExtrapolateOrClip) {
    const double bp[] = {0.0, 1.0, 3.0};
    const double v[] = {1.0, 3.0, 2.0};
    const size_t n = 3;
    struct Case {
        double x;
        int clip;
        double value, slope;
    };
    const Case cases[] = {
        {-1.0, 0, -1.0, 2.0}, {5.0, 0, 1.0, -0.5}, {-1.0, 1, 1.0, 0.0}, {5.0, 1, 2.0, 0.0}};
    for (const auto& c : cases) {
        double value, slope;
        lookup_at(bp, v, n, c.x, c.clip, &value, &slope);
        EXPECT_EQ(value, c.value) << c.x << " clip " << c.clip;
        EXPECT_EQ(slope, c.slope) << c.x << " clip " << c.clip;
    }
}

// The record forms and the twins must route each argument to its place.
TEST(LookupLinear, RecordFormsAndTwinsAgreeWithPointerForms) {
    const size_t n = std::size(kLinBp);
    for (double x : {kLinBp[0] - 1.0, 0.3, kLinBp[n - 1] + 2.0}) {
        for (int clip = 0; clip <= 1; ++clip) {
            double w[2], dw[2], rw[2], rdw[2];
            size_t k, rk;
            if (clip) {
                pm_lookup_prelookup_clip(w, dw, &k, kLinBp, &x, &n);
            } else {
                pm_lookup_prelookup(w, dw, &k, kLinBp, &x, &n);
            }
            const PmLookupPrelookupOut po{rw, rdw, &rk};
            const PmLookupPrelookupIn pi{kLinBp, &x, &n};
            EXPECT_EQ(
                clip ? pm_lookup_prelookup_clip_args(&po, &pi) : pm_lookup_prelookup_args(&po, &pi),
                k);
            EXPECT_EQ(rk, k);
            EXPECT_EQ(rw[0], w[0]);
            EXPECT_EQ(rw[1], w[1]);
            EXPECT_EQ(rdw[0], dw[0]);
            EXPECT_EQ(rdw[1], dw[1]);

            double value, slope, r[6];
            pm_lookup_interp_1d(&value, w, dw, &k, kLinV);
            pm_lookup_interp_1d_derivative(&slope, w, dw, &k, kLinV);
            pm_lookup_interp_1d_value(&r[0], w, dw, &k, kLinV);
            pm_lookup_interp_1d_slope(&r[1], w, dw, &k, kLinV);
            const PmLookupInterpIn ii{w, dw, &k, kLinV};
            PmLookupInterpOut io{&r[2]};
            pm_lookup_interp_1d_args(&io, &ii);
            io.out = &r[3];
            pm_lookup_interp_1d_value_args(&io, &ii);
            io.out = &r[4];
            pm_lookup_interp_1d_derivative_args(&io, &ii);
            io.out = &r[5];
            pm_lookup_interp_1d_slope_args(&io, &ii);
            EXPECT_EQ(r[0], value);
            EXPECT_EQ(r[2], value);
            EXPECT_EQ(r[3], value);
            EXPECT_EQ(r[1], slope);
            EXPECT_EQ(r[4], slope);
            EXPECT_EQ(r[5], slope);
        }
    }
}

// Finite breakpoints more than DBL_MAX apart are a valid grid, but their width overflows: weights
// taken over it would be NaN at the ends and 0 inside. bp = {-1e308, 1e308}, v = {0, 1}: the
// line v = (x + 1e308) / 2e308, slope 5e-309.
TEST(LookupLinear, IntervalWiderThanTheDoubleRange) {
    const double bp[] = {-1e308, 1e308};
    const double v[] = {0.0, 1.0};
    const size_t n = 2;
    ASSERT_EQ(pm_lookup_grid_valid(bp, n), 1);
    struct Case {
        double x;
        int clip;
        double value, slope;
    };
    const Case cases[] = {
        {-1e308, 0, 0.0, 5e-309},    {0.0, 0, 0.5, 5e-309},      {1e308, 0, 1.0, 5e-309},
        {-1.2e308, 0, -0.1, 5e-309}, {1.5e308, 0, 1.25, 5e-309}, {-1.2e308, 1, 0.0, 0.0},
        {1.5e308, 1, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        double value, slope;
        lookup_at(bp, v, n, c.x, c.clip, &value, &slope);
        EXPECT_NEAR(value, c.value, 1e-15) << c.x << " clip " << c.clip;
        EXPECT_NEAR(slope, c.slope, 1e-322) << c.x << " clip " << c.clip;
    }
    // A finite width, but a query beyond the end further from the other end than DBL_MAX:
    // bp = {-1e308, 7e307}, v = {0, 1.7}, so v = (x + 1e308) / 1e308 along the line.
    const double bp2[] = {-1e308, 7e307};
    const double v2[] = {0.0, 1.7};
    for (const double x : {-1.3e308, 1.5e308}) {
        double w[2], dw[2], value;
        size_t k;
        pm_lookup_prelookup(w, dw, &k, bp2, &x, &n);
        pm_lookup_interp_1d(&value, w, dw, &k, v2);
        EXPECT_NEAR(value, x / 1e308 + 1.0, 1e-15) << x;
    }
}

// Large values over a fine interval: each term of the slope overflows, the slope does not.
// bp = {0, 1e-300}, v = {1e10, 1e10 + 2^-19}: slope 2^-19 / 1e-300.
TEST(LookupLinear, SlopeOfLargeValuesOverAFineInterval) {
    const double bp[] = {0.0, 1e-300};
    const double v[] = {1e10, 1e10 + 0x1p-19};
    const size_t n = 2;
    for (const double x : {0.0, 5e-301, 1e-300, 2e-300}) {
        double w[2], dw[2], slope;
        size_t k;
        pm_lookup_prelookup(w, dw, &k, bp, &x, &n);
        pm_lookup_interp_1d_derivative(&slope, w, dw, &k, v);
        EXPECT_NEAR(slope / (0x1p-19 / 1e-300), 1.0, 1e-15) << x;
    }
}

}  // namespace
