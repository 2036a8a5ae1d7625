// Flag bundles and flag-method tests of a network system.

#include "runtime/engine/ne_flag_set.h"

namespace {

// Treats the set as an array of eight vector pointers starting at m66, so index i holds the result
// of ne_flag_set_methods[i]; the size assert on NeFlagSet keeps that layout.
PmBoolVector** slots(NeFlagSet* set) {
    return &set->m66;  // the eight vectors are consecutive words
}

const PmBoolVector* const* slots(const NeFlagSet* set) { return &set->m66; }

// An empty vector answers false.
bool any_entry(const PmBoolVector* v, bool (*test)(uint8_t)) {
    for (size_t i = 0; i < v->count; ++i)
        if (test(v->data[i])) return true;
    return false;
}

// is_one accepts only the byte 1 and is_set accepts any nonzero byte, so a byte of 2 is set but is
// not one.
bool is_one(uint8_t b) { return b == 1; }
bool is_set(uint8_t b) { return b != 0; }

// Evaluates flag method k at a zero block; NULL when out of memory.
PmBoolVector* eval_at_zero(NeSystem* system, int k, PmAllocator* a) {
    // A fresh zero block is built and freed for every evaluation.
    NeDaeArgs* args = ne_system_zero_args(system, a);
    if (args == nullptr) return nullptr;
    auto* v = static_cast<PmBoolVector*>(system->w400_eval_into_new(system, args, a, k));
    ne_dae_args_free(args, a);
    // The caller owns v and must free it through system->free[k], the routine for the same method
    // number.
    return v;
}

// A failed evaluation answers "some entry set", the answer that enables nothing.
bool zero_block_any_set(NeSystem* system, int k, PmAllocator* a) {
    // Starting at true makes a failed evaluation, which leaves any untouched, read as "some entry
    // set": the none_set tests then answer false and ne_system_m13_any_set answers true.
    bool any = true;
    ne_system_flag_any_set_at_zero(system, k, &any, a);
    return any;
}

}  // namespace

bool ne_system_flag_any_set_at_zero(NeSystem* system, int32_t k, bool* any, PmAllocator* a) {
    PmBoolVector* v = eval_at_zero(system, k, a);
    if (v == nullptr) return false;
    *any = any_entry(v, is_set);
    system->free[k](v, a);
    return true;
}

NeDaeArgs* ne_system_zero_args(const NeSystem* system, PmAllocator* allocator) {
    NeDaeSizes sizes;
    // Slots not set below keep the values ne_dae_sizes_init gives them; the input count fills both
    // slots 3 and 4.
    ne_dae_sizes_init(&sizes);
    sizes.count[0] = system->w8_modes;
    sizes.count[1] = system->w7_int_args;
    sizes.count[2] = 1;
    sizes.count[3] = system->w4_inputs;
    sizes.count[4] = system->w4_inputs;
    sizes.count[5] = system->w1_variables;
    sizes.count[6] = system->w6_discrete_states;
    sizes.count[7] = system->w21_sample_rates;
    sizes.count[8] = system->w9_real_extras;
    sizes.count[9] = system->w10_int_extras;
    return ne_dae_args_create(&sizes, allocator);
}

NeFlagSet* ne_system_eval_flag_set(NeSystem* system, const NeDaeArgs* args,
                                   PmAllocator* allocator) {
    NeFlagSet* set = pm_alloc<NeFlagSet>(allocator, 1);
    if (set == nullptr) return nullptr;
    PmBoolVector** v = slots(set);
    for (int i = 0; i < 8; ++i) {
        // Vector i comes from method ne_flag_set_methods[i], so m66 holds method 66's flags and
        // m13 holds method 13's.
        v[i] = static_cast<PmBoolVector*>(
            system->w400_eval_into_new(system, args, allocator, ne_flag_set_methods[i]));
        if (v[i] == nullptr) {
            // On the first failed evaluation the partly filled set is freed, so the caller gets
            // NULL and owns nothing.
            ne_flag_set_free(set, allocator);
            return nullptr;
        }
    }
    return set;
}

void ne_flag_set_copy(NeFlagSet* destination, const NeFlagSet* source) {
    PmBoolVector** d = slots(destination);
    const PmBoolVector* const* s = slots(source);
    // The copy goes pair by pair, so both sets must come from the same system for their sizes to
    // match.
    for (int i = 0; i < 8; ++i) pm_bool_vector_copy(d[i], s[i]);
}

void ne_flag_set_free(NeFlagSet* set, PmAllocator* allocator) {
    if (set == nullptr) return;
    PmBoolVector** v = slots(set);
    for (int i = 0; i < 8; ++i)
        if (v[i] != nullptr) pm_bool_vector_free(v[i], allocator);
    allocator->release(allocator, set);
}

bool ne_system_method_none_true(NeSystem* system, const NeDaeArgs* args, PmAllocator* allocator,
                                int32_t k, bool* evaluated) {
    auto* v = static_cast<PmBoolVector*>(system->w400_eval_into_new(system, args, allocator, k));
    // Lets the caller tell a false caused by a failed evaluation from a false caused by an entry
    // equal to 1.
    if (evaluated != nullptr) *evaluated = v != nullptr;
    if (v == nullptr) return false;
    // Only entries exactly equal to 1 count, so a vector holding only 0 and 2 answers true.
    const bool none = !any_entry(v, is_one);
    system->free[k](v, allocator);
    return none;
}

bool ne_system_m66_none_set(NeSystem* system, PmAllocator* allocator) {
    return !zero_block_any_set(system, NE_M66_NONCONST_DFDX, allocator);
}

bool ne_system_m67_none_set(NeSystem* system, PmAllocator* allocator) {
    return !zero_block_any_set(system, NE_M67_NONCONST_DFDU, allocator);
}

bool ne_system_m68_none_set(NeSystem* system, PmAllocator* allocator) {
    return !zero_block_any_set(system, NE_M68_NONCONST_DFDT, allocator);
}

bool ne_system_m13_any_set(NeSystem* system, PmAllocator* allocator) {
    return zero_block_any_set(system, NE_M13_EQUATION_FLAGS_A, allocator);
}

bool ne_system_m14_covers(NeSystem* system, const PmBoolVector* mask, PmAllocator* allocator) {
    PmBoolVector* v = eval_at_zero(system, NE_M14_EQUATION_FLAGS_B, allocator);
    // Running out of memory also answers false.
    if (v == nullptr) return false;
    bool covers = true;
    // Only the mask's length is walked; a set mask entry past the end of method 14's vector counts
    // as clear, so a mask of 4 entries with entry 3 set against a 3-entry result gives false.
    for (size_t i = 0; i < mask->count; ++i)
        if (mask->data[i] != 0 && (i >= v->count || v->data[i] == 0)) covers = false;
    system->free[NE_M14_EQUATION_FLAGS_B](v, allocator);
    return covers;
}
