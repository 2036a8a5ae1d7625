// Evaluating what the elimination analysis reads and handing its map to the reduced system.

#include "runtime/transforms/stages/ne_eliminate_variables.h"

#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/transforms/stages/ne_elimination_map.h"
#include "runtime/transforms/stages/ne_reduced_system.h"

// Builds a zero argument block, evaluates the three constant Jacobian patterns and their values at
// it, reads the equation flags and record masks, and asks the analysis for a map. Every
// intermediate is freed here except the flag set, which goes to the reduced system along with the
// map.
NeSystem* ne_system_eliminate_variables(NeSystem* s, PmAllocator* a) {
    NeDaeArgs* args = ne_system_zero_args(s, a);
    if (!args) {
        ne_system_release(s, a);
        return nullptr;
    }
    constexpr NeSystemMethodId kMethods[6] = {NE_M17_DFDX_PATTERN, NE_M22_DFDU_PATTERN,
                                              NE_M25_DFDT_PATTERN, NE_M18_DFDX_VALUES,
                                              NE_M23_DFDU_VALUES,  NE_M26_DFDT_VALUES};
    void* r[6] = {};
    bool ok = true;
    // All six are evaluated even after one fails, because ok stands on the right of &&. Each slot
    // then holds NULL or a result, and the loop below frees each result with its own method's
    // free.
    for (int i = 0; i < 6; ++i) ok = (r[i] = s->w400_eval_into_new(s, args, a, kMethods[i])) && ok;
    NeFlagSet* flags = ok ? ne_system_eval_flag_set(s, args, a) : nullptr;
    const size_t n = s->w1_variables;
    PmBoolVector* kind12 = ne_equation_kind_mask_12(s->w62_equations, n, a);
    PmBoolVector* kind3 = ne_equation_kind_mask(s->w62_equations, n, 3, a);
    PmBoolVector* kind4 = ne_equation_kind_mask(s->w62_equations, n, 4, a);
    PmBoolVector* keep = ne_variable_keep_mask(s->w64_variables, n, a);
    NeEliminationMap* map = nullptr;
    bool declined = false;
    // A missing flag set or mask leaves map NULL with declined false, which ends below as running
    // out of memory.
    if (flags && kind12 && kind3 && kind4 && keep) {
        auto P = [&](int i) { return static_cast<const PmSparsityPattern*>(r[i]); };
        auto V = [&](int i) { return static_cast<const PmRealVector*>(r[i]); };
        map = ne_elimination_map_create(P(0), P(1), P(2), V(3), V(4), V(5), flags->m66, flags->m67,
                                        flags->m68, flags->m13, kind12, kind3, kind4, keep,
                                        s->w3_differential, 1, a, &declined);
    }
    for (int i = 0; i < 6; ++i)
        if (r[i]) s->free[kMethods[i]](r[i], a);
    ne_dae_args_free(args, a);
    for (PmBoolVector* m : {kind12, kind3, kind4, keep})
        if (m) pm_bool_vector_free(m, a);
    if (!map) {
        ne_flag_set_free(flags, a);
        // Declined: the input goes back with its reference untouched.
        if (declined) return s;
        // Memory ran out: going on with the unreduced system would hide it.
        ne_system_release(s, a);
        return nullptr;
    }
    // The reduced system takes over the reference (and releases it when it fails).
    return ne_reduced_system_create(s, map, flags, a);
}
