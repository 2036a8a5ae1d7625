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
// Independent generator: the step and rejection on the top b bits, with a step count.
struct RefLcg {
    uint32_t s;
    int steps = 0;
    uint32_t step() {
        ++steps;
        s = static_cast<uint32_t>((uint64_t{s} * 1248984637u + 263941511u) & 0xffffffffu);
        return s;
    }
    uint32_t below(uint32_t n) {
        if (n == 0) return step();
        if (n == 1) return step() * 0;
        int b = 0;
        while (b < 32 && (uint64_t{1} << b) < n) ++b;  // 2^b >= n
        for (;;) {
            const uint64_t c = step() >> (32 - b);
            if (c < n) return static_cast<uint32_t>(c);
        }
    }
};
}  // namespace

TEST(SmLcg, MatchesReferenceAndCountsSteps) {
    uint32_t s;
    sm_lcg_seed(&s, 0);
    EXPECT_EQ(sm_lcg_symmetric(&s, 0.5), 263941511.0 * std::ldexp(1.0, -32) - 0.5);
    EXPECT_EQ(s, 263941511u);

    // below(1) takes exactly one step; below(6) redraws on 6 and 7.
    for (uint32_t n : {1u, 6u, 7u, 1000u, 0x80000000u, 0xffffffffu}) {
        uint32_t st = 12345;
        RefLcg ref{12345};
        for (int i = 0; i < 200; ++i) {
            const uint32_t v = sm_lcg_below(&st, n);
            ASSERT_EQ(v, ref.below(n)) << n << " draw " << i;
            ASSERT_LT(v, n);
        }
        EXPECT_EQ(st, ref.s);
        if (n == 1) {
            EXPECT_EQ(ref.steps, 200);
        }
        if (n == 6) {
            EXPECT_GT(ref.steps, 200);  // some top-3-bit candidates were 6 or 7
        }
    }

    sm_lcg_seed(&s, 77);
    RefLcg ref{77};
    EXPECT_EQ(sm_lcg_range(&s, -3, 3), -3 + static_cast<int32_t>(ref.below(7)));
    EXPECT_EQ(sm_lcg_uniform(&s, 2.0), ref.below(0) * std::ldexp(1.0, -32) * 2.0);
    EXPECT_EQ(sm_lcg_next(&s), ref.step() >> 31);
    EXPECT_EQ(sm_lcg_exchange(&s, 5), ref.s);
    EXPECT_EQ(s, 5u);
}
