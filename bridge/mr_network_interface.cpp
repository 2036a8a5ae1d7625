/*
 * Thin wrappers that call through a generated network's own function pointers, returning a
 * fallback (-1, NULL or 0) when the index is out of range or the slot is empty, plus two helpers
 * over its input and argument layout.
 */
#include "bridge/mr_network_interface.h"

#include "runtime/transforms/stages/ne_network_adapter.h"

void ne_object_release(NeGeneratedNetwork* network) {
    if (network != nullptr && network->release != nullptr) network->release(network);
}

void ne_object_add_ref(NeGeneratedNetwork* network) {
    if (network != nullptr && network->add_ref != nullptr) network->add_ref(network);
}

int32_t ne_network_call_method(NeGeneratedNetwork* network, int32_t k, const NeDaeArgsExt* args,
                               void* result) {
    // The bounds check comes before the table read, so an out-of-range k never indexes methods.
    // The network pointer itself is dereferenced unchecked and must not be NULL.
    if (k < 0 || k >= NE_NETWORK_METHOD_COUNT || network->methods[k] == nullptr) return -1;
    return network->methods[k](network, args, result);
}

void* ne_network_call_allocator(NeGeneratedNetwork* network, int32_t k, PmAllocator* allocator) {
    if (k < 0 || k >= NE_NETWORK_METHOD_COUNT || network->allocators[k] == nullptr) return nullptr;
    return network->allocators[k](network, allocator);
}

int32_t ne_network_call_hook(NeGeneratedNetwork* network, void* a, void* b, void* c) {
    return network->forward_411 != nullptr ? network->forward_411(network, a, b, c) : 0;
}

uint64_t ne_input_blocks_width(const NeIoVariable* blocks, uint64_t count) {
    uint64_t width = 0;
    // Example: input blocks of 2x3 and 4x1 give a width of 6 + 4 = 10; a count of 0 gives 0.
    for (uint64_t i = 0; i < count; ++i) width += blocks[i].rows * blocks[i].columns;
    return width;
}

void ne_network_args_layout_copy(NeDaeSizesExt* out, const NeGeneratedNetwork* network) {
    *out = ne_network_args_layout(network);
}
