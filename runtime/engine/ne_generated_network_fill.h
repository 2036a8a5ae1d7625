#pragma once
// Writing a plant network's method results in place, and installing its 120 methods and
// allocators from one evaluation function and a table of result shapes.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/foundation/sparse/pm_pattern.h"

// Short builders for a plant's table of result shapes.
namespace ne_network_shape {
constexpr NeNetworkResultShape P(uint32_t m, uint32_t n, uint32_t nnz = 0) {
    return {'P', m, n, nnz};
}
constexpr NeNetworkResultShape R(uint32_t count = 0) { return {'R', count, 0, 0}; }
constexpr NeNetworkResultShape I(uint32_t count = 0) { return {'I', count, 0, 0}; }
constexpr NeNetworkResultShape B(uint32_t count = 0) { return {'B', count, 0, 0}; }
}  // namespace ne_network_shape

// Column starts and rows of a pattern result; cols[c] lists the rows of column c, and the
// columns not listed are empty.
inline void ne_generated_network_fill_pattern(
    void* result, std::initializer_list<std::initializer_list<int32_t>> cols) {
    auto* p = static_cast<PmSparsityPattern*>(result);
    int32_t e = 0;
    size_t c = 0;
    p->jc[0] = 0;
    for (const auto& col : cols) {
        for (int32_t row : col) p->ir[e++] = row;
        p->jc[++c] = e;
    }
    while (c < p->n) p->jc[++c] = e;
}
// The leading entries of a real result; the others are zero.
inline void ne_generated_network_set_reals(void* result, std::initializer_list<double> values) {
    auto* v = static_cast<PmRealVector*>(result);
    double* d = v->data;
    for (double x : values) *d++ = x;
    for (size_t i = values.size(); i < v->count; ++i) v->data[i] = 0.0;
}
// Every entry of a real result.
inline void ne_generated_network_set_all(void* result, double value) {
    auto* v = static_cast<PmRealVector*>(result);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = value;
}
// Sets the given entries of a flag result and clears the others.
inline void ne_generated_network_set_flags(void* result, std::initializer_list<int> at) {
    auto* f = static_cast<PmBoolVector*>(result);
    for (size_t i = 0; i < f->count; ++i) f->data[i] = 0;
    for (int i : at) f->data[i] = 1;
}

// Method j calls Evaluate(j, block, result); allocator j makes a result of Shapes[j]. Shapes is
// the whole table (an array or a std::array), not a pointer into it: a pointer to an element is
// not a template argument every compiler takes.
template <int32_t (*Evaluate)(int, const NeDaeArgsExt*, void*), const auto& Shapes>
struct NeGeneratedNetworkSlots {
    template <int J>
    static int32_t method(NeGeneratedNetwork*, const NeDaeArgsExt* args, void* result) {
        return Evaluate(J, args, result);
    }
    template <int J>
    static void* allocate(NeGeneratedNetwork*, PmAllocator* allocator) {
        return ne_generated_network_result_new(Shapes[J], allocator);
    }
    template <size_t... J>
    static void install(NeGeneratedNetwork* g, std::index_sequence<J...>) {
        ((g->methods[J] = method<J>), ...);
        ((g->allocators[J] = allocate<J>), ...);
    }
    static void install(NeGeneratedNetwork* g) {
        install(g, std::make_index_sequence<NE_NETWORK_METHOD_COUNT>{});
    }
};
