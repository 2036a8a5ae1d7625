#include "runtime/foundation/core/ne_nonfinite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace {

TEST(NonFinite, ConstantsAndTests) {
    ne_nonfinite_init(8);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ne_nonfinite_inf(), inf);
    EXPECT_EQ(ne_nonfinite_minus_inf(), -inf);
    EXPECT_EQ(ne_nonfinite_inf_single(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ne_nonfinite_minus_inf_single(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ne_nonfinite_nan_single()), 0xFFC00000u);

    const double qnan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000ull});
    const double snan = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001ull});
    const double max = std::numeric_limits<double>::max();
    struct Case {
        double x;
        int isnan, isinf;
    } cases[] = {{qnan, 1, 0}, {snan, 1, 0}, {-snan, 1, 0}, {inf, 0, 1},
                 {-inf, 0, 1}, {max, 0, 0},  {0.0, 0, 0},   {-0.0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ne_nonfinite_isnan(c.x), c.isnan) << c.x;
        EXPECT_EQ(ne_nonfinite_isinf(c.x), c.isinf) << c.x;
    }
    const float fsnan = std::bit_cast<float>(std::uint32_t{0x7F800001u});
    EXPECT_EQ(ne_nonfinite_isnan_single(fsnan), 1);
    EXPECT_EQ(ne_nonfinite_isnan_single(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(ne_nonfinite_isinf_single(-std::numeric_limits<float>::infinity()), 1);
    EXPECT_EQ(ne_nonfinite_isinf_single(fsnan), 0);

    // A second initialisation changes nothing.
    ne_nonfinite_init(8);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(ne_nonfinite_inf(), inf);
}

}  // namespace
