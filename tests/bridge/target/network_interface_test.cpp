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
    // Any two neighbouring slots do: one filled, the next left empty.
    constexpr NeNetworkMethodId kFilled = NE_G3_MASS_DX_PATTERN, kEmpty = NE_G4_MASS_DX_VALUES;
    constexpr int32_t kNoSuchSlot = NE_NETWORK_METHOD_COUNT;
    NeGeneratedNetwork net{};
    net.methods[kFilled] = method_five;
    net.release = [](NeGeneratedNetwork*) { ++g_released; };
    int out = 0;
    EXPECT_EQ(ne_network_call_method(&net, kFilled, nullptr, &out), 7);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(ne_network_call_method(&net, kEmpty, nullptr, &out), -1);
    EXPECT_EQ(ne_network_call_method(&net, kNoSuchSlot, nullptr, &out), -1);
    // An empty slot gives nothing though the next one holds an allocator.
    net.allocators[kEmpty] = [](NeGeneratedNetwork*, PmAllocator*) -> void* { return &g_released; };
    EXPECT_EQ(ne_network_call_allocator(&net, kFilled, pm_default_allocator()), nullptr);
    EXPECT_EQ(ne_network_call_allocator(&net, kEmpty, pm_default_allocator()), &g_released);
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
