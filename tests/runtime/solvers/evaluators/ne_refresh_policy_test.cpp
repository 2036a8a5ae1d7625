/*
 * Tests the four refresh policies: always, never, on request and on change. Each policy is a heap
 * object whose needs_refresh, request_refresh and destroy take the policy itself as first
 * argument. The on-change policy is sized from an NeDaeSizes and compares each block's modes and
 * real discrete states bytewise with a stored copy. After a request, the next needs_refresh
 * answers 1 even without a change. A counting allocator checks that destroy frees everything, and
 * fails_cleanly checks the creators under allocation failure.
 */
#include "runtime/solvers/evaluators/ne_refresh_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// A block of one mode and two real discrete states over caller storage.
struct Block {
    // args points into this object's own arrays, so a copied Block would still point at the
    // original's storage.
    int32_t modes[1] = {0};
    double discrete[2] = {0.0, 1.0};
    NeDaeArgs args{};
    Block() {
        args.modes = {1, modes};
        args.real_discrete = {2, discrete};
    }
};

// In this helper, slot 0 of count is set to the mode count and slot 6 to the real discrete count.
// The other slots keep what ne_dae_sizes_init put there.
NeDaeSizes sizes_of(size_t modes, size_t discrete) {
    NeDaeSizes s;
    ne_dae_sizes_init(&s);
    s.count[0] = modes;
    s.count[6] = discrete;
    return s;
}

TEST(RefreshPolicy, AlwaysAndNeverIgnoreRequests) {
    CountingAllocator alloc;
    NeRefreshPolicy* always = ne_refresh_policy_always(alloc.get());
    NeRefreshPolicy* never = ne_refresh_policy_never(alloc.get());
    Block b;
    // Three rounds show that neither answer changes, whether or not a request was made.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(always->needs_refresh(always, &b.args), 1);
        EXPECT_EQ(never->needs_refresh(never, &b.args), 0);
        always->request_refresh(always);
        never->request_refresh(never);
    }
    always->destroy(always);
    never->destroy(never);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(RefreshPolicy, OnRequestAnswersOnceAfterCreationAndOnceAfterEachRequest) {
    CountingAllocator alloc;
    NeRefreshPolicy* p = ne_refresh_policy_on_request(alloc.get());
    Block b;
    std::vector<int> seen;
    // Traced: 1 on the first call, then 0. The two requests then give a single 1, followed by 0,
    // so requests do not accumulate.
    seen.push_back(p->needs_refresh(p, &b.args));
    seen.push_back(p->needs_refresh(p, &b.args));
    p->request_refresh(p);
    p->request_refresh(p);
    seen.push_back(p->needs_refresh(p, &b.args));
    seen.push_back(p->needs_refresh(p, &b.args));
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0}));
    p->destroy(p);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(RefreshPolicy, OnChangeComparesModesAndDiscreteStatesBytewise) {
    const double nan_a = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        const char* what;
        int32_t mode;
        double d0;
        bool request;
        int expected;
    };
    // 0.0 and -0.0 compare equal as doubles but differ in their bytes, so the switch counts as a
    // change. A NaN never equals itself under ==, yet the same NaN bits count as unchanged. A
    // request with nothing changed still answers 1, once.
    const Step steps[] = {
        {"first call", 0, 0.0, false, 1},
        {"unchanged", 0, 0.0, false, 0},
        {"negative zero differs", 0, -0.0, false, 1},
        {"negative zero again", 0, -0.0, false, 0},
        {"mode switch", 2, -0.0, false, 1},
        {"NaN arrives", 2, nan_a, false, 1},
        {"the same NaN bits", 2, nan_a, false, 0},
        {"request without change", 2, nan_a, true, 1},
        {"after the request", 2, nan_a, false, 0},
    };
    CountingAllocator alloc;
    const NeDaeSizes sizes = sizes_of(1, 2);
    NeRefreshPolicy* p = ne_refresh_policy_on_change(&sizes, alloc.get());
    ASSERT_NE(p, nullptr);
    Block b;
    // All steps share one policy, so each expectation depends on the block stored at the step
    // before.
    for (const Step& s : steps) {
        b.modes[0] = s.mode;
        b.discrete[0] = s.d0;
        if (s.request) p->request_refresh(p);
        EXPECT_EQ(p->needs_refresh(p, &b.args), s.expected) << s.what;
    }
    p->destroy(p);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(RefreshPolicy, OnChangeStoresTheBlockSeenAtARequest) {
    CountingAllocator alloc;
    const NeDaeSizes sizes = sizes_of(1, 2);
    NeRefreshPolicy* p = ne_refresh_policy_on_change(&sizes, alloc.get());
    Block b;
    EXPECT_EQ(p->needs_refresh(p, &b.args), 1);
    // The change comes before the request, so the next call answers 1 on both counts. The 0 after
    // it needs the 5.0 to have been stored.
    b.discrete[1] = 5.0;
    p->request_refresh(p);
    EXPECT_EQ(p->needs_refresh(p, &b.args), 1);
    EXPECT_EQ(p->needs_refresh(p, &b.args), 0);  // 5.0 was stored at the request
    p->destroy(p);
}

TEST(RefreshPolicy, OnChangeWithoutModesOrDiscreteStatesRefreshesOnlyFirst) {
    CountingAllocator alloc;
    const NeDaeSizes sizes = sizes_of(0, 0);
    NeRefreshPolicy* p = ne_refresh_policy_on_change(&sizes, alloc.get());
    // Both configured sizes are zero and the block holds no data pointers, so only the first call
    // answers 1.
    NeDaeArgs empty{};
    EXPECT_EQ(p->needs_refresh(p, &empty), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p->needs_refresh(p, &empty), 0);
    p->destroy(p);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(RefreshPolicy, OnChangeTakesABlockOfOtherLengthsAsAChangeWithoutReadingPastIt) {
    CountingAllocator alloc;
    const NeDaeSizes sizes = sizes_of(1, 2);
    NeRefreshPolicy* p = ne_refresh_policy_on_change(&sizes, alloc.get());
    Block b;
    p->needs_refresh(p, &b.args);
    // shorter has one real discrete state against the configured two. It answers 1 on every call,
    // yet the full block then matches again, so shorter never replaced the stored copy.
    NeDaeArgs shorter = b.args;
    shorter.real_discrete.count = 1;
    EXPECT_EQ(p->needs_refresh(p, &shorter), 1);
    EXPECT_EQ(p->needs_refresh(p, &shorter), 1);
    EXPECT_EQ(p->needs_refresh(p, &b.args), 0);
    p->destroy(p);
}

TEST(RefreshPolicy, CreatorsFailCleanly) {
    const NeDaeSizes sizes = sizes_of(3, 4);
    auto destroy = [](NeRefreshPolicy* p, PmAllocator*) { p->destroy(p); };
    long where = -1;
    // Each creator is run through fails_cleanly with the shared destroyer, and where is printed if
    // a check fails.
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_refresh_policy_on_change(&sizes, a); }, destroy, &where))
        << where;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [](PmAllocator* a) { return ne_refresh_policy_on_request(a); }, destroy, &where))
        << where;
    EXPECT_TRUE(msp_test::fails_cleanly([](PmAllocator* a) { return ne_refresh_policy_never(a); },
                                        destroy, &where))
        << where;
}

}  // namespace
