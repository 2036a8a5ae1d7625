#include "runtime/foundation/core/ne_ptr_stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

void* item(uintptr_t i) { return reinterpret_cast<void*>(0x1000 + 16 * i); }

// Against a std::vector model: indices, order across the 5 -> 10 -> 20 -> 40
// growth steps, and pops back to empty.
TEST(PtrStack, MatchesVectorModelAcrossGrowth) {
    msp_test::CountingAllocator alloc;
    NePtrStack* s = ne_ptr_stack_create(alloc.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state->capacity, 5u);
    EXPECT_EQ(s->top(s), nullptr);

    std::vector<void*> model;
    const std::vector<std::pair<size_t, uint64_t>> capacity_after = {
        {5, 5}, {6, 10}, {10, 10}, {11, 20}, {21, 40}};
    size_t check = 0;
    for (uintptr_t i = 0; i < 25; ++i) {
        EXPECT_EQ(s->push(s, item(i)), i);
        model.push_back(item(i));
        if (check < capacity_after.size() && capacity_after[check].first == model.size()) {
            EXPECT_EQ(s->state->capacity, capacity_after[check].second) << "after push " << i + 1;
            ++check;
        }
        ASSERT_EQ(s->count(s), model.size());
        for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ(s->at(s, k), model[k]);
        EXPECT_EQ(s->top(s), model.back());
    }
    EXPECT_EQ(check, capacity_after.size());
    // One items array at any time: growth released the old ones.
    EXPECT_EQ(alloc.live(), 3);

    while (!model.empty()) {
        EXPECT_EQ(s->pop(s), model.back());
        model.pop_back();
        EXPECT_EQ(s->count(s), model.size());
    }
    EXPECT_EQ(s->top(s), nullptr);
    EXPECT_EQ(s->pop(s), nullptr);  // an empty stack stays empty
    EXPECT_EQ(s->count(s), 0u);
    s->destroy(s);
    EXPECT_EQ(alloc.live(), 0);
    EXPECT_FALSE(alloc.bad_release);
}

TEST(PtrStack, CreateFailsCleanly) {
    EXPECT_TRUE(msp_test::fails_cleanly([](PmAllocator* a) { return ne_ptr_stack_create(a); },
                                        [](NePtrStack* s, PmAllocator*) { s->destroy(s); }));
}

// A push that cannot grow stores nothing and leaves the stack usable.
TEST(PtrStack, FailedGrowthKeepsItems) {
    msp_test::CountingAllocator alloc(3);  // stack, state and first array only
    NePtrStack* s = ne_ptr_stack_create(alloc.get());
    ASSERT_NE(s, nullptr);
    for (uintptr_t i = 0; i < 5; ++i) s->push(s, item(i));
    EXPECT_EQ(s->push(s, item(5)), UINT64_MAX);
    EXPECT_EQ(s->count(s), 5u);
    EXPECT_EQ(s->state->capacity, 5u);
    EXPECT_EQ(s->top(s), item(4));
    s->destroy(s);
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
