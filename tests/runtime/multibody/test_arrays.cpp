// Typed arrays, flag sets and the linear congruential generator.
#include "runtime/multibody/sm_array.h"
#include "runtime/multibody/sm_lcg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

TEST(SmArrays, CapacityRules) {
    // Push grows 1, 2, 4, 4, 8; reserve grows to exactly n; copy keeps only the size.
    SmRealArray a;
    sm_real_array_init(&a, 0, 0.0);
    const uint64_t expect[] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
        sm_real_array_push(&a, i + 0.5);
        EXPECT_EQ(sm_real_array_capacity(&a), expect[i]) << i;
    }
    EXPECT_EQ(sm_real_array_size(&a), 5u);
    EXPECT_EQ(sm_real_array_get(&a, 4), 4.5);

    SmWordArray w;
    sm_word_array_init(&w, 2, 7);
    sm_word_array_reserve(&w, 1);
    EXPECT_EQ(sm_word_array_capacity(&w), 2u);
    sm_word_array_reserve(&w, 5);
    EXPECT_EQ(sm_word_array_capacity(&w), 5u);
    EXPECT_EQ(sm_word_array_get(&w, 1), 7u);
    for (uint64_t v = 0; v < 3; ++v) sm_word_array_push(&w, v);
    EXPECT_EQ(sm_word_array_capacity(&w), 5u);
    EXPECT_EQ(sm_word_array_push(&w, 9), 6u);
    EXPECT_EQ(sm_word_array_capacity(&w), 8u);
    sm_word_array_clear(&w);
    EXPECT_TRUE(sm_word_array_is_empty(&w));
    EXPECT_EQ(sm_word_array_capacity(&w), 8u);

    // Size 3 in capacity 8: copy gives capacity 3, the pair copy keeps 8.
    SmRealIntArrays src;
    sm_real_int_arrays_init(&src, 3, 3);
    sm_real_array_reserve(&src.reals, 8);
    sm_int_array_reserve(&src.ints, 8);
    SmRealArray plain;
    sm_real_array_copy(&plain, &src.reals);
    EXPECT_EQ(plain.size, 3u);
    EXPECT_EQ(plain.capacity, 3u);
    SmRealIntArrays dup;
    sm_real_int_arrays_copy(&src, &dup);
    EXPECT_EQ(dup.reals.size, 3u);
    EXPECT_EQ(dup.reals.capacity, 8u);
    EXPECT_EQ(dup.ints.capacity, 8u);
    EXPECT_NE(dup.reals.data, src.reals.data);

    sm_real_array_pop(&a);
    EXPECT_EQ(a.size, 4u);
    sm_real_array_release(&a);
    EXPECT_EQ(a.capacity, 0u);
    sm_word_array_release(&w);
    sm_real_array_release(&plain);
    sm_real_int_arrays_release(&src);
    sm_real_int_arrays_release(&dup);
}

TEST(SmArrays, PairFindAndFill) {
    SmPairArray t;
    const SmPair z{0, 0};
    sm_pair_array_init(&t, 0, &z);
    EXPECT_EQ(sm_pair_array_find(&t, 5), 0u);
    for (uint64_t k : {2, 5, 9}) {
        const SmPair p{k, k * 10};
        sm_pair_array_push(&t, &p);
    }
    EXPECT_EQ(sm_pair_array_find(&t, 5), 1u);
    EXPECT_EQ(sm_pair_array_find(&t, 4), 3u);
    EXPECT_EQ(sm_pair_array_find(&t, 2), 0u);
    EXPECT_EQ(sm_pair_array_find(&t, 9), 2u);
    EXPECT_EQ(sm_pair_array_find(&t, 10), 3u);
    EXPECT_EQ(sm_pair_array_get(&t, 2)->second, 90u);
    // Pushing one of its own elements into a full array: the copy is taken before it grows.
    const SmPair q{11, 110};
    sm_pair_array_push(&t, &q);
    ASSERT_EQ(t.size, t.capacity);
    sm_pair_array_push(&t, sm_pair_array_get(&t, 0));
    EXPECT_EQ(t.data[4].first, 2u);
    EXPECT_EQ(t.data[4].second, 20u);
    sm_pair_array_release(&t);

    const SmPair fill{3, 4};
    sm_pair_array_init(&t, 2, &fill);
    EXPECT_EQ(t.data[1].first, 3u);
    EXPECT_EQ(t.data[1].second, 4u);
    sm_pair_array_release(&t);
}

TEST(SmArrays, FlagSets) {
    SmByteArray a, b, out;
    sm_byte_array_init(&a, 5);
    sm_byte_array_init(&b, 5);
    sm_byte_array_init(&out, 5);
    for (uint64_t i : {0, 1, 3}) sm_byte_array_set(&a, i);
    for (uint64_t i : {1, 2}) sm_byte_array_set(&b, i);
    EXPECT_EQ(sm_byte_array_count(&a), 3u);

    sm_byte_array_and(&a, &b, &out);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 5), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
    sm_byte_array_or(&a, &b, &out);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 5), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    sm_byte_array_not(&a, &out);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 5), (std::vector<uint8_t>{0, 0, 1, 0, 1}));

    SmByteArray c;
    sm_byte_array_copy(&c, &a);
    sm_byte_array_and_not(&c, &b, &c);  // out aliases the first operand
    EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + 5), (std::vector<uint8_t>{1, 0, 0, 1, 0}));
    EXPECT_TRUE(sm_byte_array_test(&a, 1));
    sm_byte_array_reset(&a, 1);
    EXPECT_FALSE(sm_byte_array_test(&a, 1));
    sm_byte_array_assign(&out, &c);
    EXPECT_EQ(sm_byte_array_count(&out), 2u);

    // Indices of the set flags; the rest of the list's capacity is zeroed.
    SmWordArray list;
    sm_word_array_init(&list, 4, 99);
    sm_word_array_from_flags(&list, &c);
    EXPECT_EQ(list.size, 2u);
    EXPECT_EQ(std::vector<uint64_t>(list.data, list.data + 4), (std::vector<uint64_t>{0, 3, 0, 0}));

    const PmBoolVector mask{5, c.data};
    EXPECT_EQ(sm_byte_array_count(&mask), 2u);
    sm_byte_array_clear_all(&c);
    EXPECT_EQ(sm_byte_array_count(&c), 0u);
    for (SmByteArray* s : {&a, &b, &out, &c}) sm_byte_array_release(s);
    sm_word_array_release(&list);
}

namespace {
// Expected draws of sm_lcg_below from tests/runtime/multibody/gen_lcg_below_table.py, which
// takes the rule's bit count (the significant bits of n) from Python's int.bit_length: eight
// draws from the seed, and the state after them (the step count shows in each comment).
struct BelowCase {
    uint32_t seed, n;
    uint32_t draws[8];
    uint32_t state;
};
// clang-format off
const BelowCase kBelowCases[] = {
    {1u, 4u, {2u, 0u, 1u, 0u, 1u, 1u, 3u, 1u}, 567430219u},  // 18 steps
    {12345u, 1u, {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}, 3684374273u},  // 8 steps
    {12345u, 2u, {0u, 0u, 0u, 0u, 0u, 1u, 0u, 1u}, 1721652588u},  // 17 steps
    {12345u, 4u, {0u, 1u, 1u, 1u, 0u, 2u, 1u, 3u}, 1721652588u},  // 17 steps
    {12345u, 6u, {0u, 1u, 4u, 1u, 4u, 1u, 5u, 0u}, 479365189u},  // 12 steps
    {12345u, 8u, {0u, 2u, 3u, 3u, 1u, 5u, 3u, 6u}, 1721652588u},  // 17 steps
    {12345u, 1000u, {11u, 188u, 635u, 235u, 825u, 532u, 198u, 878u}, 3684374273u},  // 8 steps
    {12345u, 1024u, {22u, 376u, 471u, 397u, 228u, 722u, 461u, 820u}, 1721652588u},  // 17 steps
    {12345u, 2147483648u, {46692636u, 788926771u, 989518589u, 834285826u, 479365189u, 1515150328u, 968810602u, 1721652588u}, 1721652588u},  // 17 steps
    {12345u, 4294967295u, {46692636u, 788926771u, 2663456942u, 989518589u, 3463815632u, 2233424919u, 834285826u, 3684374273u}, 3684374273u},  // 8 steps
    {77u, 7u, {3u, 6u, 4u, 6u, 2u, 3u, 6u, 3u}, 2059530133u},  // 8 steps
};
// clang-format on

uint32_t lcg_step(uint32_t s) {
    return static_cast<uint32_t>((uint64_t{s} * 1248984637u + 263941511u) & 0xffffffffu);
}
}  // namespace

TEST(SmLcg, DrawsBelowNOnTheBitsOfN) {
    // n = 4 from seed 1: the first state 1512926148 = 0x5A2D... gives 2 on its top three bits.
    for (const BelowCase& c : kBelowCases) {
        uint32_t st = c.seed;
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(sm_lcg_below(&st, c.n), c.draws[i])
                << "seed " << c.seed << ", n " << c.n << ", draw " << i;
        EXPECT_EQ(st, c.state) << "seed " << c.seed << ", n " << c.n;
    }
    uint32_t s = 77;
    EXPECT_EQ(sm_lcg_range(&s, -3, 3), -3 + 3);  // the first draw below 7 from seed 77
}

TEST(SmLcg, RealDrawsAndBitsTakeOneStep) {
    uint32_t s;
    sm_lcg_seed(&s, 0);
    EXPECT_EQ(sm_lcg_symmetric(&s, 0.5), 263941511.0 * std::ldexp(1.0, -32) - 0.5);
    EXPECT_EQ(s, 263941511u);

    sm_lcg_seed(&s, 77);
    uint32_t ref = lcg_step(77);
    EXPECT_EQ(sm_lcg_uniform(&s, 2.0), ref * std::ldexp(1.0, -32) * 2.0);
    ref = lcg_step(ref);
    EXPECT_EQ(sm_lcg_below(&s, 0), ref);
    ref = lcg_step(ref);
    EXPECT_EQ(sm_lcg_next(&s), ref >> 31);
    EXPECT_EQ(sm_lcg_exchange(&s, 5), ref);
    EXPECT_EQ(s, 5u);
}
