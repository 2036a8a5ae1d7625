/*
 * Checks, with no call to ne_nonfinite_init anywhere in this file, that the infinity tests reject
 * zero and that each double and single getter already returns the bit pattern of its constant.
 */
#include "runtime/foundation/core/ne_nonfinite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

// Before any initialisation the tests and getters already answer with the right constants.
TEST(NonfiniteBeforeInit, ZeroIsNotInfiniteAndGettersHoldTheirBits) {
    EXPECT_EQ(ne_nonfinite_isinf(0.0), 0);
    EXPECT_EQ(ne_nonfinite_isinf_single(0.0f), 0);
    // Both NaN getters carry the sign bit, so the expected patterns are negative quiet NaNs.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_inf()), 0x7FF0000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_minus_inf()), 0xFFF0000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ne_nonfinite_nan_single()), 0xFFC00000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ne_nonfinite_inf_single()), 0x7F800000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ne_nonfinite_minus_inf_single()), 0xFF800000u);
}
