// Argument blocks at which network-system methods are evaluated, and their sizes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

// Ten vectors in this fixed order; code also addresses them by number 0..9.
struct NeDaeArgs {
    PmIntVector modes;           // 0
    PmIntVector int_discrete;    // 1 integer discrete values
    PmRealVector time;           // 2 one entry
    PmRealVector inputs;         // 3
    PmRealVector input_derivs;   // 4
    PmRealVector vars;           // 5 continuous variables
    PmRealVector real_discrete;  // 6
    PmIntVector sample_hits;     // 7 one per discrete rate
    PmRealVector reals;          // 8 further reals
    PmIntVector ints;            // 9 further integers
};
static_assert(sizeof(NeDaeArgs) == 160);
static_assert(offsetof(NeDaeArgs, time) == 2 * 16 && offsetof(NeDaeArgs, vars) == 5 * 16 &&
              offsetof(NeDaeArgs, ints) == 9 * 16);

// The twenty-vector form taken by a generated network: vectors 0..9 as above, then
// delayed values, start time, three integer and one real parameter vector, and the
// three integer and one real derived-parameter vectors.
struct NeDaeArgsExt {
    PmIntVector modes;           // 0
    PmIntVector int_discrete;    // 1
    PmRealVector time;           // 2
    PmRealVector inputs;         // 3
    PmRealVector input_derivs;   // 4
    PmRealVector vars;           // 5
    PmRealVector real_discrete;  // 6
    PmIntVector sample_hits;     // 7
    PmRealVector reals;          // 8
    PmIntVector ints;            // 9
    PmRealVector delayed;        // 10
    PmRealVector start_time;     // 11 one entry
    PmIntVector param_i0;        // 12
    PmIntVector param_i1;        // 13
    PmIntVector param_i2;        // 14
    PmRealVector param_r;        // 15
    PmIntVector derived_i0;      // 16
    PmIntVector derived_i1;      // 17
    PmIntVector derived_i2;      // 18
    PmRealVector derived_r;      // 19
};
static_assert(sizeof(NeDaeArgsExt) == 320);
static_assert(offsetof(NeDaeArgsExt, delayed) == 10 * 16 &&
              offsetof(NeDaeArgsExt, param_r) == 15 * 16 &&
              offsetof(NeDaeArgsExt, derived_r) == 19 * 16);

// Element counts; count k belongs to vector k.
struct NeDaeSizes {
    size_t count[10];
};
struct NeDaeSizesExt {
    size_t count[20];
};
static_assert(sizeof(NeDaeSizes) == 80 && sizeof(NeDaeSizesExt) == 160);

NeDaeSizes* ne_dae_sizes_init(NeDaeSizes* sizes);
NeDaeSizes* ne_dae_sizes_of_args(NeDaeSizes* out, const NeDaeArgs* args);
// A new zeroed block with the given counts; NULL (nothing leaked) when an allocation fails.
NeDaeArgs* ne_dae_args_create(const NeDaeSizes* sizes, PmAllocator* a);
void ne_dae_args_free(NeDaeArgs* args, PmAllocator* a);
void ne_dae_args_copy_values(NeDaeArgs* dst, const NeDaeArgs* src);
// Vector by vector, the entries both blocks hold: a longer source is cut, never overruns.
void ne_dae_args_copy_overlap(NeDaeArgs* dst, const NeDaeArgs* src);
NeDaeArgs* ne_dae_args_clone(const NeDaeArgs* src, PmAllocator* a);
// Bytewise over a's counts, vector by vector, stopping at the first difference.
int ne_dae_args_equal(const NeDaeArgs* a, const NeDaeArgs* b);
int ne_dae_sizes_equal(const NeDaeSizes* a, const NeDaeSizes* b);

NeDaeSizesExt* ne_dae_sizes_ext_init(NeDaeSizesExt* sizes);
NeDaeSizesExt* ne_dae_sizes_ext_of_args(NeDaeSizesExt* out, const NeDaeArgsExt* args);
NeDaeArgsExt* ne_dae_args_ext_create(const NeDaeSizesExt* sizes, PmAllocator* a);
void ne_dae_args_ext_free(NeDaeArgsExt* args, PmAllocator* a);
void ne_dae_args_ext_copy_values(NeDaeArgsExt* dst, const NeDaeArgsExt* src);
NeDaeArgsExt* ne_dae_args_ext_clone(const NeDaeArgsExt* src, PmAllocator* a);
int ne_dae_args_ext_equal(const NeDaeArgsExt* a, const NeDaeArgsExt* b);
int ne_dae_sizes_ext_equal(const NeDaeSizesExt* a, const NeDaeSizesExt* b);
