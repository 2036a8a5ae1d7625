#include "runtime/engine/ne_generated_network.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/foundation/sparse/pm_pattern.h"

namespace {

// The record frees itself through a by-value copy of its allocator, so the test allocator
// keeps its count outside the allocator record.
int g_live = 0;
void* counting_allocate(PmAllocator*, size_t size, size_t count) {
    ++g_live;
    return calloc(count, size);
}
void counting_release(PmAllocator*, void* p) {
    --g_live;
    free(p);
}

TEST(GeneratedNetwork, ReleaseFreesThroughTheStoredAllocatorOnlyAtTheLastReference) {
    PmAllocator a{counting_allocate, counting_release};
    g_live = 0;
    NeGeneratedNetwork* g = ne_generated_network_new(&a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ref_count, 1u);
    EXPECT_EQ(g->copy(g, 1), g);  // the flag is ignored
    EXPECT_EQ(g->ref_count, 2u);
    EXPECT_EQ(ne_generated_network_add_ref_if_set(g), g);
    g->release(g);
    g->release(g);
    EXPECT_EQ(g_live, 1);
    ne_generated_network_release_if_set(g);
    EXPECT_EQ(g_live, 0);
    ne_generated_network_release_if_set(nullptr);
    EXPECT_EQ(ne_generated_network_add_ref_if_set(nullptr), nullptr);
}

TEST(GeneratedNetwork, ArgumentSizesFollowTheCountsAndTheInputWidth) {
    NeGeneratedNetwork g{};
    const NeIoVariable in[2] = {{"a", 2, 3, "1", "a"}, {"b", 1, 1, "m", "b"}};
    g.input_count = 2;
    g.inputs = in;
    for (int k = 4; k <= 34; ++k) g.counts[k - 4] = 100 + k;
    const NeDaeSizesExt s = ne_generated_network_arg_sizes(&g);
    const std::vector<size_t> expected = {110, 109, 1,   7,   7,   104, 105, 125, 111, 112,
                                          126, 1,   127, 128, 129, 130, 131, 132, 133, 134};
    EXPECT_EQ(std::vector<size_t>(s.count, s.count + 20), expected);
    EXPECT_EQ(ne_generated_network_width(in, 2), 7u);
}

TEST(GeneratedNetwork, AnEmptyNetworkHasOnlyTheTimeAndStartTimeEntries) {
    NeGeneratedNetwork g{};
    const NeDaeSizesExt s = ne_generated_network_arg_sizes(&g);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(s.count[k], (k == 2 || k == 11) ? 1u : 0u) << k;
}

TEST(GeneratedNetwork, CopyStatesCopiesAsManyRealsAsTheResultCounts) {
    NeGeneratedNetwork g{};
    double x[3] = {1, 2, 3};
    NeDaeArgsExt args{};
    args.vars = {3, x};
    double out[2] = {0, 0};
    PmRealVector r{2, out};
    EXPECT_EQ(ne_generated_network_copy_states(&g, &args, &r, 0), 0);
    EXPECT_EQ(out[1], 2.0);
    PmRealVector empty{0, nullptr};
    EXPECT_EQ(ne_generated_network_copy_states(&g, &args, &empty, 0), 0);
}

}  // namespace
