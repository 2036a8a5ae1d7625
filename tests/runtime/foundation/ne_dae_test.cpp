/*
 * Tests for the NeDae argument blocks: creating a block from a table of vector counts, reading the
 * counts back, cloning, comparing, copying values between blocks, and the extended twenty-vector
 * form. Each test builds a size table with ne_dae_sizes_init (or the _ext form), sets a few
 * counts, creates blocks from it and frees them again. A CountingAllocator records allocations, so
 * live() of zero after the frees shows every buffer was returned. fails_cleanly runs a create
 * under a test allocator and hands any result to the matching free function.
 */
#include "runtime/foundation/core/ne_dae.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/runtime/foundation/alloc_fixture.h"

using msp_test::CountingAllocator;
using msp_test::fails_cleanly;

TEST(NeDaeArgs, TimeOnlyBlock) {
    CountingAllocator c;
    NeDaeSizes s;
    ne_dae_sizes_init(&s);
    // Only the time vector (count index 2) gets an entry; the checks below show that the vectors
    // whose counts are left as initialised get no storage.
    s.count[2] = 1;
    NeDaeArgs* a = ne_dae_args_create(&s, c.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->time.count, 1u);
    // A new block's storage reads as zero.
    EXPECT_EQ(a->time.data[0], 0.0);
    EXPECT_EQ(a->modes.data, nullptr);
    EXPECT_EQ(a->vars.data, nullptr);
    EXPECT_EQ(a->ints.data, nullptr);
    NeDaeSizes back;
    // ne_dae_sizes_of_args fills back and returns it, so the call nests directly inside the
    // comparison.
    EXPECT_EQ(ne_dae_sizes_equal(ne_dae_sizes_of_args(&back, a), &s), 1);
    ne_dae_args_free(a, c.get());
    EXPECT_EQ(c.live(), 0);
}

TEST(NeDaeArgs, CloneEqualityAndLastVector) {
    CountingAllocator c;
    NeDaeSizes s;
    ne_dae_sizes_init(&s);
    // Counts cycle 1, 2, 3, 1, ... so all ten vectors have storage; for example vars (index 5)
    // gets 3 entries and ints (index 9) gets 1.
    for (int k = 0; k < 10; ++k) s.count[k] = size_t(k % 3 + 1);
    NeDaeArgs* a = ne_dae_args_create(&s, c.get());
    ASSERT_NE(a, nullptr);
    a->modes.data[0] = 3;
    a->vars.data[1] = -2.5;
    a->ints.data[0] = 9;
    NeDaeArgs* b = ne_dae_args_clone(a, c.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ne_dae_args_equal(a, b), 1);
    NeDaeSizes sb;
    EXPECT_EQ(ne_dae_sizes_equal(ne_dae_sizes_of_args(&sb, b), &s), 1);
    b->ints.data[0] = 8;  // a difference in the last vector only
    EXPECT_EQ(ne_dae_args_equal(a, b), 0);
    ne_dae_args_copy_values(b, a);
    EXPECT_EQ(ne_dae_args_equal(a, b), 1);
    b->vars.data[1] = 0.0;
    a->vars.data[1] = -0.0;
    // Equality compares bytes rather than doubles, so 0.0 and -0.0 differ even though they compare
    // equal as numbers.
    EXPECT_EQ(ne_dae_args_equal(a, b), 0);  // bytewise
    ne_dae_args_free(a, c.get());
    ne_dae_args_free(b, c.get());
    EXPECT_EQ(c.live(), 0);
}

TEST(NeDaeArgs, EqualityUsesFirstBlocksCounts) {
    PmAllocator* al = pm_default_allocator();
    NeDaeSizes s1, s2;
    ne_dae_sizes_init(&s1);
    ne_dae_sizes_init(&s2);
    s1.count[3] = 2;
    s2.count[3] = 4;
    NeDaeArgs* a = ne_dae_args_create(&s1, al);
    NeDaeArgs* b = ne_dae_args_create(&s2, al);
    // Index 2 lies past a's two inputs, so equality, which takes its counts from the first block,
    // never reads it.
    b->inputs.data[2] = 1.0;
    EXPECT_EQ(ne_dae_args_equal(a, b), 1);
    EXPECT_EQ(ne_dae_sizes_equal(&s1, &s2), 0);
    ne_dae_args_free(a, al);
    ne_dae_args_free(b, al);
}

TEST(NeDaeArgs, ExtendedFormTypesAndFailures) {
    CountingAllocator c;
    NeDaeSizesExt s;
    ne_dae_sizes_ext_init(&s);
    for (int k = 0; k < 20; ++k) s.count[k] = 2;
    NeDaeArgsExt* a = ne_dae_args_ext_create(&s, c.get());
    ASSERT_NE(a, nullptr);
    // Writing the last element of every vector through its typed field must stay in bounds
    // (the sanitizer build catches a wrongly sized buffer).
    auto last = [](auto& v, double x) {
        // The unary plus makes decltype yield the element's plain value type instead of a
        // reference, so one lambda casts correctly for every vector's element type.
        v.data[v.count - 1] = static_cast<decltype(+v.data[0])>(x);
    };
    // The fold expression calls last on every vector in the tied tuple, in order.
    std::apply([&](auto&... v) { (last(v, 1.0), ...); },
               std::tie(a->modes, a->int_discrete, a->time, a->inputs, a->input_derivs, a->vars,
                        a->real_discrete, a->sample_hits, a->reals, a->ints, a->delayed,
                        a->start_time, a->param_i0, a->param_i1, a->param_i2, a->param_r,
                        a->derived_i0, a->derived_i1, a->derived_i2, a->derived_r));
    a->start_time.data[1] = 1.5;
    a->param_r.data[1] = 2.5;
    a->derived_r.data[1] = 3.5;
    NeDaeArgsExt* b = ne_dae_args_ext_clone(a, c.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ne_dae_args_ext_equal(a, b), 1);
    b->derived_r.data[1] = 0;
    EXPECT_EQ(ne_dae_args_ext_equal(a, b), 0);
    NeDaeSizesExt sb;
    EXPECT_EQ(ne_dae_sizes_ext_equal(ne_dae_sizes_ext_of_args(&sb, b), &s), 1);
    ne_dae_args_ext_free(a, c.get());
    ne_dae_args_ext_free(b, c.get());
    EXPECT_EQ(c.live(), 0);

    // fails_cleanly fills where, which is printed only if the check fails.
    long where = 0;
    EXPECT_TRUE(fails_cleanly([&](PmAllocator* al) { return ne_dae_args_ext_create(&s, al); },
                              ne_dae_args_ext_free, &where))
        << where;
    // A short-form table where only time and ints have entries, so every vector in between has a
    // count of zero.
    NeDaeSizes s10;
    ne_dae_sizes_init(&s10);
    s10.count[2] = 1;
    s10.count[9] = 3;
    EXPECT_TRUE(fails_cleanly([&](PmAllocator* al) { return ne_dae_args_create(&s10, al); },
                              ne_dae_args_free, &where))
        << where;
}

// A source longer than the destination is cut at the destination's counts; a shorter one
// leaves the destination's tail as it was.
TEST(NeDaeArgs, CopyOverlapStaysInsideBothBlocks) {
    CountingAllocator c;
    NeDaeSizes small, large;
    ne_dae_sizes_init(&small);
    ne_dae_sizes_init(&large);
    small.count[5] = 2;  // vars
    small.count[0] = 3;  // modes
    large.count[5] = 4;
    large.count[0] = 1;
    NeDaeArgs* dst = ne_dae_args_create(&small, c.get());
    NeDaeArgs* src = ne_dae_args_create(&large, c.get());
    ASSERT_NE(dst, nullptr);
    ASSERT_NE(src, nullptr);
    // src vars holds 1.5, 2.5, 3.5, 4.5, but only the first two fit into dst's two vars.
    for (int i = 0; i < 4; ++i) src->vars.data[i] = 1.5 + i;
    src->modes.data[0] = 7;
    // dst's modes past src's single mode are set to -1 so the checks can show they survive the
    // copy.
    dst->modes.data[1] = dst->modes.data[2] = -1;
    ne_dae_args_copy_overlap(dst, src);
    EXPECT_EQ(dst->vars.data[0], 1.5);
    EXPECT_EQ(dst->vars.data[1], 2.5);
    EXPECT_EQ(dst->modes.data[0], 7);
    EXPECT_EQ(dst->modes.data[1], -1);
    EXPECT_EQ(dst->modes.data[2], -1);
    ne_dae_args_free(dst, c.get());
    ne_dae_args_free(src, c.get());
    EXPECT_EQ(c.live(), 0);
}
