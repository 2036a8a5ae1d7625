/*
 * Checks the Norvanth noise generator on its own: how a double parameter becomes a 32-bit
 * generator state, one uniform step, a run of Gaussian draws against stored values, and whether
 * the state stays inside its valid range. Each draw function advances the state it is handed by
 * pointer, so the tests check both the returned value and the state after each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "plants/Norvanth/norvanth_noise.h"

namespace {

// Zero and every non-finite parameter give one shared default state. The other rows show that the
// fraction is dropped (1.9 maps like 1.0) and that -1 lands where 4294967295 does, as wrapping
// modulo 2^32 would give.
TEST(NorvanthNoise, SeedFromParameter) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double p;
        std::uint32_t state;
    } cases[] = {
        {0.0, 1144108930u},
        {std::nan(""), 1144108930u},
        {inf, 1144108930u},
        {-inf, 1144108930u},
        {1.0, 65536u},
        {2.0, 131072u},
        {12345.0, 809041920u},
        {65535.0, 2147450880u},
        {65536.0, 1u},
        {4294967295.0, 2147483646u},
        {-1.0, 2147483646u},
        {1.9, 65536u},
        {4294967296.0 + 1.0, 65536u},  // reduced modulo 2^32 first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Norvanth_seed_from_parameter(c.p), c.state) << "seed " << c.p;
    }
}

TEST(NorvanthNoise, FirstUniformStep) {
    std::uint32_t s = 1144108930u;
    EXPECT_EQ(Norvanth_uniform_draw(&s), 0.21895918632809036);
    EXPECT_EQ(s, 470211272u);
}

// Reference values from gen_noise_table.py (an independent Python re-derivation).
TEST(NorvanthNoise, GaussianSequenceMatchesReference) {
    const struct {
        double value;
        std::uint32_t state;
    } expected[] = {
        {0x1.2a3a64acf5f15p+0, 1458777923u}, {0x1.40f10d5f85993p-1, 823564440u},
        {0x1.33873f8eb553ep-4, 1784484492u}, {0x1.680ba3d1c12f0p-2, 1441282327u},
        {-0x1.649d4a7f906a9p-1, 896544303u}, {0x1.b23664c42a3ddp+0, 1264817709u},
        {0x1.e3d154de0ba6bp-5, 197493099u},  {0x1.cc0ce57b889c0p+0, 893351816u},
    };
    // The hex literals fix each expected value to the bit, so EXPECT_EQ can compare exactly. A
    // second generator from the same seed then checks the first two draws against decimal values
    // within a tolerance.
    std::uint32_t s = Norvanth_seed_from_parameter(0.0);
    for (const auto& e : expected) {
        EXPECT_EQ(Norvanth_gaussian_draw(&s), e.value);
        EXPECT_EQ(s, e.state);
    }
    std::uint32_t t = Norvanth_seed_from_parameter(0.0);
    EXPECT_NEAR(Norvanth_gaussian_draw(&t), 1.16495351050, 5e-12);
    EXPECT_NEAR(Norvanth_gaussian_draw(&t), 0.626839082632, 5e-13);
}

// The generator must never reach the fixed points 0 or 2^31 - 1, whose next value would be
// stuck or outside (0, 1). Check the extremes of the seeded range.
TEST(NorvanthNoise, StateStaysInRange) {
    // Starts at both ends of the allowed range and next to them. Each start gets 1000 steps, and
    // every uniform must stay strictly inside (0, 1).
    for (std::uint32_t start : {1u, 2u, 127773u, 2147483646u, 2147483645u}) {
        std::uint32_t s = start;
        for (int i = 0; i < 1000; ++i) {
            const double u = Norvanth_uniform_draw(&s);
            ASSERT_GT(u, 0.0);
            ASSERT_LT(u, 1.0);
            ASSERT_NE(s, 0u);
            ASSERT_LT(s, 2147483647u);
        }
    }
}

}  // namespace
