#pragma once
// Discrete sample rates: the table of reduced offsets and distinct rates that maps the
// host's per-rate hit flags back to the network's rates, and the period arithmetic
// (fundamental step, common step of two periods) that the sample schedulers need.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeSampleTimeTable {
    void* data;             // private record
    PmRealVector* offsets;  // first table vector: reduced offsets of the distinct rates
    PmRealVector* periods;  // second table vector: periods of the distinct rates
    PmIntVector* hits;      // one flag per rate of the network
    // flags: one per distinct rate; t: the current time.
    void (*update)(NeSampleTimeTable* self, const PmIntVector* flags, double t);
    void (*destroy)(NeSampleTimeTable* self);
};
static_assert(sizeof(NeSampleTimeTable) == 6 * 8);

// The two vectors are kept (not copied) and must outlive the table; both hold one entry per
// rate. NULL when an allocation fails.
NeSampleTimeTable* ne_sample_time_table_create(const PmRealVector* offsets,
                                               const PmRealVector* periods, PmAllocator* allocator);

// A step every period and offset is a multiple of, and the smallest offset (reported as 0
// when it is not 0). Needs at least one rate; with none, step and offset are 0.
void ne_fundamental_sample_step(const PmRealVector* periods, const PmRealVector* offsets,
                                double* step, double* min_offset);
// The largest step that divides both periods, found by rational approximation of b/a.
double ne_period_gcd(double a, double b);
// True when a = b, or both have the same sign and a/b approximates to 1/1.
bool ne_periods_commensurate_one(double a, double b);
// The nearest integer, ties toward minus infinity; saturated to the int32 range, NaN -> 0.
int32_t ne_round_half_down(double x);
// The same nearest integer kept in double, without the int32 saturation (NaN stays NaN).
double ne_round_half_down_wide(double x);
// Continued-fraction approximation P/Q of x >= 0 to within max(x, 1)·eps; a convergent that
// no longer fits in 32 bits is not taken.
void ne_rational_approx(double x, uint32_t* P, uint32_t* Q);
// In-place quicksort of n elements; leaves the array unsorted when its scratch element cannot
// be allocated.
void ne_sort_doubles(void* array, size_t n, size_t element_size,
                     int (*compare)(const void* a, const void* b));
// -1, 0 or 1 for two doubles (a NaN compares as greater).
int ne_compare_doubles(const void* a, const void* b);
