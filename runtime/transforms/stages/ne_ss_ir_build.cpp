// Building the index-reduction stage: the analysis, the merged mass matrix and the
// widened and renumbered patterns, all fixed here.

#include <cstring>
#include <initializer_list>
#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/transforms/stages/ne_ss_ir.h"
#include "runtime/transforms/stages/ne_ss_ir_internal.h"

namespace {

// pattern_at and flags_at make the same w400_eval_into_new call and differ only in the type they
// cast method k's result to. The caller frees the result.
PmSparsityPattern* pattern_at(NeSystem* s, const NeDaeArgs* zero, int k, PmAllocator* a) {
    return static_cast<PmSparsityPattern*>(s->w400_eval_into_new(s, zero, a, k));
}
PmBoolVector* flags_at(NeSystem* s, const NeDaeArgs* zero, int k, PmAllocator* a) {
    return static_cast<PmBoolVector*>(s->w400_eval_into_new(s, zero, a, k));
}

// The union of A and B (same shape) with, for each entry of A and of B, its position in
// the union.
PmSparsityPattern* union_with_maps(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                   PmIntVector** a_map, PmIntVector** b_map, PmAllocator* al) {
    std::vector<int32_t> jc, ir, am, bm;
    // Out of memory here fails as for the pattern: the caller frees what it built.
    try {
        jc.assign(A->n + 1, 0);
        am.resize(pm_pattern_nnz(A));
        bm.resize(pm_pattern_nnz(B));
        for (size_t j = 0; j < A->n; ++j) {
            int32_t x = A->jc[j], y = B->jc[j];
            while (x < A->jc[j + 1] || y < B->jc[j + 1]) {
                const int32_t ra = x < A->jc[j + 1] ? A->ir[x] : INT32_MAX;
                const int32_t rb = y < B->jc[j + 1] ? B->ir[y] : INT32_MAX;
                const int32_t row = ra < rb ? ra : rb;
                // A row present in both gets one union entry, and both maps point to it. For
                // example, A rows {1,4} and B rows {2,4} in an empty prefix give {1,2,4}, am {0,2}
                // and bm {1,2}.
                if (ra == row) am[x++] = static_cast<int32_t>(ir.size());
                if (rb == row) bm[y++] = static_cast<int32_t>(ir.size());
                ir.push_back(row);
            }
            jc[j + 1] = static_cast<int32_t>(ir.size());
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The union keeps A's shape, which B must share.
    PmSparsityPattern* p = pm_pattern_new(ir.size(), A->m, A->n, al);
    *a_map = pm_int_vector_new(am.size(), al);
    *b_map = pm_int_vector_new(bm.size(), al);
    if (p == nullptr || *a_map == nullptr || *b_map == nullptr) {
        if (p) pm_pattern_free(p, al);
        return nullptr;
    }
    std::copy(jc.begin(), jc.end(), p->jc);
    std::copy(ir.begin(), ir.end(), p->ir);
    std::copy(am.begin(), am.end(), (*a_map)->data);
    std::copy(bm.begin(), bm.end(), (*b_map)->data);
    return p;
}

// Rows (entries of the inner mass matrix) renumbered into the new mass matrix's entries.
PmSparsityPattern* renumbered(const PmSparsityPattern* P, const PmIntVector* map, size_t rows,
                              PmAllocator* a) {
    if (P == nullptr) return nullptr;
    PmSparsityPattern* r = pm_pattern_dup(P, a);
    if (r == nullptr) return nullptr;
    for (size_t e = 0; e < pm_pattern_nnz(r); ++e) r->ir[e] = map->data[r->ir[e]];
    r->m = rows;
    return r;
}

// Appends p empty columns. A null input passes through, so a failed evaluation shows up in the
// caller's final check.
PmSparsityPattern* widened(const PmSparsityPattern* P, size_t p, PmAllocator* a) {
    return P != nullptr ? pm_pattern_append_columns(P, p, a) : nullptr;
}

void free_pattern(PmSparsityPattern* p, PmAllocator* a) {
    if (p) pm_pattern_free(p, a);
}

// Reports one group per row of the analysis's L, its variables in column order.
void report_groups(NeIrReport* report, const NeIrAnalysis* analysis, const NeSystem* inner) {
    // Without a variable table there is nothing to name.
    if (inner->w64_variables == nullptr) return;
    // Buckets L's columns by row, so each group lists its variables in column order.
    const PmSparsityPattern* L = analysis->l_pattern;
    std::vector<std::vector<int32_t>> rows(L->m);
    for (size_t j = 0; j < L->n; ++j)
        for (int32_t e = L->jc[j]; e < L->jc[j + 1]; ++e)
            rows[L->ir[e]].push_back(static_cast<int32_t>(j));
    for (const auto& columns : rows) {
        if (columns.empty()) continue;
        NeIrReportGroup* group = report->start_group(report);
        // A null group from the caller skips that row's variables only.
        if (group == nullptr) continue;
        for (int32_t j : columns) group->add_variable(group, &inner->w64_variables[j]);
    }
}

void report(NeIrReport* r, NeIrAnalysis* analysis, NeSystem* inner, const PmBoolVector* candidate,
            PmAllocator* a) {
    if (r == nullptr) return;
    if (!analysis->dynamic) {
        report_groups(r, analysis, inner);
        return;
    }
    // A dynamic analysis changes; report what holds over the unflagged candidates.
    PmBoolVector* cand = pm_bool_vector_dup(candidate, a);
    PmBoolVector* none = pm_bool_vector_new(candidate->count, a);
    NeIrAnalysis* frozen = cand != nullptr && none != nullptr
                               ? ne_ir_analysis_create(inner, cand, none, false, a)
                               : nullptr;
    if (frozen == nullptr) {
        if (cand) pm_bool_vector_free(cand, a);
        if (none) pm_bool_vector_free(none, a);
        return;
    }
    report_groups(r, frozen, inner);
    frozen->destroy(frozen);
}

}  // namespace

// Works over the algebraic equations from k up to the smaller of the variable and equation counts.
// An equation is a candidate if flag D is set or neither E nor A is set. It is flagged when it is
// a candidate and flag D is set. Rows below k stay as allocated. On any failure both outputs
// become null.
bool ne_ss_ir_masks(NeSystem* inner, PmBoolVector** candidate, PmBoolVector** flagged,
                    PmAllocator* a) {
    const size_t n = inner->w1_variables, k = inner->w3_differential;
    NeDaeArgs* zero = ne_system_zero_args(inner, a);
    PmBoolVector* m16 = zero ? flags_at(inner, zero, NE_M16_EQUATION_FLAGS_D, a) : nullptr;
    PmBoolVector* m69 = zero ? flags_at(inner, zero, NE_M69_EQUATION_FLAGS_E, a) : nullptr;
    PmBoolVector* m13 = zero ? flags_at(inner, zero, NE_M13_EQUATION_FLAGS_A, a) : nullptr;
    *candidate = pm_bool_vector_new(n, a);
    *flagged = pm_bool_vector_new(n, a);
    const bool ok = m16 && m69 && m13 && *candidate && *flagged;
    if (ok) {
        for (size_t i = k; i < n && i < inner->w2_equations; ++i) {
            const bool f16 = m16->data[i] == 1, f69 = m69->data[i] == 1, f13 = m13->data[i] == 1;
            (*candidate)->data[i] = f16 || (!f69 && !f13);
            (*flagged)->data[i] = (*candidate)->data[i] && f16;
        }
    }
    for (PmBoolVector* v : {m16, m69, m13})
        if (v) pm_bool_vector_free(v, a);
    if (zero) ne_dae_args_free(zero, a);
    if (!ok) {
        if (*candidate) pm_bool_vector_free(*candidate, a);
        if (*flagged) pm_bool_vector_free(*flagged, a);
        *candidate = *flagged = nullptr;
    }
    return ok;
}

// Takes over both masks and frees them if an evaluator fails. Any flagged entry selects the
// general analysis, otherwise the frozen one is used.
NeIrAnalysis* ne_ir_analysis_create(NeSystem* inner, PmBoolVector* candidate, PmBoolVector* flagged,
                                    bool refresh_always, PmAllocator* a) {
    PmMatrixExpr* J = ne_method_evaluator_create(inner, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
    PmMatrixExpr* F_u =
        ne_method_evaluator_create(inner, NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN, a);
    PmMatrixExpr* F_t =
        ne_method_evaluator_create(inner, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN, a);
    if (J == nullptr || F_u == nullptr || F_t == nullptr) {
        pm_expr_destroy(J);
        pm_expr_destroy(F_u);
        pm_expr_destroy(F_t);
        pm_bool_vector_free(candidate, a);
        pm_bool_vector_free(flagged, a);
        return nullptr;
    }
    const size_t k = inner->w3_differential;
    if (pm_bool_vector_count_nonzero(flagged) > 0)
        return ne_ir_analysis_general_create(J, F_u, F_t, candidate, flagged, k, refresh_always, a);
    return ne_ir_analysis_frozen_create(J, F_u, F_t, candidate, flagged, k, a);
}

void ne_ss_ir_free(NeSystem* s) {
    auto* d = static_cast<NeIrData*>(s->w416_private);
    // The allocator and inner are read before d is released, because both are needed after it.
    PmAllocator* a = d->allocator;
    NeSystem* inner = d->inner;
    for (PmSparsityPattern* p :
         {d->p25, d->p22, d->p22_joined, d->p24, d->p24_full, d->p38, d->p39, d->p53, d->p0,
          d->p0_new, d->p27, d->p17, d->p29, d->p2, d->p4, d->p36, d->p6, d->p10, d->p77})
        free_pattern(p, a);
    for (PmRealVector* v : {d->mass_inner, d->residual})
        if (v) pm_real_vector_free(v, a);
    for (PmIntVector* v : {d->mass_map, d->l_map, d->input_derivative_flags, d->c_columns})
        if (v) pm_int_vector_free(v, a);
    for (PmBoolVector* v : {d->m66, d->m67, d->m69})
        if (v) pm_bool_vector_free(v, a);
    pm_expr_destroy(d->c_n30);
    if (d->analysis) d->analysis->destroy(d->analysis);
    a->release(a, d);
    a->release(a, s);
    ne_system_release(inner, a);
}

// The caller's inner system comes back unchanged when there are no candidates or the analysis does
// not apply. Otherwise the caller's reference moves into the new record.
NeSystem* ne_ss_ir_system_create(NeSystem* inner, const NeSolverConfig* config, NeIrReport* r,
                                 PmAllocator* a) {
    if (inner == nullptr) return nullptr;
    PmBoolVector *candidate = nullptr, *flagged = nullptr;
    if (!ne_ss_ir_masks(inner, &candidate, &flagged, a)) {
        ne_system_release(inner, a);
        return nullptr;
    }
    // No algebraic equation to look at: nothing can be differentiated.
    if (pm_bool_vector_count_nonzero(candidate) == 0) {
        pm_bool_vector_free(candidate, a);
        pm_bool_vector_free(flagged, a);
        return inner;
    }
    // The report's candidates: those that are not flagged.
    PmBoolVector* report_candidate = r != nullptr ? pm_bool_vector_dup(candidate, a) : nullptr;
    if (report_candidate != nullptr)
        for (size_t i = 0; i < report_candidate->count; ++i)
            if (flagged->data[i]) report_candidate->data[i] = 0;
    NeIrAnalysis* analysis =
        ne_ir_analysis_create(inner, candidate, flagged, config->fixed_iteration != 0, a);
    if (analysis == nullptr || (r != nullptr && report_candidate == nullptr)) {
        if (analysis) analysis->destroy(analysis);
        if (report_candidate) pm_bool_vector_free(report_candidate, a);
        ne_system_release(inner, a);
        return nullptr;
    }
    if (!analysis->applies) {
        analysis->destroy(analysis);
        if (report_candidate) pm_bool_vector_free(report_candidate, a);
        return inner;
    }

    NeSystem* s = pm_alloc<NeSystem>(a, 1);
    auto* d = s != nullptr ? pm_alloc<NeIrData>(a, 1) : nullptr;
    NeDaeArgs* zero = d != nullptr ? ne_system_zero_args(inner, a) : nullptr;
    if (zero == nullptr) {
        if (d) a->release(a, d);
        pm_release(a, s);
        analysis->destroy(analysis);
        if (report_candidate) pm_bool_vector_free(report_candidate, a);
        ne_system_release(inner, a);
        return nullptr;
    }
    s->w416_private = d;
    d->inner = inner;
    d->allocator = a;
    d->config = *config;
    d->analysis = analysis;
    const size_t n = inner->w2_equations, p = inner->w4_inputs;

    d->p0 = pattern_at(inner, zero, NE_M0_MASS_PATTERN, a);
    d->p17 = pattern_at(inner, zero, NE_M17_DFDX_PATTERN, a);
    d->p22 = pattern_at(inner, zero, NE_M22_DFDU_PATTERN, a);
    d->p24 = pattern_at(inner, zero, NE_M24_DFDU_EXT_PATTERN, a);
    d->p25 = pattern_at(inner, zero, NE_M25_DFDT_PATTERN, a);
    d->p27 = pattern_at(inner, zero, NE_M27_DF_EXTRA_PATTERN, a);
    d->p29 = pattern_at(inner, zero, NE_M29_DFDD_PATTERN, a);
    // These temporaries are freed once the widened or renumbered copies are made.
    PmSparsityPattern* p36 = pattern_at(inner, zero, NE_M36_DYDU_PATTERN, a);
    PmSparsityPattern* p38 = pattern_at(inner, zero, NE_M38_Y_INPUTS_PATTERN, a);
    PmSparsityPattern* p39 = pattern_at(inner, zero, NE_M39_Y_BLOCKS_PATTERN, a);
    PmSparsityPattern* p53 = pattern_at(inner, zero, NE_M53_TARGET_DU_PATTERN, a);
    PmSparsityPattern* p77 = pattern_at(inner, zero, NE_M77_CONST_B_PATTERN, a);
    PmSparsityPattern* p2 = pattern_at(inner, zero, NE_M2_MASS_DX_PATTERN, a);
    PmSparsityPattern* p4 = pattern_at(inner, zero, NE_M4_MASS_DD_PATTERN, a);
    PmSparsityPattern* p6 = pattern_at(inner, zero, NE_M6_MASS_DU_PATTERN, a);
    PmSparsityPattern* p10 = pattern_at(inner, zero, NE_M10_MASS_DT_PATTERN, a);
    d->p36 = widened(p36, p, a);
    d->p38 = widened(p38, p, a);
    d->p39 = widened(p39, p, a);
    d->p53 = widened(p53, p, a);
    d->p77 = widened(p77, p, a);
    // Inner dF/du with W's columns appended. Its nonzero count becomes w27.
    d->p22_joined = d->p22 ? pm_pattern_hcat(d->p22, analysis->w_pattern, a) : nullptr;
    d->p24_full = pm_pattern_new_full(n, 2 * p, a);
    d->p0_new =
        d->p0 ? union_with_maps(d->p0, analysis->l_pattern, &d->mass_map, &d->l_map, a) : nullptr;
    if (d->p0_new != nullptr) {
        // The mass-derivative patterns have one row for each mass entry, so their row count is the
        // merged mass's nonzero count.
        const size_t rows = pm_pattern_nnz(d->p0_new);
        d->p2 = renumbered(p2, d->mass_map, rows, a);
        d->p4 = renumbered(p4, d->mass_map, rows, a);
        d->p10 = renumbered(p10, d->mass_map, rows, a);
        PmSparsityPattern* r6 = renumbered(p6, d->mass_map, rows, a);
        // p6 is renumbered and then widened. The intermediate copy is freed.
        d->p6 = widened(r6, p, a);
        free_pattern(r6, a);
    }
    for (PmSparsityPattern* t : {p36, p38, p39, p53, p77, p2, p4, p6, p10}) free_pattern(t, a);
    d->mass_inner = d->p0 ? pm_real_vector_new(pm_pattern_nnz(d->p0), a) : nullptr;
    d->residual = pm_real_vector_new(n, a);
    d->c_columns = pm_pattern_used_cols(analysis->c_pattern, a);
    d->input_derivative_flags = pm_int_vector_new(2 * p, a);
    if (d->input_derivative_flags != nullptr) {
        const PmSparsityPattern* W = analysis->w_pattern;
        // Input j gets flag 1 when W's column j has entries. The derivative half stays as
        // allocated.
        for (size_t j = 0; j < p && j < W->n; ++j)
            d->input_derivative_flags->data[j] = W->jc[j + 1] > W->jc[j] ? 1 : 0;
    }
    d->m66 = flags_at(inner, zero, NE_M66_NONCONST_DFDX, a);
    d->m67 = flags_at(inner, zero, NE_M67_NONCONST_DFDU, a);
    d->m69 = flags_at(inner, zero, NE_M69_EQUATION_FLAGS_E, a);
    PmMatrixExpr* n30 =
        ne_method_evaluator_create(inner, NE_M30_DFDD_VALUES, NE_M29_DFDD_PATTERN, a);
    // C times dF/dd gives the tree behind methods 45 and 46.
    d->c_n30 = n30 ? pm_expr_const_times(analysis->c_pattern, analysis->c_values, n30, a) : nullptr;
    ne_dae_args_free(zero, a);

    // A single check covers every piece. ne_ss_ir_free frees whatever was made.
    const bool ok = d->p0 && d->p17 && d->p22 && d->p24 && d->p25 && d->p27 && d->p29 && d->p36 &&
                    d->p38 && d->p39 && d->p53 && d->p77 && d->p22_joined && d->p24_full &&
                    d->p0_new && d->p2 && d->p4 && d->p6 && d->p10 && d->mass_inner &&
                    d->residual && d->c_columns && d->input_derivative_flags && d->m66 && d->m67 &&
                    d->m69 && d->c_n30;
    if (!ok) {
        if (report_candidate) pm_bool_vector_free(report_candidate, a);
        ne_ss_ir_free(s);
        return nullptr;
    }
    // In a dynamic analysis, the constraint rows are forced on in m66, m67 and m69, over the
    // shorter of the two lengths.
    if (analysis->dynamic)
        for (PmBoolVector* m : {d->m66, d->m67, d->m69})
            for (size_t i = 0; i < m->count && i < analysis->constraint_rows->count; ++i)
                m->data[i] = m->data[i] || analysis->constraint_rows->data[i];
    d->p22_nnz = pm_pattern_nnz(d->p22);

    // Sizes, flags and tables as the inner record, then what the stage changes.
    std::memcpy(reinterpret_cast<char*>(s) + 8, reinterpret_cast<const char*>(inner) + 8,
                offsetof(NeSystem, method) - 8);
    // The inputs are doubled: the inner inputs, then their time derivatives.
    s->w4_inputs = 2 * p;
    s->w24_mass_nnz = pm_pattern_nnz(d->p0_new);
    s->w25_dfdx_nnz = pm_pattern_nnz(d->p17);
    s->w27_dfdu_nnz = pm_pattern_nnz(d->p22_joined);
    s->w28_dfdu_ext_nnz = pm_pattern_nnz(d->p24_full);
    s->w29_dfdt_nnz = pm_pattern_nnz(d->p25);
    s->w30_df_extra_nnz = pm_pattern_nnz(d->p27);
    s->w31_dfdd_nnz = pm_pattern_nnz(d->p29);
    s->w38_y_inputs_nnz = pm_pattern_nnz(d->p38);
    s->w39_y_blocks_nnz = pm_pattern_nnz(d->p39);
    s->w41_dgdx_nnz = pm_pattern_nnz(analysis->l_pattern);
    s->w42_dgdd_nnz = pm_pattern_nnz(d->c_n30->pattern);
    s->w48_target_du_nnz = pm_pattern_nnz(d->p53);
    s->w51_mass_dparam_nnz = 0;
    s->w32_dfdx_param_nnz = 0;
    const bool dynamic = analysis->dynamic != 0;
    // A dynamic analysis clears the constant-mass flag and the no-post-update flag.
    s->f2_mass_constant = inner->f2_mass_constant && !dynamic;
    s->f5_input_derivatives = 1;
    s->f6_dynamic_index_reduction = dynamic;
    s->f7_no_post_update = inner->f7_no_post_update && !dynamic;

    ne_system_record_init_defaults(s);
    ne_ss_ir_install(s);
    s->w0_ref_count = 1;

    // The report runs only once the record is complete.
    report(r, analysis, inner, report_candidate, a);
    if (report_candidate) pm_bool_vector_free(report_candidate, a);
    return s;
}

NeSystem* ne_ss_ir_system_rebuild(NeSystem* self) {
    auto* d = static_cast<NeIrData*>(self->w416_private);
    // The extra reference is needed because create takes over the one it is given.
    return ne_ss_ir_system_create(ne_system_add_ref(d->inner), &d->config, nullptr, d->allocator);
}
