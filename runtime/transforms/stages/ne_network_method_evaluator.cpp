// Network method evaluators.

#include "runtime/transforms/stages/ne_network_method_evaluator.h"

#include <cstring>

#include "runtime/foundation/sparse/pm_pattern.h"

namespace {

// Per-evaluator state. The pattern and args are owned and freed in destroy. The network, the A and
// B vectors and the parameter block are kept as pointers that evaluate reads on every call. k is
// the network method slot that evaluate runs.
struct NetworkState {
    NeGeneratedNetwork* network;
    int32_t k;
    PmSparsityPattern* pattern;
    const PmRealVector* a;
    const PmRealVector* b;
    const NeDaeArgsExt* parameters;
    PmAllocator* allocator;
    NeDaeArgs* args;
};

// Zero-count vector with null data. It stands in for A or B when the caller passes NULL.
const PmRealVector kEmpty = {0, nullptr};

// The extended block is rebuilt on every call from the caller's ten vectors and the stored A, B
// and parameter pointers, so later changes to those borrowed vectors are seen. The status is
// method k's own.
int evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<NetworkState*>(state);
    const NeDaeArgsExt ext = ne_network_extended_block(args, s->a, s->b, s->parameters);
    return s->network->methods[s->k](s->network, &ext, out);
}

// Returns the evaluator's own ten-vector block, which was created at the network's sizes. Callers
// can clone it to get a block of the right shape.
const NeDaeArgs* input_block(const PmMatrixExpr* self) {
    return static_cast<NetworkState*>(self->state)->args;
}

// The allocator is read out of the state before the state is released, because the state holds it.
// The pattern and args go first, then the state, then the expression itself.
void destroy(PmMatrixExpr* self) {
    auto* s = static_cast<NetworkState*>(self->state);
    PmAllocator* a = s->allocator;
    pm_pattern_free(s->pattern, a);
    ne_dae_args_free(s->args, a);
    a->release(a, s);
    a->release(a, self);
}

// Valid slots are 0 to NE_NETWORK_METHOD_COUNT - 1. For example, -1 and NE_NETWORK_METHOD_COUNT
// are both rejected before the methods array is indexed.
bool slot(int32_t j) { return j >= 0 && j < NE_NETWORK_METHOD_COUNT; }

}  // namespace

// Copies the leading NeDaeArgs bytes of args over the start of the extended block, which relies on
// the extended block beginning with the same layout. Only vector headers are copied, so the result
// shares data with args, A, B and parameters. The parameters pointer is dereferenced
// unconditionally and must not be NULL.
NeDaeArgsExt ne_network_extended_block(const NeDaeArgs* args, const PmRealVector* a,
                                       const PmRealVector* b, const NeDaeArgsExt* parameters) {
    NeDaeArgsExt ext;
    std::memcpy(&ext, args, sizeof(NeDaeArgs));
    ext.delayed = b != nullptr ? *b : kEmpty;
    ext.start_time = a != nullptr ? *a : kEmpty;
    ext.param_i0 = parameters->param_i0;
    ext.param_i1 = parameters->param_i1;
    ext.param_i2 = parameters->param_i2;
    ext.param_r = parameters->param_r;
    ext.derived_i0 = parameters->derived_i0;
    ext.derived_i1 = parameters->derived_i1;
    ext.derived_i2 = parameters->derived_i2;
    ext.derived_r = parameters->derived_r;
    return ext;
}

void ne_sizes_copy(NeDaeSizes* dst, const NeDaeSizes* src) { *dst = *src; }

NeMethodEvaluator* ne_network_method_evaluator_create(NeGeneratedNetwork* network,
                                                      NeNetworkMethodId j, NeNetworkMethodId k,
                                                      const PmRealVector* a, const PmRealVector* b,
                                                      const NeDaeArgsExt* parameters,
                                                      PmAllocator* allocator) {
    // Slot j needs both a method and a pattern allocator, because the pattern is made by
    // allocators[j] and filled by methods[j]. Slot k needs only its method.
    PmAllocator* al = allocator;
    if (network == nullptr || parameters == nullptr || !slot(j) || !slot(k) ||
        network->methods[j] == nullptr || network->methods[k] == nullptr ||
        network->allocators[j] == nullptr)
        return nullptr;
    const NeDaeSizesExt sizes = ne_generated_network_arg_sizes(network);
    NeDaeSizes ten;
    // Only the first ten counts of the extended sizes are copied, giving the sizes of the ten base
    // vectors that the args block holds.
    std::memcpy(ten.count, sizes.count, sizeof ten.count);
    auto* self = pm_alloc<PmMatrixExpr>(al, 1);
    auto* s = pm_alloc<NetworkState>(al, 1);
    // Each allocation runs only when the one before it succeeded. So pattern is non-null only if
    // self, s, args and zero all exist, and the single test below covers every failure.
    NeDaeArgs* args = self && s ? ne_dae_args_create(&ten, al) : nullptr;
    NeDaeArgsExt* zero = args ? ne_dae_args_ext_create(&sizes, al) : nullptr;
    auto* pattern =
        zero ? static_cast<PmSparsityPattern*>(network->allocators[j](network, al)) : nullptr;
    if (pattern == nullptr) {
        ne_dae_args_ext_free(zero, al);
        ne_dae_args_free(args, al);
        pm_release(al, s);
        pm_release(al, self);
        return nullptr;
    }
    // Method j fills the pattern once, on a zero extended block at the network's sizes. The zero
    // block is not needed afterwards and is freed at once.
    network->methods[j](network, zero, pattern);
    ne_dae_args_ext_free(zero, al);
    *s = {network, k, pattern, a, b, parameters, al, args};
    *self = {s, pattern, evaluate, input_block, destroy};
    return self;
}
