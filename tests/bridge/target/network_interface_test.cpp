// The generated-network calls that network source files share.
#include <gtest/gtest.h>

#include "bridge/mr_network_interface.h"

namespace {

int g_released = 0;

int32_t method_five(NeGeneratedNetwork*, const NeDaeArgsExt*, void* result) {
    *static_cast<int*>(result) = 5;
    return 7;
}

TEST(NetworkInterface, MethodsAllocatorsAndReferences) {
    g_released = 0;  // also when the test repeats
    NeGeneratedNetwork net{};
    net.methods[3] = method_five;
    net.release = [](NeGeneratedNetwork*) { ++g_released; };
    int out = 0;
    EXPECT_EQ(ne_network_call_method(&net, 3, nullptr, &out), 7);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(ne_network_call_method(&net, 4, nullptr, &out), -1);    // empty slot
    EXPECT_EQ(ne_network_call_method(&net, 120, nullptr, &out), -1);  // no such slot
    // An empty slot gives nothing though the next one holds an allocator.
    net.allocators[4] = [](NeGeneratedNetwork*, PmAllocator*) -> void* { return &g_released; };
    EXPECT_EQ(ne_network_call_allocator(&net, 3, pm_default_allocator()), nullptr);
    EXPECT_EQ(ne_network_call_allocator(&net, 4, pm_default_allocator()), &g_released);
    EXPECT_EQ(ne_network_call_hook(&net, nullptr, nullptr, nullptr), 0);
    ne_object_release(&net);
    ne_object_release(nullptr);
    ne_object_add_ref(&net);  // no add-reference operation: nothing
    EXPECT_EQ(g_released, 1);
}

TEST(NetworkInterface, InputBlocksWidth) {
    const NeIoVariable blocks[] = {{"a", 2, 3, "", ""}, {"b", 1, 1, "", ""}, {"c", 4, 0, "", ""}};
    EXPECT_EQ(ne_input_blocks_width(blocks, 3), 7u);
    EXPECT_EQ(ne_input_blocks_width(blocks, 0), 0u);
}

}  // namespace
