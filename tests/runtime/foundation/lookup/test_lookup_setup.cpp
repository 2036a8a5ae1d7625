// Table set-up: copying, orienting descending axes (1-D and n-D), grid checks.
#include "runtime/foundation/lookup/pm_lookup_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values move with their breakpoints: 3.0 keeps 30.0 after going to the end.
TEST(LookupSetup, DescendingTableIsCopiedAndReversedWithItsValues) {
    const double bp[] = {3.0, 2.0, 0.5, -1.0};
    const double v[] = {30.0, 20.0, 5.0, -10.0};
    double bp_out[4], v_out[4];
    const size_t n = 4;
    // The _p form takes the count through a pointer; with distinct output buffers the source
    // arrays are only read.
    pm_lookup_setup_1d_p(bp_out, v_out, bp, v, &n);
    EXPECT_EQ(std::vector<double>(bp_out, bp_out + 4), (std::vector<double>{-1.0, 0.5, 2.0, 3.0}));
    EXPECT_EQ(std::vector<double>(v_out, v_out + 4), (std::vector<double>{-10.0, 5.0, 20.0, 30.0}));
    EXPECT_EQ(bp[0], 3.0);  // the source is left alone

    // In place, and through both record forms.
    double ibp[] = {3.0, 2.0, 0.5, -1.0};
    double iv[] = {30.0, 20.0, 5.0, -10.0};
    // The record forms carry the same arguments as the flat calls: PmLookupSetupIn holds the count
    // by value, PmLookupSetupInP by pointer.
    const PmLookupSetupOut out{ibp, iv};
    const PmLookupSetupIn in{ibp, iv, 4};
    // Outputs alias the inputs here, so the reversal must also work in place.
    pm_lookup_setup_1d_args(&out, &in);
    EXPECT_EQ(std::vector<double>(iv, iv + 4), std::vector<double>(v_out, v_out + 4));
    double rbp[4], rv[4];
    const PmLookupSetupOut rout{rbp, rv};
    const PmLookupSetupInP rin{bp, v, &n};
    pm_lookup_setup_1d_p_args(&rout, &rin);
    EXPECT_EQ(std::vector<double>(rbp, rbp + 4), std::vector<double>(bp_out, bp_out + 4));
}

// Only a descending table is reversed: {1, 0, 1}, whose ends are equal, and a single point are
// copied unchanged.
TEST(LookupSetup, AscendingOrFlatEndsAreLeftInPlace) {
    const std::vector<std::vector<double>> grids = {{0.0, 1.0, 2.0}, {1.0, 0.0, 1.0}, {2.0}};
    for (const auto& g : grids) {
        std::vector<double> bp = g;
        std::vector<double> v(g.size());
        std::iota(v.begin(), v.end(), 0.0);
        std::vector<double> bp_out(g.size()), v_out(g.size());
        pm_lookup_setup_1d(bp_out.data(), v_out.data(), bp.data(), v.data(), g.size());
        EXPECT_EQ(bp_out, g);
        EXPECT_EQ(v_out, v);
    }
}

// 3 x 4 x 2 table with axes 1 and 2 descending: after orientation value(i, j, l) must be
// the old value(i, 3 - j, 1 - l).
TEST(LookupSetup, OrientNdReversesEachDescendingAxisAndItsValues) {
    // Axis 0 varies fastest: value(i, j, l) sits at i + 3 * (j + 4 * l) in v.
    const size_t sizes[] = {3, 4, 2};
    std::vector<double> b0 = {0.0, 1.0, 2.0};
    std::vector<double> b1 = {9.0, 7.0, 4.0, 1.0};
    std::vector<double> b2 = {5.0, -5.0};
    double* bp[] = {b0.data(), b1.data(), b2.data()};
    std::vector<double> v(24);
    std::iota(v.begin(), v.end(), 100.0);
    const std::vector<double> old = v;
    // Breakpoint arrays of the descending axes are reversed in place through bp, and v is permuted
    // to match.
    pm_lookup_orient_3d(bp, v.data(), sizes);
    EXPECT_EQ(b0, (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(b1, (std::vector<double>{1.0, 4.0, 7.0, 9.0}));
    EXPECT_EQ(b2, (std::vector<double>{-5.0, 5.0}));
    for (size_t l = 0; l < 2; ++l) {
        for (size_t j = 0; j < 4; ++j) {
            for (size_t i = 0; i < 3; ++i) {
                // For i = j = l = 0 the source index is 3 * (3 + 4) = 21, so v[0] must become 121.
                EXPECT_EQ(v[i + 3 * (j + 4 * l)], old[i + 3 * ((3 - j) + 4 * (1 - l))]);
            }
        }
    }
}

TEST(LookupSetup, OrientOfEveryRankTouchesOnlyDescendingAxes) {
    // 2 x 2 x 2 x 2, only axis 0 descending: pairs along axis 0 swap, nothing else moves.
    const size_t sizes[] = {2, 2, 2, 2};
    std::vector<double> desc = {1.0, 0.0};
    std::vector<double> asc0 = {0.0, 1.0}, asc1 = {0.0, 1.0}, asc2 = {0.0, 1.0};
    double* bp[] = {desc.data(), asc0.data(), asc1.data(), asc2.data()};
    std::vector<double> v(16);
    std::iota(v.begin(), v.end(), 0.0);
    pm_lookup_orient_4d(bp, v.data(), sizes);
    for (size_t e = 0; e < 16; ++e) {
        // Reversing a length-2 axis 0 swaps elements 2m and 2m + 1, which is index e ^ 1: v[5]
        // becomes 4.
        EXPECT_EQ(v[e], static_cast<double>(e ^ 1u));
    }
    std::vector<double> v2(4);
    std::iota(v2.begin(), v2.end(), 0.0);
    // The 4-D call reversed desc to {0, 1}; it is reset so axis 0 is descending again for the 2-D
    // call.
    desc = {1.0, 0.0};
    pm_lookup_orient_2d(bp, v2.data(), sizes);
    EXPECT_EQ(v2, (std::vector<double>{1.0, 0.0, 3.0, 2.0}));
}

TEST(LookupSetup, FlipAxisWithStridesOfTheOtherAxes) {
    // 2 x 3 array, flip axis 1 (length 3, stride 2); the other axis has count 2, stride 1.
    double a[] = {0, 1, 2, 3, 4, 5};
    const size_t oc[] = {2}, os[] = {1};
    // Element (i, j) lies at i + 2 * j; reversing j over three entries swaps the pairs at 0..1 and
    // 4..5 and leaves 2..3.
    pm_lookup_flip_axis(a, 3, 2, 1, oc, os);
    EXPECT_EQ(std::vector<double>(a, a + 6), (std::vector<double>{4, 5, 2, 3, 0, 1}));
    // An empty other axis, also past the first, leaves nothing to flip: no element is touched.
    double b[] = {0, 1, 2, 3};
    const size_t oc2[] = {2, 0}, os2[] = {2, 4};
    // The zero count of the second other axis leaves no positions, so the array must come back
    // unchanged.
    pm_lookup_flip_axis(b, 2, 1, 2, oc2, os2);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{0, 1, 2, 3}));
}

TEST(LookupSetup, GridValidity) {
    struct Case {
        std::vector<double> bp;
        int valid;
    };
    // Two or more finite, strictly increasing breakpoints are needed; a gap of 1e-300 already
    // suffices.
    const Case cases[] = {
        {{0.0, 1e-300}, 1},    {{-3.0, 0.0, 2.0}, 1}, {{0.0}, 0},       {{}, 0},
        {{0.0, 0.0}, 0},       {{1.0, 0.0}, 0},       {{0.0, kInf}, 0}, {{-kInf, 0.0}, 0},
        {{0.0, kNaN, 2.0}, 0}, {{kNaN, 1.0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pm_lookup_grid_valid(c.bp.data(), c.bp.size()), c.valid)
            << "first " << (c.bp.empty() ? 0.0 : c.bp[0]) << " size " << c.bp.size();
    }
}

TEST(LookupSetup, AllAxesCheckStopsAtFirstInvalidAxis) {
    const double good[] = {0.0, 1.0};
    const double bad[] = {1.0, 1.0};
    // Axis 1 repeats 1.0 and is invalid, so the result 0 must come before the null pointer for
    // axis 2 is dereferenced.
    const double* bp[] = {good, bad, nullptr};  // the third axis must not be read
    const size_t sizes[] = {2, 2, 2};
    EXPECT_EQ(pm_lookup_grid_valid_nd(bp, sizes, 3), 0);
    EXPECT_EQ(pm_lookup_grid_valid_nd(bp, sizes, 1), 1);
    EXPECT_EQ(pm_lookup_grid_valid_nd(nullptr, nullptr, 0), 1);
    EXPECT_EQ(pm_lookup_identity(-2.5), -2.5);
    EXPECT_EQ(pm_lookup_identity_table(good), good);
}

}  // namespace
