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
int32_t copy_cached(NeSystemMethodId k, const void* cached, void* result) {
    // Shapes come from the per-method table, so the cached object and the caller's result are read
    // as the same kind.
    switch (ne_system_method_shapes[k].kind) {
        case NeResultKind::Pattern: {
            const auto* c = static_cast<const PmSparsityPattern*>(cached);
            auto* r = static_cast<PmSparsityPattern*>(result);
            // Two patterns match when they have the same column count and the same entry total
            // jc[n]. For example, n = 3 with jc[3] = 5 against n = 3 with jc[3] = 4 returns 1. The
            // row count m is not compared; it is overwritten.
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
            // Bytes per element are 8 for Real, 4 for Int and 1 for Bool. For example, an Int
            // result of count 5 copies 20 bytes. An empty vector copies nothing, so its data
            // pointer is never touched.
            const size_t width = ne_system_method_shapes[k].kind == NeResultKind::Real  ? 8
                                 : ne_system_method_shapes[k].kind == NeResultKind::Int ? 4
                                                                                        : 1;
            if (c->count != 0) std::memcpy(r->data, c->data, c->count * width);
            return 0;
        }
    }
    // Reached only for a kind value outside the three cases above.
    return 1;
}

// The arguments are ignored. The result is always the copy held in cache[K], and the status is 1
// only when the shapes differ.
template <NeSystemMethodId K>
int32_t cached(NeSystem* s, const NeDaeArgs*, void* result) {
    return copy_cached(K, ne_network_adapter_data(s)->cache[K], result);
}

// An empty network slot gives kMissingMethod without building a block. Otherwise the network runs
// on an extended block whose delayed values have been brought up to date, and its status is
// returned.
template <NeNetworkMethodId J>
int32_t forward(NeSystem* s, const NeDaeArgs* args, void* result) {
    NeGeneratedNetwork* g = ne_network_adapter_data(s)->network;
    if (g->methods[J] == nullptr) return kMissingMethod;
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    return g->methods[J](g, &ext, result);
}

// Default for every method slot that is not assigned below.
int32_t nothing(NeSystem*, const NeDaeArgs*, void*) { return 0; }

int32_t zero_ints(NeSystem*, const NeDaeArgs*, void* result) {
    pm_int_vector_zero(static_cast<PmIntVector*>(result));
    return 0;
}

// A constant mass matrix is copied from the cache; otherwise network method G1 is run. The status
// of either path is dropped, and the method always returns 0.
int32_t mass_values(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    if (d->mass_constant)
        copy_cached(NE_M1_MASS_VALUES, d->cache[NE_M1_MASS_VALUES], result);
    else
        forward<NE_G1_MASS_VALUES>(s, args, result);
    return 0;
}

// An empty time vector counts as t = 0.
double time_of(const NeDaeArgs* args) { return args->time.count != 0 ? args->time.data[0] : 0.0; }

// Method 12: the network's variable residual plus the constant linear parts, each part's
// row sums formed apart and then added (row by row over the parts' transposes).
int32_t residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    auto* f = static_cast<PmRealVector*>(result);
    // The forwarded call must come first: it writes every entry of f, and the constant parts after
    // it only add into f.
    forward<NE_G19_RESIDUAL_REST>(s, args, result);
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
    // Bundle 0 selects dfdx, 1 selects dfdu and 2 selects dfdt, matching the three install calls.
    NeNetworkMatrixBlocks* b = Bundle == 0 ? d->dfdx : Bundle == 1 ? d->dfdu : d->dfdt;
    if (d->history != nullptr) {
        // The returned block is not used. This call is made because it refreshes history->delays
        // through G90, and the slope lookup on the next line reads those delays.
        ne_network_input_block_delayed(args, s);
        // The chain rule through z(t - tau) needs the slope of z there, not its value.
        ne_delay_history_slopes_or_zero(d->history, time_of(args), d->history->delays,
                                        b->delay_diagonal);
    }
    // The status of the matrix expression is not propagated; the method always returns 0.
    pm_expr_evaluate(b->total, args, static_cast<PmRealVector*>(result));
    return 0;
}

// Method 28: the G38/G39 evaluator with the converted delayed values and start time.
int32_t extra_jacobian(NeSystem* s, const NeDaeArgs* args, void* result) {
    Data* d = ne_network_adapter_data(s);
    const NeDaeArgsExt ext = ne_network_input_block_delayed(args, s);
    // The converted delayed values and start time are copied into the adapter's own vectors before
    // the extra expression is evaluated, so it sees this call's values.
    pm_real_vector_copy(d->extra_delayed, &ext.delayed);
    pm_real_vector_copy(d->extra_start_time, &ext.start_time);
    pm_expr_evaluate(d->extra, args, static_cast<PmRealVector*>(result));
    return 0;
}

// Method 85: records one sample of the delayed expressions at the block's time.
int32_t delay_update(NeSystem* s, const NeDaeArgs* args, void*) {
    Data* d = ne_network_adapter_data(s);
    // Without a delay history there is nothing to record, and the method returns 0.
    if (d->history == nullptr) return 0;
    NeGeneratedNetwork* g = d->network;
    // The plain block is used here, so the recorded sample comes from the current values computed
    // by G89, with no history lookup.
    const NeDaeArgsExt ext = ne_network_input_block(args, s);
    NeDelayHistory* h = d->history;
    // G89 fills the values to record and G91 the largest delays, both into the history's buffers.
    // Only the record call's status is returned.
    g->methods[NE_G89_DELAYED_TO_RECORD](g, &ext, h->to_record);
    g->methods[NE_G91_DELAY_MAXIMA](g, &ext, h->maximum_delays);
    return ne_delay_history_record(h, time_of(args), h->to_record, h->maximum_delays);
}

// System method -> network method for the forwarded methods.
constexpr std::pair<NeSystemMethodId, NeNetworkMethodId> kForwarded[] = {
    {NE_M3_MASS_DX_VALUES, NE_G4_MASS_DX_VALUES},
    {NE_M5_MASS_DD_VALUES, NE_G6_MASS_DD_VALUES},
    {NE_M7_MASS_DU_VALUES, NE_G8_MASS_DU_VALUES},
    {NE_M9_MASS_DPARAM_VALUES, NE_G12_MASS_DPARAM_VALUES},
    {NE_M11_MASS_DT_VALUES, NE_G10_MASS_DT_VALUES},
    {NE_M16_EQUATION_FLAGS_D, NE_G23_EQUATION_FLAGS_D},
    {NE_M20_DFDX_DPARAM_VALUES, NE_G33_DFDX_DPARAM_VALUES},
    {NE_M30_DFDD_VALUES, NE_G31_DFDD_VALUES},
    {NE_M31_OUTPUTS, NE_G61_OUTPUTS},
    {NE_M33_DYDX_VALUES, NE_G63_DYDX_VALUES},
    {NE_M37_DYDU_VALUES, NE_G65_DYDU_VALUES},
    {NE_M41_DYDT_VALUES, NE_G67_DYDT_VALUES},
    {NE_M47_START_VALUES, NE_G41_START_VALUES},
    {NE_M48_TARGET_RESIDUALS, NE_G42_TARGET_RESIDUALS},
    {NE_M50_TARGET_DX_VALUES, NE_G46_TARGET_DX_VALUES},
    {NE_M52_TARGET_DD_VALUES, NE_G48_TARGET_DD_VALUES},
    {NE_M54_TARGET_CLASSES, NE_G43_TARGET_CLASSES},
    {NE_M55_TARGET_FLAGS_A, NE_G44_TARGET_FLAGS_A},
    {NE_M56_TARGET_FLAGS_NO_XDOT, NE_G45_TARGET_FLAGS_NO_XDOT},
    {NE_M58_TARGET_DXDOT_VALUES, NE_G52_TARGET_DXDOT_VALUES},
    {NE_M60_TARGET_DXDOT_DX_VALUES, NE_G54_TARGET_DXDOT_DX_VALUES},
    {NE_M62_TARGET_DXDOT_DD_VALUES, NE_G56_TARGET_DXDOT_DD_VALUES},
    {NE_M63_ZERO_CROSSINGS, NE_G69_ZERO_CROSSINGS},
    {NE_M64_INT_ARGS, NE_G68_INT_ARGS},
    {NE_M69_EQUATION_FLAGS_E, NE_G40_EQUATION_FLAGS_E},
    {NE_M72_FIXED_VARIABLES, NE_G116_FIXED_VARIABLES},
    {NE_M73_SELECTED_VARIABLES, NE_G117_SELECTED_VARIABLES},
    {NE_M82_RUNTIME_ASSERTIONS, NE_G85_RUNTIME_ASSERTIONS},
    {NE_M83_PARAMETER_ASSERTIONS, NE_G86_PARAMETER_ASSERTIONS},
    {NE_M84_INITIAL_ASSERTIONS, NE_G87_INITIAL_ASSERTIONS},
    {NE_M86_RECORD_VALUES_A, NE_G98_OBSERVABLES_CONSTANT},
    {NE_M87_RECORD_VALUES, NE_G99_OBSERVABLES_RECORD},
    {NE_M88_RECORD_FLAGS, NE_G101_OBSERVABLE_FLAGS},
    {NE_M89_VARIABLE_TOLERANCES, NE_G114_VARIABLE_TOLERANCES},
    {NE_M90_EQUATION_TOLERANCES, NE_G115_EQUATION_TOLERANCES},
    {NE_M91_LOWER_BOUNDS, NE_G118_LOWER_BOUNDS},
    {NE_M92_UPPER_BOUNDS, NE_G119_UPPER_BOUNDS},
    {NE_M93_DISCRETE_MASK_A, NE_G76_DISCRETE_MASK_A},
    {NE_M94_MODE_MASK_A, NE_G77_MODE_MASK_A},
    {NE_M95_DISCRETE_MASK_B, NE_G78_DISCRETE_MASK_B},
    {NE_M96_MODE_MASK_B, NE_G79_MODE_MASK_B},
    {NE_M97_REAL_EXTRAS, NE_G70_REAL_EXTRAS},
    {NE_M98_INT_EXTRAS, NE_G71_INT_EXTRAS},
    {NE_M99_DISCRETE_VALUES_A, NE_G72_DISCRETE_VALUES_A},
    {NE_M100_MODE_VALUES_A, NE_G73_MODE_VALUES_A},
    {NE_M101_DISCRETE_VALUES_B, NE_G74_DISCRETE_VALUES_B},
    {NE_M102_MODE_VALUES_B, NE_G75_MODE_VALUES_B},
};
// These methods always answer from cache[K], whatever the arguments: the mass and Jacobian
// patterns, the flag and sample vectors, and the constant matrix parts.
constexpr NeSystemMethodId kCached[] = {
    NE_M0_MASS_PATTERN,
    NE_M2_MASS_DX_PATTERN,
    NE_M4_MASS_DD_PATTERN,
    NE_M6_MASS_DU_PATTERN,
    NE_M8_MASS_DPARAM_PATTERN,
    NE_M10_MASS_DT_PATTERN,
    NE_M13_EQUATION_FLAGS_A,
    NE_M14_EQUATION_FLAGS_B,
    NE_M15_EQUATION_FLAGS_C,
    NE_M17_DFDX_PATTERN,
    NE_M19_DFDX_DPARAM_PATTERN,
    NE_M21_DFDX_EXT_PATTERN,
    NE_M22_DFDU_PATTERN,
    NE_M24_DFDU_EXT_PATTERN,
    NE_M25_DFDT_PATTERN,
    NE_M27_DF_EXTRA_PATTERN,
    NE_M29_DFDD_PATTERN,
    NE_M32_DYDX_PATTERN,
    NE_M34_Y_VARS_A_PATTERN,
    NE_M35_Y_VARS_B_PATTERN,
    NE_M36_DYDU_PATTERN,
    NE_M38_Y_INPUTS_PATTERN,
    NE_M39_Y_BLOCKS_PATTERN,
    NE_M40_DYDT_PATTERN,
    NE_M49_TARGET_DX_PATTERN,
    NE_M51_TARGET_DD_PATTERN,
    NE_M53_TARGET_DU_PATTERN,
    NE_M57_TARGET_DXDOT_PATTERN,
    NE_M59_TARGET_DXDOT_DX_PATTERN,
    NE_M61_TARGET_DXDOT_DD_PATTERN,
    NE_M66_NONCONST_DFDX,
    NE_M67_NONCONST_DFDU,
    NE_M68_NONCONST_DFDT,
    NE_M70_SAMPLE_OFFSETS,
    NE_M71_SAMPLE_PERIODS,
    NE_M74_CONST_A_VALUES,
    NE_M75_CONST_A_PATTERN,
    NE_M76_CONST_B_VALUES,
    NE_M77_CONST_B_PATTERN,
    NE_M78_CONST_C_VALUES,
    NE_M79_CONST_C_PATTERN,
    NE_M80_CONST_D_VALUES,
    NE_M81_CONST_D_PATTERN,
};

// A fold over the table. forward takes its network slot as a template argument, which is why
// kForwarded must be constexpr.
template <size_t... I>
void install_forwarded(NeSystem* s, std::index_sequence<I...>) {
    ((s->method[kForwarded[I].first] = forward<kForwarded[I].second>), ...);
}
// Same as above for the cached list, with one instantiation of cached per entry.
template <size_t... I>
void install_cached(NeSystem* s, std::index_sequence<I...>) {
    ((s->method[kCached[I]] = cached<kCached[I]>), ...);
}

}  // namespace

// Assignment order decides the result. Every slot starts as nothing, then the two tables fill
// their slots, then the specific functions below overwrite theirs; a later assignment to the same
// slot wins.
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
    // Copies delayed values onward from the stored parameter block. The delayed values and start
    // time therefore come from that block unchanged, and the copied headers share its data.
    std::memcpy(&ext.delayed, &d->parameters->delayed, sizeof(NeDaeArgsExt) - sizeof(NeDaeArgs));
    return ext;
}

NeDaeArgsExt ne_network_input_block_delayed(const NeDaeArgs* args, NeSystem* system) {
    NeDaeArgsExt ext = ne_network_input_block(args, system);
    Data* d = ne_network_adapter_data(system);
    NeDelayHistory* h = d->history;
    // With no history, the plain block is returned and its delayed values are the stored ones.
    if (h == nullptr) return ext;
    NeGeneratedNetwork* g = d->network;
    // G90 gives the delay times and G88 the current values of the delayed expressions. Both must
    // be filled before the history lookup, which takes each value at time minus its delay or the
    // current value instead.
    g->methods[NE_G90_DELAY_TIMES](g, &ext, h->delays);
    g->methods[NE_G88_DELAYED_CURRENT](g, &ext, h->current);
    ne_delay_history_eval_or_current(h, time_of(args), h->delays, h->current, &ext.delayed);
    return ext;
}
