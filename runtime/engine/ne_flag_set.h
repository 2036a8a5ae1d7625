#pragma once
// Equation flag bundles and truth tests over the flag methods of a network system.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/pm_vector.h"

// The eight per-equation flag vectors of methods 66, 67, 68, 69, 13, 14, 15, 16.
struct NeFlagSet {
    PmBoolVector* m66;
    PmBoolVector* m67;
    PmBoolVector* m68;
    PmBoolVector* m69;
    PmBoolVector* m13;
    PmBoolVector* m14;
    PmBoolVector* m15;
    PmBoolVector* m16;
};
static_assert(sizeof(NeFlagSet) == 8 * 8);

inline constexpr int ne_flag_set_methods[8] = {NE_M66_NONCONST_DFDX,    NE_M67_NONCONST_DFDU,
                                               NE_M68_NONCONST_DFDT,    NE_M69_EQUATION_FLAGS_E,
                                               NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B,
                                               NE_M15_EQUATION_FLAGS_C, NE_M16_EQUATION_FLAGS_D};

// Evaluates the eight methods into new vectors (NULL when out of memory).
NeFlagSet* ne_system_eval_flag_set(NeSystem* system, const NeDaeArgs* args, PmAllocator* allocator);
// Copies each vector of the source into the destination (same sizes).
void ne_flag_set_copy(NeFlagSet* destination, const NeFlagSet* source);
void ne_flag_set_free(NeFlagSet* set, PmAllocator* allocator);

// Evaluates flag method k and tells whether no entry equals 1; false when its result could not
// be had, which *evaluated (when given) tells apart.
bool ne_system_method_none_true(NeSystem* system, const NeDaeArgs* args, PmAllocator* allocator,
                                int32_t k, bool* evaluated = nullptr);

// Whether any entry of flag method k is set at the zero block, into *any; false (*any
// untouched) when the evaluation ran out of memory.
bool ne_system_flag_any_set_at_zero(NeSystem* system, int32_t k, bool* any, PmAllocator* allocator);

// Tests over a zero argument block sized from the record.
bool ne_system_m66_none_set(NeSystem* system, PmAllocator* allocator);
bool ne_system_m67_none_set(NeSystem* system, PmAllocator* allocator);
bool ne_system_m68_none_set(NeSystem* system, PmAllocator* allocator);
bool ne_system_m13_any_set(NeSystem* system, PmAllocator* allocator);
// False when an entry set in the mask is clear in method 14, else true.
bool ne_system_m14_covers(NeSystem* system, const PmBoolVector* mask, PmAllocator* allocator);

// The zero argument block the tests evaluate at (time has one entry).
NeDaeArgs* ne_system_zero_args(const NeSystem* system, PmAllocator* allocator);
