/*
 * Checks the runtime vector types by their effect on a CountingAllocator. Init or new with count
 * zero gives a null buffer, and equality compares bytes over the first argument's count only. Init
 * zero-fills and dup copies into a separate buffer. Each constructor fails without leaving a live
 * block, and a failed init reports 1 and leaves the vector empty.
 */
#include "runtime/foundation/core/pm_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/runtime/foundation/alloc_fixture.h"

using msp_test::CountingAllocator;
using msp_test::fails_cleanly;

TEST(PmVector, EmptyHasNullBufferAndComparesEqual) {
    CountingAllocator c;
    // v starts with a nonzero count and a non-null bogus pointer, so the checks show init
    // overwrites both fields rather than leaving them.
    PmRealVector v{7, reinterpret_cast<double*>(0x1)};
    EXPECT_EQ(pm_real_vector_init(&v, 0, c.get()), 0);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.data, nullptr);
    PmRealVector* w = pm_real_vector_new(0, c.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->data, nullptr);
    EXPECT_EQ(pm_real_vector_equal(&v, w), 1);
    pm_real_vector_free(w, c.get());
    EXPECT_EQ(c.live(), 0);
}

TEST(PmVector, RealEqualityIsBytewise) {
    PmAllocator* a = pm_default_allocator();
    PmRealVector* x = pm_real_vector_new(2, a);
    PmRealVector* y = pm_real_vector_new(2, a);
    x->data[0] = 0.0;
    // 0.0 and -0.0 differ only in the sign bit, so a byte comparison tells them apart.
    y->data[0] = -0.0;
    EXPECT_EQ(pm_real_vector_equal(x, y), 0);  // == would call them equal
    y->data[0] = 0.0;
    x->data[1] = y->data[1] = std::nan("");
    EXPECT_EQ(pm_real_vector_equal(x, y), 1);  // same NaN bits are equal
    // Only a's count matters.
    PmRealVector shorter{1, y->data};
    // shorter borrows y's buffer, so element 1 now differs from x, but with count 1 only element 0
    // is compared.
    y->data[1] = 5.0;
    EXPECT_EQ(pm_real_vector_equal(&shorter, x), 1);
    pm_real_vector_free(x, a);
    pm_real_vector_free(y, a);
}

TEST(PmVector, InitZeroFillsAndDupCopies) {
    CountingAllocator c;
    PmIntVector v;
    ASSERT_EQ(pm_int_vector_init(&v, 4, c.get()), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(v.data[i], 0);
    for (size_t i = 0; i < 4; ++i) v.data[i] = int32_t(10 * i - 7);
    PmIntVector* d = pm_int_vector_dup(&v, c.get());
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->data, v.data);
    EXPECT_EQ(pm_int_vector_equal(d, &v), 1);
    d->data[3] = 0;
    EXPECT_EQ(pm_int_vector_equal(d, &v), 0);
    pm_int_vector_free(d, c.get());
    pm_int_vector_release(&v, c.get());
    EXPECT_EQ(c.live(), 0);
    EXPECT_FALSE(c.bad_release);
}

TEST(PmVector, FailingAllocatorLeaksNothing) {
    // where is filled in by fails_cleanly and printed with any failure, naming the allocation at
    // which the check went wrong.
    auto expect_clean = [](auto make, auto destroy) {
        long where = 0;
        EXPECT_TRUE(fails_cleanly(make, destroy, &where)) << "allocation " << where;
    };
    expect_clean([](PmAllocator* a) { return pm_real_vector_new(3, a); }, pm_real_vector_free);
    expect_clean([](PmAllocator* a) { return pm_int_vector_new(3, a); }, pm_int_vector_free);
    expect_clean([](PmAllocator* a) { return pm_bool_vector_new(3, a); }, pm_bool_vector_free);
    expect_clean([](PmAllocator* a) { return pm_char_vector_new(3, a); }, pm_char_vector_free);
    expect_clean([](PmAllocator* a) { return pm_word_vector_new(3, a); }, pm_word_vector_free);
    CountingAllocator c(0);
    PmBoolVector b;
    // A failed init reports 1 instead of 0.
    EXPECT_EQ(pm_bool_vector_init(&b, 5, c.get()), 1);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.count, 0u);  // never a count beyond its buffer
}
