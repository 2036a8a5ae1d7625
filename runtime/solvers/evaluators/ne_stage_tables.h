#pragma once
// Method tables of the stages that compute their matrix methods as matrix functions (the
// frequency-time stage, the reduced system): stored patterns, values evaluated on the
// stage's own form of the argument block, stored flag results and plain forwards.

#include <array>
#include <cstdint>
#include <utility>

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
    {0, 1},   {2, 3},   {4, 5},   {6, 7},   {10, 11}, {17, 18}, {22, 23}, {25, 26},
    {27, 28}, {29, 30}, {32, 33}, {36, 37}, {40, 41}, {43, 44}, {45, 46}, {49, 50},
    {51, 52}, {57, 58}, {59, 60}, {61, 62}, {75, 74}, {77, 76}, {79, 78}, {81, 80}};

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
// flags[8] for methods 66, 67, 68, 69, 13, 14, 15, 16), pattern_only (the seven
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
    // the methods that write nothing (8, 9, 19, 20).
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
        for (int k : {8, 9, 19, 20}) s->method[k] = ne_stage_no_op;
        constexpr int flag_methods[8] = {66, 67, 68, 69, 13, 14, 15, 16};
        const NeSystemMethod flags[8] = {flag_result<0>, flag_result<1>, flag_result<2>,
                                         flag_result<3>, flag_result<4>, flag_result<5>,
                                         flag_result<6>, flag_result<7>};
        for (int i = 0; i < 8; ++i) s->method[flag_methods[i]] = flags[i];
    }
};
