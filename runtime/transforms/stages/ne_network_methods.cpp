// The adapter's 103 methods: cached results, forwarded network methods, and the few that
// the adapter computes itself.

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "runtime/engine/ne_system_methods.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/transforms/stages/ne_network_adapter_data.h"

namespace {

using Data = NeNetworkAdapterData;

// Status of a forwarded method whose network slot is empty.
constexpr int32_t kMissingMethod = 1;

// Copies a cached result into the caller's result of the same shape; 1 when the caller's
// result has another shape.
int32_t copy_cached(int k, const void* cached, void* result) {
    switch (ne_system_method_shapes[k].kind) {
        case NeResultKind::Pattern: {
            const auto* c = static_cast<const PmSparsityPattern*>(cached);
            auto* r = static_cast<PmSparsityPattern*>(result);
            if (r->n != c->n || r->jc[r->n] != c->jc[c->n]) return 1;
            r->m = c->m;
            pm_pattern_copy(r, c);
            return 0;
        }
        case NeResultKind::Real:
        case NeResultKind::Int:
        case NeResultKind::Bool: {
            // The three vector kinds share the {count, data} layout.
            const auto* c = static_cast<const PmRealVector*>(cached);
            auto* r = static_cast<PmRealVector*>(result);
            if (r->count != c->count) return 1;
            const size_t width = ne_system_method_shapes[k].kind == NeResultKind::Real  ? 8
                                 : ne_system_method_shapes[k].kind == NeResultKind::Int ? 4
                                                                                        : 1;
            if (c->count != 0) std::memcpy(r->data, c->data, c->count * width);
            return 0;
        }
    }
    return 1;
}

template <int K>
int32_t cached(NeSystem* s, const NeDaeArgs*, void* result) {
    return copy_cached(K, ne_network_adapter_data(s)->cache[K], result);
}

template <int J>
int32_t forward(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeGeneratedNetwork* g = ne_network_adapter_data(s)->network;
    if (g->methods[J] == nullptr) return kMissingMethod;
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    return g->methods[J](g, &ext, result);
}

int32_t nothing(NeSystem*, const NeDaeArgs*, void*) { return 0; }

int32_t zero_ints(NeSystem*, const NeDaeArgs*, void* result) {
    pm_int_vector_zero(static_cast<PmIntVector*>(result));
    return 0;
}

int32_t mass_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    if (d->mass_constant)
        copy_cached(1, d->cache[1], result);
    else
        forward<1>(s, args, result);
    return 0;
}

double time_of(const NeDaeArgs* args) { return args->time.count != 0 ? args->time.data[0] : 0.0; }

// Method 12: the network's variable residual plus the constant linear parts, each part's
// row sums formed apart and then added (row by row over the parts' transposes).
int32_t residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    auto* f = static_cast<PmRealVector*>(result);
    forward<19>(s, args, result);
    pm_sparse_mul_add_by_rows(f, d->dfdx->constant_rows_values, d->dfdx->constant_rows_pattern,
                              &args->vars);
    // After the first sum no entry of f is -0 (a sum from +0 never is), so adding an empty
    // row's +0 would change no bit: later parts add only their rows with entries.
    for (NeNetworkMatrixBlocks* b : {d->dfdu, d->dfdt})
        pm_sparse_mul_add_listed_rows(f, b->constant_rows_values, b->constant_rows_pattern,
                                      b == d->dfdu ? &args->inputs : &args->time,
                                      b->constant_rows_used);
    return 0;
}

// Methods 18, 23, 26: the bundle's total with the delay inputs brought up to date.
template <int Bundle>
int32_t jacobian(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    NeNetworkMatrixBlocks* b = Bundle == 0 ? d->dfdx : Bundle == 1 ? d->dfdu : d->dfdt;
    if (d->history != nullptr) {
        ne_network_input_block_delayed(args, s);
        // The chain rule through z(t - tau) needs the slope of z there, not its value.
        ne_delay_history_slopes_or_zero(d->history, time_of(args), d->history->delays,
                                        b->delay_diagonal);
    }
    pm_expr_evaluate(b->total, args, static_cast<PmRealVector*>(result));
    return 0;
}

// Method 28: the G38/G39 evaluator with the converted delayed values and start time.
int32_t extra_jacobian(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    pm_real_vector_copy(d->extra_delayed, &ext.delayed);
    pm_real_vector_copy(d->extra_start_time, &ext.start_time);
    pm_expr_evaluate(d->extra, args, static_cast<PmRealVector*>(result));
    return 0;
}

// Method 85: records one sample of the delayed expressions at the block's time.
int32_t delay_update(NeSystem* s, const NeDaeArgs* args, void*) {
    Data* d = ne_network_adapter_data(s);
    if (d->history == nullptr) return 0;
    NeGeneratedNetwork* g = d->network;
    const NeDaeArgsExt ext = ne_network_input_block(args, s);
    NeDelayHistory* h = d->history;
    g->methods[89](g, &ext, h->to_record);
    g->methods[91](g, &ext, h->maximum_delays);
    return ne_delay_history_record(h, time_of(args), h->to_record, h->maximum_delays);
}

// System method -> network method for the forwarded methods.
constexpr std::pair<int, int> kForwarded[] = {
    {3, 4},    {5, 6},    {7, 8},    {9, 12},   {11, 10},  {16, 23},  {20, 33},  {30, 31},
    {31, 61},  {33, 63},  {37, 65},  {41, 67},  {47, 41},  {48, 42},  {50, 46},  {52, 48},
    {54, 43},  {55, 44},  {56, 45},  {58, 52},  {60, 54},  {62, 56},  {63, 69},  {64, 68},
    {69, 40},  {72, 116}, {73, 117}, {82, 85},  {83, 86},  {84, 87},  {86, 98},  {87, 99},
    {88, 101}, {89, 114}, {90, 115}, {91, 118}, {92, 119}, {93, 76},  {94, 77},  {95, 78},
    {96, 79},  {97, 70},  {98, 71},  {99, 72},  {100, 73}, {101, 74}, {102, 75},
};
constexpr int kCached[] = {0,  2,  4,  6,  8,  10, 13, 14, 15, 17, 19, 21, 22, 24, 25,
                           27, 29, 32, 34, 35, 36, 38, 39, 40, 49, 51, 53, 57, 59, 61,
                           66, 67, 68, 70, 71, 74, 75, 76, 77, 78, 79, 80, 81};

template <size_t... I>
void install_forwarded(NeSystem* s, std::index_sequence<I...>) {
    ((s->method[kForwarded[I].first] = forward<kForwarded[I].second>), ...);
}
template <size_t... I>
void install_cached(NeSystem* s, std::index_sequence<I...>) {
    ((s->method[kCached[I]] = cached<kCached[I]>), ...);
}

}  // namespace

void ne_network_install_methods(NeSystem* s) {
    for (auto& m : s->method) m = nothing;  // 42 to 46 return 0 and leave the result
    install_forwarded(s, std::make_index_sequence<std::size(kForwarded)>{});
    install_cached(s, std::make_index_sequence<std::size(kCached)>{});
    s->method[NE_M1_MASS_VALUES] = mass_values;
    s->method[NE_M12_RESIDUAL] = residual;
    s->method[NE_M18_DFDX_VALUES] = jacobian<0>;
    s->method[NE_M23_DFDU_VALUES] = jacobian<1>;
    s->method[NE_M26_DFDT_VALUES] = jacobian<2>;
    s->method[NE_M28_DF_EXTRA_VALUES] = extra_jacobian;
    s->method[NE_M65_INPUT_FLAGS] = zero_ints;
    s->method[NE_M85_DELAY_UPDATE] = delay_update;
}

NeDaeArgsExt ne_network_input_block(const NeDaeArgs* args, NeSystem* system) {
    Data* d = ne_network_adapter_data(system);
    // The call's ten vectors, then the parameter block's own (delayed values onward): each
    // header is copied once, as every forwarded method call does this.
    static_assert(sizeof(NeDaeArgs) == offsetof(NeDaeArgsExt, delayed));
    NeDaeArgsExt ext;
    std::memcpy(static_cast<void*>(&ext), args, sizeof(NeDaeArgs));
    std::memcpy(&ext.delayed, &d->parameters->delayed, sizeof(NeDaeArgsExt) - sizeof(NeDaeArgs));
    return ext;
}

NeDaeArgsExt ne_network_input_block_delayed(const NeDaeArgs* args, NeSystem* system) {
    NeDaeArgsExt ext = ne_network_input_block(args, system);
    Data* d = ne_network_adapter_data(system);
    NeDelayHistory* h = d->history;
    if (h == nullptr) return ext;
    NeGeneratedNetwork* g = d->network;
    g->methods[90](g, &ext, h->delays);
    g->methods[88](g, &ext, h->current);
    ne_delay_history_eval_or_current(h, time_of(args), h->delays, h->current, &ext.delayed);
    return ext;
}
