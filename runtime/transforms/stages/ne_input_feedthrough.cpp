// The input-feedthrough mask from the input patterns of equations, outputs and targets.

#include "runtime/transforms/stages/ne_input_feedthrough.h"

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace {

// Pattern method k at args into a new result (NULL when it fails).
PmSparsityPattern* pattern_of(NeSystem* s, int k, const NeDaeArgs* args, PmAllocator* al) {
    // Allocates the result with method k's allocator and fills it. A nonzero return frees it with
    // the same method's free, so callers only ever hold filled patterns.
    auto* p = static_cast<PmSparsityPattern*>(s->allocate[k](s, al));
    if (p && s->method[k](s, args, p) != 0) {
        s->free[k](p, al);
        return nullptr;
    }
    return p;
}

// Column j of p holds an entry in a row at or beyond first_row.
bool column_reaches(const PmSparsityPattern* p, size_t j, int32_t first_row = 0) {
    // Columns beyond the pattern's width count as unreached. Otherwise the entries of column j lie
    // in ir[jc[j]] .. ir[jc[j+1]-1], and only their row indices are compared.
    if (j >= p->n) return false;
    for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
        if (p->ir[e] >= first_row) return true;
    return false;
}

}  // namespace

PmBoolVector* ne_input_feedthrough_mask_create(NeSystem* s, bool all, PmAllocator* al) {
    const bool reduced = s->f5_input_derivatives != 0;
    // With input derivatives, w4_inputs counts each signal twice: signal j is column j and its
    // derivative is column p + j. For example, w4_inputs = 6 gives p = 3, and signal 1 is also
    // read at column 4.
    const size_t p = reduced ? s->w4_inputs / 2 : s->w4_inputs;
    PmBoolVector* mask = pm_bool_vector_new(p, al);
    if (mask == nullptr) return nullptr;
    if (all || s->w6_discrete_states != 0 || s->w8_modes != 0) {
        for (size_t j = 0; j < p; ++j) mask->data[j] = 1;
        return mask;
    }
    NeDaeArgs* args = ne_system_zero_args(s, al);
    // The patterns are fetched in a chain, each only after the previous one succeeded. Targets are
    // fetched only when the system has targets, and the mass pattern only in the reduced form.
    PmSparsityPattern* eq = args ? pattern_of(s, NE_M24_DFDU_EXT_PATTERN, args, al) : nullptr;
    PmSparsityPattern* out = eq ? pattern_of(s, NE_M38_Y_INPUTS_PATTERN, args, al) : nullptr;
    PmSparsityPattern* targets =
        out && s->w22_targets ? pattern_of(s, NE_M53_TARGET_DU_PATTERN, args, al) : nullptr;
    PmSparsityPattern* mass =
        out && reduced ? pattern_of(s, NE_M6_MASS_DU_PATTERN, args, al) : nullptr;
    // The result is usable only if every pattern this system needs was obtained; the optional ones
    // are not required when they don't apply.
    const bool ok = out && (!s->w22_targets || targets) && (!reduced || mass);
    if (ok) {
        const auto k = static_cast<int32_t>(s->w3_differential);
        for (size_t j = 0; j < p; ++j) {
            // In the reduced form a signal counts when it or its derivative reaches any equation
            // row or output, or it reaches the mass pattern. Otherwise only equation rows from
            // w3_differential upward count.
            bool hit = targets && column_reaches(targets, j);
            if (reduced)
                hit = hit || column_reaches(eq, j) || column_reaches(eq, p + j) ||
                      column_reaches(out, j) || column_reaches(out, p + j) ||
                      column_reaches(mass, j);
            else
                hit = hit || column_reaches(eq, j, k) || column_reaches(out, j);
            mask->data[j] = hit;
        }
    }
    // Each pattern is freed with its own method's free. The failure path runs through here too, so
    // nothing leaks before the mask is dropped.
    if (mass) s->free[NE_M6_MASS_DU_PATTERN](mass, al);
    if (targets) s->free[NE_M53_TARGET_DU_PATTERN](targets, al);
    if (out) s->free[NE_M38_Y_INPUTS_PATTERN](out, al);
    if (eq) s->free[NE_M24_DFDU_EXT_PATTERN](eq, al);
    if (args) ne_dae_args_free(args, al);
    if (!ok) {
        pm_bool_vector_free(mask, al);
        return nullptr;
    }
    return mask;
}
