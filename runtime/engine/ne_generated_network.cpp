// The small operations every generated network carries.

#include "runtime/engine/ne_generated_network.h"

#include <algorithm>
#include <cstring>

#include "runtime/foundation/sparse/pm_pattern.h"

uint64_t ne_generated_network_width(const NeIoVariable* descriptors, uint64_t count) {
    uint64_t w = 0;
    // Each descriptor adds rows times columns: descriptors of 2x3 and 1x1 give 7.
    for (uint64_t i = 0; i < count; ++i) w += descriptors[i].rows * descriptors[i].columns;
    return w;
}

NeDaeSizesExt ne_generated_network_arg_sizes(const NeGeneratedNetwork* g) {
    // A network without input descriptors gets width 0 in both input slots.
    const uint64_t inputs =
        g->inputs == nullptr ? 0 : ne_generated_network_width(g->inputs, g->input_count);
    NeDaeSizesExt s;
    // order[k] is the count word for slot k; the zeros at slots 2, 3, 4 and 11 give count 0,
    // because ne_generated_network_count answers 0 below 4, and those four slots are overwritten
    // below.
    const uint64_t order[20] = {10, 9, 0,  0,  0,  4,  5,  25, 11, 12,
                                26, 0, 27, 28, 29, 30, 31, 32, 33, 34};
    for (int k = 0; k < 20; ++k)
        s.count[k] = ne_generated_network_count(g, static_cast<int>(order[k]));
    s.count[2] = 1;
    s.count[3] = inputs;
    s.count[4] = inputs;
    s.count[11] = 1;
    return s;
}

void ne_generated_network_release(NeGeneratedNetwork* g) {
    // The record is freed only when the last reference goes, so each add_ref needs exactly one
    // matching release.
    if (--g->ref_count != 0) return;
    // Copy the allocator out first: it lives in the record being freed.
    PmAllocator a = g->allocator;
    a.release(&a, g);
}

NeGeneratedNetwork* ne_generated_network_add_ref(NeGeneratedNetwork* g) {
    ++g->ref_count;
    return g;
}

NeGeneratedNetwork* ne_generated_network_copy(NeGeneratedNetwork* g, uint8_t) {
    // The flag is ignored; the caller gets the same record with one more reference.
    return ne_generated_network_add_ref_if_set(g);
}

int32_t ne_generated_network_copy_states(NeGeneratedNetwork*, const NeDaeArgsExt* args,
                                         PmRealVector* result, uint8_t) {
    // Copies only the smaller of the two counts and leaves the rest of result untouched; the
    // answer is always 0.
    const size_t n = std::min(result->count, args->vars.count);
    if (n != 0) std::memcpy(result->data, args->vars.data, n * sizeof(double));
    return 0;
}

void ne_generated_network_release_if_set(NeGeneratedNetwork* g) {
    if (g != nullptr) g->release(g);
}

NeGeneratedNetwork* ne_generated_network_add_ref_if_set(NeGeneratedNetwork* g) {
    return g != nullptr ? g->add_ref(g) : nullptr;
}

int32_t ne_generated_network_evaluate(NeGeneratedNetwork* g, int j, const NeDaeArgsExt* args,
                                      void* result) {
    // j must lie in 0 to 119, the size of the methods table.
    return g->methods[j](g, args, result);
}

void* ne_generated_network_allocate(NeGeneratedNetwork* g, int j, PmAllocator* allocator) {
    return g->allocators[j](g, allocator);
}

void* ne_generated_network_result_new(const NeNetworkResultShape& s, PmAllocator* a) {
    // Any kind other than 'P', 'I' and 'B', 'R' included, gets a real vector.
    switch (s.kind) {
        case 'P':
            return pm_pattern_new(s.nnz, s.rows, s.columns, a);
        case 'I':
            return pm_int_vector_new(s.rows, a);
        case 'B':
            return pm_bool_vector_new(s.rows, a);
        default:
            return pm_real_vector_new(s.rows, a);
    }
}

void ne_generated_network_write_zero(void* result, const NeNetworkResultShape& s) {
    switch (s.kind) {
        case 'P': {
            auto* p = static_cast<PmSparsityPattern*>(result);
            // jc holds columns + 1 column starts and ir holds nnz row entries; zeroing the starts
            // leaves every column empty.
            std::fill_n(p->jc, s.columns + 1, 0);
            std::fill_n(p->ir, s.nnz, 0);
            return;
        }
        case 'I':
            std::fill_n(static_cast<PmIntVector*>(result)->data, s.rows, 0);
            return;
        case 'B':
            std::fill_n(static_cast<PmBoolVector*>(result)->data, s.rows, uint8_t{0});
            return;
        default:
            std::fill_n(static_cast<PmRealVector*>(result)->data, s.rows, 0.0);
            return;
    }
}

NeGeneratedNetwork* ne_generated_network_new(PmAllocator* allocator) {
    auto* g = pm_alloc<NeGeneratedNetwork>(allocator, 1);
    if (g == nullptr) return nullptr;
    // The allocator is stored by value, so the record does not depend on the caller's allocator
    // object staying alive.
    g->allocator = *allocator;
    g->ref_count = 1;
    g->release = ne_generated_network_release;
    g->add_ref = ne_generated_network_add_ref;
    g->copy = ne_generated_network_copy;
    g->copy_states = ne_generated_network_copy_states;
    // The methods, allocators, counts and tables are left for the builder to fill.
    return g;
}
