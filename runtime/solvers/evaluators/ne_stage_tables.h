#pragma once
// Method tables of the stages that compute their matrix methods as matrix functions (the
// frequency-time stage, the reduced system): stored patterns, values evaluated on the
// stage's own form of the argument block, stored flag results and plain forwards.

#include <array>
#include <cstdint>
#include <utility>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

// A matrix method pair: pattern method, values method (the constant matrices 74 to 80
// give their values first, their patterns after).
struct NeStagePair {
    int pattern;
    int values;
};
inline constexpr int NE_STAGE_PAIR_COUNT = 24;
inline constexpr NeStagePair ne_stage_pairs[NE_STAGE_PAIR_COUNT] = {
    {NE_M0_MASS_PATTERN, NE_M1_MASS_VALUES},
    {NE_M2_MASS_DX_PATTERN, NE_M3_MASS_DX_VALUES},
    {NE_M4_MASS_DD_PATTERN, NE_M5_MASS_DD_VALUES},
    {NE_M6_MASS_DU_PATTERN, NE_M7_MASS_DU_VALUES},
    {NE_M10_MASS_DT_PATTERN, NE_M11_MASS_DT_VALUES},
    {NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES},
    {NE_M22_DFDU_PATTERN, NE_M23_DFDU_VALUES},
    {NE_M25_DFDT_PATTERN, NE_M26_DFDT_VALUES},
    {NE_M27_DF_EXTRA_PATTERN, NE_M28_DF_EXTRA_VALUES},
    {NE_M29_DFDD_PATTERN, NE_M30_DFDD_VALUES},
    {NE_M32_DYDX_PATTERN, NE_M33_DYDX_VALUES},
    {NE_M36_DYDU_PATTERN, NE_M37_DYDU_VALUES},
    {NE_M40_DYDT_PATTERN, NE_M41_DYDT_VALUES},
    {NE_M43_DGDX_PATTERN, NE_M44_DGDX_VALUES},
    {NE_M45_DGDD_PATTERN, NE_M46_DGDD_VALUES},
    {NE_M49_TARGET_DX_PATTERN, NE_M50_TARGET_DX_VALUES},
    {NE_M51_TARGET_DD_PATTERN, NE_M52_TARGET_DD_VALUES},
    {NE_M57_TARGET_DXDOT_PATTERN, NE_M58_TARGET_DXDOT_VALUES},
    {NE_M59_TARGET_DXDOT_DX_PATTERN, NE_M60_TARGET_DXDOT_DX_VALUES},
    {NE_M61_TARGET_DXDOT_DD_PATTERN, NE_M62_TARGET_DXDOT_DD_VALUES},
    {NE_M75_CONST_A_PATTERN, NE_M74_CONST_A_VALUES},
    {NE_M77_CONST_B_PATTERN, NE_M76_CONST_B_VALUES},
    {NE_M79_CONST_C_PATTERN, NE_M78_CONST_C_VALUES},
    {NE_M81_CONST_D_PATTERN, NE_M80_CONST_D_VALUES},
};

// Index of the pair of method k (pattern or values), or -1.
constexpr int ne_stage_pair_index(int k) {
    for (int i = 0; i < NE_STAGE_PAIR_COUNT; ++i)
        if (ne_stage_pairs[i].pattern == k || ne_stage_pairs[i].values == k) return i;
    return -1;
}

int32_t ne_stage_no_op(NeSystem* self, const NeDaeArgs* args, void* result);
int32_t ne_stage_all_false(NeSystem* self, const NeDaeArgs* args, void* result);
// Index after the last non-empty row or column (0 for an empty pattern): the
// differential-variable count a mass-matrix pattern gives.
uint64_t ne_pattern_extent(const PmSparsityPattern* pattern);
// Pattern method k of the system at the block, copied under the allocator; NULL when
// memory runs out.
PmSparsityPattern* ne_system_pattern_at(NeSystem* system, const NeDaeArgs* args, int k,
                                        PmAllocator* allocator);
// Pattern method k as a constant with zero values over the block, for trees that only
// give patterns.
PmMatrixExpr* ne_pattern_method_constant(NeSystem* system, const NeDaeArgs* args, int k,
                                         PmAllocator* allocator);
// The value map K with vec(C P B) = K vec(P), P pattern method k at the block (C may be
// NULL: vec(P B) = K vec(P)). NULL when memory runs out.
PmSparseMatrix* ne_method_product_expansion(NeSystem* system, const NeDaeArgs* args, int k,
                                            const PmSparseMatrix* left, const PmSparseMatrix* right,
                                            PmAllocator* allocator);

// Stage supplies: Data (its private record, with fn[NE_STAGE_PAIR_COUNT], patterns[7] and
// flags[8] for the methods of ne_flag_set_methods, in its order), pattern_only (the seven
// pattern-only methods in the order of Data::patterns), block(data, args, values method)
// (the block a values method is evaluated on) and forward(self, args, k, result).
template <class Stage>
struct NeStageTables {
    using Data = typename Stage::Data;
    static Data* data(NeSystem* s) { return static_cast<Data*>(s->w416_private); }
    static constexpr int pattern_slot(int k) {
        for (int i = 0; i < 7; ++i)
            if (Stage::pattern_only[i] == k) return i;
        return -1;
    }

    template <int K>
    static int32_t fn_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
        pm_pattern_copy(static_cast<PmSparsityPattern*>(result),
                        data(s)->fn[ne_stage_pair_index(K)]->pattern);
        return 0;
    }
    // The values whatever the wrapped evaluations inside report.
    template <int K>
    static int32_t fn_values(NeSystem* s, const NeDaeArgs* args, void* result) {
        Data* d = data(s);
        pm_expr_evaluate(d->fn[ne_stage_pair_index(K)], Stage::block(d, args, K),
                         static_cast<PmRealVector*>(result));
        return 0;
    }
    template <int K>
    static int32_t stored_pattern(NeSystem* s, const NeDaeArgs*, void* result) {
        pm_pattern_copy(static_cast<PmSparsityPattern*>(result),
                        data(s)->patterns[pattern_slot(K)]);
        return 0;
    }
    template <int K>
    static int32_t forwarded(NeSystem* s, const NeDaeArgs* args, void* result) {
        return Stage::forward(s, args, K, result);
    }
    template <int I>
    static int32_t flag_result(NeSystem* s, const NeDaeArgs*, void* result) {
        pm_bool_vector_copy(static_cast<PmBoolVector*>(result), data(s)->flags[I]);
        return 0;
    }

    template <int... K>
    static constexpr auto forward_table(std::integer_sequence<int, K...>) {
        return std::array<NeSystemMethod, sizeof...(K)>{forwarded<K>...};
    }
    template <int... I>
    static constexpr auto pair_table(std::integer_sequence<int, I...>) {
        return std::array<std::pair<NeSystemMethod, NeSystemMethod>, sizeof...(I)>{
            std::pair<NeSystemMethod, NeSystemMethod>{fn_pattern<ne_stage_pairs[I].pattern>,
                                                      fn_values<ne_stage_pairs[I].values>}...};
    }
    template <int... I>
    static constexpr auto pattern_table(std::integer_sequence<int, I...>) {
        return std::array<NeSystemMethod, sizeof...(I)>{stored_pattern<Stage::pattern_only[I]>...};
    }

    // Every method forwarded, then the pairs, the stored patterns, the flag results and
    // the methods that write nothing (the derivatives over the run-time parameters).
    static void install(NeSystem* s) {
        static constexpr auto fwd =
            forward_table(std::make_integer_sequence<int, NE_SYSTEM_METHOD_COUNT>{});
        static constexpr auto pairs =
            pair_table(std::make_integer_sequence<int, NE_STAGE_PAIR_COUNT>{});
        static constexpr auto patterns = pattern_table(std::make_integer_sequence<int, 7>{});
        for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) s->method[k] = fwd[k];
        for (int i = 0; i < NE_STAGE_PAIR_COUNT; ++i) {
            s->method[ne_stage_pairs[i].pattern] = pairs[i].first;
            s->method[ne_stage_pairs[i].values] = pairs[i].second;
        }
        for (int i = 0; i < 7; ++i) s->method[Stage::pattern_only[i]] = patterns[i];
        for (NeSystemMethodId k : {NE_M8_MASS_DPARAM_PATTERN, NE_M9_MASS_DPARAM_VALUES,
                                   NE_M19_DFDX_DPARAM_PATTERN, NE_M20_DFDX_DPARAM_VALUES})
            s->method[k] = ne_stage_no_op;
        const NeSystemMethod flags[8] = {flag_result<0>, flag_result<1>, flag_result<2>,
                                         flag_result<3>, flag_result<4>, flag_result<5>,
                                         flag_result<6>, flag_result<7>};
        for (int i = 0; i < 8; ++i) s->method[ne_flag_set_methods[i]] = flags[i];
    }
};
