// The frequency-time constructor: the matrix-function trees of the computed methods, the
// value maps, the derived flags and the new variable and equation tables.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"
#include "runtime/transforms/stages/ne_ss_freqtime_internal.h"

namespace {

using Expr = PmMatrixExpr;

// Phases 2 pi/3 and 4 pi/3 as written.
constexpr double kPhase2 = 2.094395102393195;
constexpr double kPhase3 = 4.18879020478639;

// Indexed by the group g worked out in tables: groups 0, 1 and 2 of the frequency-domain variables
// get these suffixes, and time-domain variables (group 3) keep their base name unchanged.
const char* const kSuffix[3] = {"__freqtime_offset", "__freqtime_cos_ampl", "__freqtime_sin_ampl"};

// Holds the wrapped system, the stage data and the allocator so the tree builders below can make
// evaluators, constants and patterns with one short call. Each helper passes the allocator a
// along.
struct Ctx {
    NeSystem* w;
    NeFreqtimeData* d;
    PmAllocator* a;

    // Evaluator of the wrapped system's values method k, paired with the pattern method that
    // ne_system_pattern_method returns for k.
    Expr* ev(int k) { return ne_method_evaluator_create(w, k, ne_system_pattern_method(k), a); }
    // Pattern method k of the wrapped system, evaluated at the arguments d->fresh. The caller
    // frees the result, as derive_flags and build do.
    PmSparsityPattern* pattern(int k) { return ne_system_pattern_at(w, d->fresh, k, a); }
    // A pattern method as a constant with zero values (its trees give patterns only).
    Expr* pconst(int k) { return ne_pattern_method_constant(w, d->fresh, k, a); }
    // Constant matrix function with m's pattern and values. It is used for the zero matrices and
    // for derivative_coupling.
    Expr* cst(const PmSparseMatrix* m) {
        return pm_matfun_constant(m->pattern, m->values, d->fresh, a);
    }
    // m times f, with the constant on the left.
    Expr* left(const PmSparseMatrix* m, Expr* f) {
        return pm_expr_const_times(m->pattern, m->values, f, a);
    }
    // f times m, with the constant on the right.
    Expr* right(Expr* f, const PmSparseMatrix* m) {
        return pm_matfun_times_constant(f, m->pattern, m->values, a);
    }
    // r0 multiplies x-derivatives on the right, and r0t multiplies the constant methods on the
    // left. Both are built from the stage sizes at d->fresh.
    Expr* r0() { return ne_freqtime_modulation_create(w, &d->sizes, d->fresh, a); }
    Expr* r0t() { return ne_freqtime_modulation_transposed_create(w, &d->sizes, d->fresh, a); }
    Expr* r1() { return ne_freqtime_three_phase_create(w, &d->sizes, d->fresh, a); }
    // Sum over the phase sample times in d->samples of values method k with pattern j.
    // block_diagonal is true only for dF/dx.
    Expr* sampled(int k, int j, bool block_diagonal) {
        return ne_freqtime_sample_sum_create(w, d->samples, k, j, block_diagonal, a);
    }
    // F without its last column (the frequency's).
    Expr* drop_last(Expr* f) {
        // A failed evaluator passes through as nullptr, so build's check on the finished tree
        // catches it.
        if (!f) return nullptr;
        const size_t n = f->pattern->n;
        // The n > 0 guard keeps a column-free F from asking for a column count that wraps around
        // below zero.
        return pm_expr_block(f, 0, f->pattern->m, 0, n > 0 ? n - 1 : 0, a);
    }
};

// Builds the new system's tree for values method `values` from the wrapped evaluators. Mass-matrix
// parts go through t_mass, x-derivatives are multiplied on the right by r0, the DD methods lose
// their last column, and F's derivatives are sampled over the phases and mapped by
// equation_select. Any method not listed gives nullptr, which build treats as failure.
Expr* tree(Ctx& c, int values) {
    const NeFreqtimeMatrices* mx = c.d->matrices;
    PmAllocator* a = c.a;
    switch (values) {
        case NE_M1_MASS_VALUES:
            // Wrapped mass matrix with time_extract on the right and time_embed on the left.
            return c.left(mx->time_embed, c.right(c.ev(NE_M1_MASS_VALUES), mx->time_extract));
        case NE_M3_MASS_DX_VALUES:
            return c.left(c.d->t_mass, pm_expr_product(c.ev(NE_M3_MASS_DX_VALUES), c.r0(), a));
        case NE_M5_MASS_DD_VALUES:
            return c.left(c.d->t_mass, c.drop_last(c.ev(NE_M5_MASS_DD_VALUES)));
        case NE_M7_MASS_DU_VALUES:
            return c.left(c.d->t_mass, c.ev(NE_M7_MASS_DU_VALUES));
        case NE_M11_MASS_DT_VALUES:
            return c.left(c.d->t_mass, c.ev(NE_M11_MASS_DT_VALUES));
        case NE_M18_DFDX_VALUES: {
            // dF/dx is sampled block-diagonally and multiplied by r1, then selected into the new
            // equations. The constant derivative_coupling is added afterwards.
            Expr* bd = pm_expr_product(c.sampled(NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, true),
                                       c.r1(), a);
            return pm_expr_sum(c.left(mx->equation_select, bd), c.cst(mx->derivative_coupling), a);
        }
        case NE_M23_DFDU_VALUES:
            return c.left(mx->equation_select,
                          c.sampled(NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN, false));
        case NE_M26_DFDT_VALUES:
            return c.left(mx->equation_select,
                          c.sampled(NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN, false));
        case NE_M28_DF_EXTRA_VALUES:
            // zero27, zero43 and zero45 are the zero-valued matrices that build makes for methods
            // 28, 44 and 46.
            return c.cst(c.d->zero27);
        case NE_M30_DFDD_VALUES:
            return c.left(mx->equation_select,
                          c.drop_last(c.sampled(NE_M30_DFDD_VALUES, NE_M29_DFDD_PATTERN, false)));
        case NE_M33_DYDX_VALUES:
            return pm_expr_product(c.ev(NE_M33_DYDX_VALUES), c.r0(), a);
        case NE_M37_DYDU_VALUES:
        case NE_M41_DYDT_VALUES:
        case NE_M52_TARGET_DD_VALUES:
            // Methods 37 and 41 pass through unchanged. Method 52 only loses its last column.
            return values == NE_M52_TARGET_DD_VALUES ? c.drop_last(c.ev(NE_M52_TARGET_DD_VALUES))
                                                     : c.ev(values);
        case NE_M44_DGDX_VALUES:
            return c.cst(c.d->zero43);
        case NE_M46_DGDD_VALUES:
            return c.cst(c.d->zero45);
        case NE_M50_TARGET_DX_VALUES:
            return pm_expr_product(c.ev(NE_M50_TARGET_DX_VALUES), c.r0(), a);
        case NE_M58_TARGET_DXDOT_VALUES:
            return c.right(c.ev(NE_M58_TARGET_DXDOT_VALUES), mx->time_extract);
        case NE_M60_TARGET_DXDOT_DX_VALUES:
            return c.left(c.d->t_58,
                          pm_expr_product(c.ev(NE_M60_TARGET_DXDOT_DX_VALUES), c.r0(), a));
        case NE_M62_TARGET_DXDOT_DD_VALUES:
            return c.left(c.d->t_58, c.drop_last(c.ev(NE_M62_TARGET_DXDOT_DD_VALUES)));
        case NE_M74_CONST_A_VALUES:
            // The A constant becomes r0t times A times r0, so both its rows and its columns move
            // into the new layout.
            return pm_expr_product(c.r0t(), pm_expr_product(c.ev(NE_M74_CONST_A_VALUES), c.r0(), a),
                                   a);
        case NE_M76_CONST_B_VALUES:
        case NE_M78_CONST_C_VALUES:
        case NE_M80_CONST_D_VALUES:
            return pm_expr_product(c.r0t(), c.ev(values), a);
        default:
            return nullptr;
    }
}

// Pattern of pattern method k for the new system, for the seven pattern-only methods. 21 and 24
// are rebuilt like the trees of 18 and 23, but over their extended patterns. 34 and 35 are a
// zero-valued constant times r0. Any other k is the wrapped pattern evaluated at d->fresh.
PmSparsityPattern* pattern_only(Ctx& c, int k) {
    const NeFreqtimeMatrices* mx = c.d->matrices;
    PmAllocator* a = c.a;
    Expr* e = nullptr;
    switch (k) {
        case NE_M21_DFDX_EXT_PATTERN:
            e = c.left(mx->equation_select,
                       pm_expr_product(c.sampled(NE_M18_DFDX_VALUES, NE_M21_DFDX_EXT_PATTERN, true),
                                       c.r1(), a));
            break;
        case NE_M24_DFDU_EXT_PATTERN:
            e = c.left(mx->equation_select,
                       c.sampled(NE_M23_DFDU_VALUES, NE_M24_DFDU_EXT_PATTERN, false));
            break;
        case NE_M34_Y_VARS_A_PATTERN:
        case NE_M35_Y_VARS_B_PATTERN:
            e = pm_expr_product(c.pconst(k), c.r0(), a);
            break;
        default:
            return c.pattern(k);  // 38, 39, 53 unchanged
    }
    // The expression exists only for its pattern, so the pattern is duplicated before the tree is
    // destroyed. A failed piece leaves e null and p null, and build fails on that.
    PmSparsityPattern* p = e ? pm_pattern_dup(e->pattern, a) : nullptr;
    pm_expr_destroy(e);
    return p;
}

// The wrapped equation behind each new equation (the entry R5 selects, modulo n).
size_t wrapped_equation(const NeFreqtimeData* d, size_t j) {
    // Reads the first entry of column j. For example, with n = 3 an entry at 7 lies in sample
    // block 2 and names wrapped equation 1.
    const PmSparsityPattern* t = d->r5t;  // 4n x N: column j holds the selected entry
    return static_cast<size_t>(t->ir[t->jc[j]]) % d->sizes.variable_count;
}

// Whether row i has an entry in a column from `first` on.
bool row_nonempty(const PmSparsityPattern* p, size_t i, size_t first = 0) {
    // Linear scan over every entry in columns first to n-1. It stops at the first entry found in
    // row i.
    for (size_t col = first; col < p->n; ++col)
        for (int32_t e = p->jc[col]; e < p->jc[col + 1]; ++e)
            if (static_cast<size_t>(p->ir[e]) == i) return true;
    return false;
}

// Allocates each flag vector with N entries, then fills them for each new equation j from its
// wrapped equation i. Flags 0, 1 and 2 need the wrapped flag from m66, m67 or m68 and a matching
// Jacobian row with entries. Flags 4 and 5 copy m13 and m14. It returns false when an allocation
// or a pattern fails, and the three patterns are freed either way.
bool derive_flags(Ctx& c, bool constant_flags) {
    NeFreqtimeData* d = c.d;
    const size_t N = d->sizes.expanded_count, a = d->sizes.time_count;
    for (PmBoolVector*& v : d->flags)
        if (!(v = pm_bool_vector_new(N, c.a))) return false;
    PmSparsityPattern* p17 = c.pattern(NE_M17_DFDX_PATTERN);
    PmSparsityPattern* p22 = c.pattern(NE_M22_DFDU_PATTERN);
    PmSparsityPattern* p25 = c.pattern(NE_M25_DFDT_PATTERN);
    const bool ok = p17 && p22 && p25;
    const NeFlagSet* f = d->flag_set;
    for (size_t j = 0; ok && j < N; ++j) {
        const size_t i = wrapped_equation(d, j);
        // Flag 3 is set for every j before the constant_flags branch, so it holds in both modes.
        d->flags[3]->data[j] = 1;
        // A time-domain equation sees a periodic variable through cos(wt) and sin(wt) of
        // its amplitudes, so its x-Jacobian and its residual move with time even when the
        // wrapped equation is linear with constant coefficients.
        const bool modulated = j < a && row_nonempty(p17, i, a);
        // In this mode only flags 0 and 2 are written. Flags 1, 4 and 5 stay as pm_bool_vector_new
        // made them.
        if (constant_flags) {
            d->flags[0]->data[j] = d->flags[2]->data[j] = modulated;
            continue;
        }
        d->flags[0]->data[j] = (f->m66->data[i] == 1 && row_nonempty(p17, i)) || modulated;
        d->flags[1]->data[j] = f->m67->data[i] == 1 && row_nonempty(p22, i);
        // Every time-domain row j < a gets flag 2, whatever m68 says.
        d->flags[2]->data[j] = (f->m68->data[i] == 1 && row_nonempty(p25, i)) || j < a;
        d->flags[4]->data[j] = f->m13->data[i];
        d->flags[5]->data[j] = f->m14->data[i];
    }
    for (PmSparsityPattern* p : {p17, p22, p25})
        if (p) pm_pattern_free(p, c.a);
    return ok;
}

// Copies the wrapped equation, variable and target tables into the new layout. Each table is made
// only when the wrapped system has one. The N > 0 ? N : 1 requests always ask for at least one
// record.
bool tables(Ctx& c) {
    NeFreqtimeData* d = c.d;
    NeSystem* w = c.w;
    const size_t N = d->sizes.expanded_count, a = d->sizes.time_count, m = d->sizes.freq_count;
    if (w->w62_equations) {
        if (!(d->equations = pm_alloc<NeEquationRecord>(c.a, N > 0 ? N : 1))) return false;
        for (size_t j = 0; j < N; ++j) {
            // Each new equation copies its wrapped equation's record. Time-domain equations get
            // marker 0.
            d->equations[j] = w->w62_equations[wrapped_equation(d, j)];
            if (j < a) d->equations[j].marker = 0;
        }
    }
    if (w->w64_variables) {
        d->variables = pm_alloc<NeVariableRecord>(c.a, N > 0 ? N : 1);
        d->names = pm_alloc<char*>(c.a, N > 0 ? N : 1);
        if (!d->variables || !d->names) return false;
        for (size_t j = 0; j < N; ++j) {
            // Worked example with a = 2 and m = 3. j = 0 and 1 give g = 3 and i = j. j = 2 to 4
            // give g = 0 and i = 2 to 4. j = 5 to 7 give g = 1 and i = 2 to 4. j = 8 to 10 give g
            // = 2 and i = 2 to 4.
            const size_t g = j < a ? 3 : (j - a) / m;
            const size_t i = j < a ? j : a + (j - a) % m;
            d->variables[j] = w->w64_variables[i];
            // A missing wrapped name is read as empty, so the new name is the suffix alone.
            const char* base = w->w64_variables[i].name ? w->w64_variables[i].name : "";
            const char* suffix = g < 3 ? kSuffix[g] : "";
            const size_t lb = std::strlen(base), ls = std::strlen(suffix);
            char* name = pm_alloc<char>(c.a, lb + ls + 1);
            if (!name) return false;
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the suffix's copy ends it
            std::memcpy(name, base, lb);
            std::memcpy(name + lb, suffix, ls + 1);
            d->names[j] = name;
            d->variables[j].name = name;
            // Cosine and sine amplitude variables get priority 1. Offsets and time-domain
            // variables keep the wrapped priority.
            if (g == 1 || g == 2) d->variables[j].priority = 1;
        }
    }
    if (w->w63_targets && w->w22_targets > 0) {
        // Targets are copied verbatim. Their count does not change.
        if (!(d->targets = pm_alloc<NeTargetRecord>(c.a, w->w22_targets))) return false;
        std::memcpy(d->targets, w->w63_targets, w->w22_targets * sizeof(NeTargetRecord));
    }
    return true;
}

// The index table of operation 412 and method 87 at the zero block.
bool record_table(Ctx& c) {
    // index holds, for each record with flag_a and int_a == 1, the positions of its values in
    // three stacked copies of a len-long buffer. That buffer is the shape of rt_work. For example,
    // len = 10 and a record of size 2 at offset 4 give 4, 5, 14, 15, 24 and 25.
    NeFreqtimeData* d = c.d;
    NeSystem* w = c.w;
    const size_t len = w->w59_record_values;
    std::vector<int32_t> index, records;
    size_t at = 0;
    // A null record table leaves both vectors empty.
    for (size_t r = 0; r < w->w58_records && w->w77_records; ++r) {
        const NeQuantityRecord& q = w->w77_records[r];
        if (!q.flag_a) continue;
        const size_t size = q.rows * q.columns;
        if (q.int_a == 1) {
            for (size_t k = 0; k < 3; ++k)
                for (size_t e = 0; e < size; ++e)
                    index.push_back(static_cast<int32_t>(at + e + k * len));
            records.push_back(static_cast<int32_t>(r));
        }
        // The offset advances for every flag_a record, including those with int_a != 1.
        at += size;
    }
    d->rt_index = pm_int_vector_new(index.size(), c.a);
    d->rt_records = pm_int_vector_new(records.size(), c.a);
    d->rt_work = pm_real_vector_new(3 * len, c.a);
    d->rt_zero = pm_real_vector_new(len, c.a);
    // rt_args is a separate copy of d->fresh.
    d->rt_args = ne_dae_args_clone(d->fresh, c.a);
    if (!d->rt_index || !d->rt_records || !d->rt_work || !d->rt_zero || !d->rt_args) return false;
    std::copy(index.begin(), index.end(), d->rt_index->data);
    std::copy(records.begin(), records.end(), d->rt_records->data);
    NeDaeArgs* zero = ne_system_zero_args(w, c.a);
    if (!zero) return false;
    // Fills rt_zero with method 87 evaluated at the zero arguments. Those arguments are freed
    // straight after.
    w->method[NE_M87_RECORD_VALUES](w, zero, d->rt_zero);
    ne_dae_args_free(zero, c.a);
    return true;
}

// Finds pattern method k first among the trees, through the pattern method each tree's values
// method is paired with, and then among the seven pattern-only methods. It needs fn and patterns
// filled, so it only runs after build has made them.
const PmSparsityPattern* pattern_of(const NeFreqtimeData* d, int k) {
    for (int i = 0; i < NE_FREQTIME_MATFUN_COUNT; ++i)
        if (ne_stage_pairs[i].pattern == k) return d->fn[i]->pattern;
    for (int i = 0; i < 7; ++i)
        if (ne_freqtime_pattern_methods[i] == k) return d->patterns[i];
    return nullptr;
}

void fill_record(NeSystem* s, NeSystem* w, NeFreqtimeData* d) {
    const PmSparsityPattern* p17 = pattern_of(d, 17);
    // Copies offsetof(NeSystem, method) - 8 bytes starting at w1_variables from the wrapped
    // record. The stage's own words are then overwritten.
    std::memcpy(&s->w1_variables, &w->w1_variables, offsetof(NeSystem, method) - 8);
    // The new sizes come from dF/dx: its columns are the variables and its rows are the equations.
    s->w1_variables = p17->n;
    s->w2_equations = p17->m;
    s->w3_differential = d->differential;
    // One discrete state fewer than the wrapped system, but never below 0.
    s->w6_discrete_states = w->w6_discrete_states > 0 ? w->w6_discrete_states - 1 : 0;
    // Sets the nonzero-count word of each Pattern-kind method from its new pattern, or to 0 when
    // there is no pattern for it.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        if (ne_system_method_shapes[k].kind != NeResultKind::Pattern) continue;
        const PmSparsityPattern* p = pattern_of(d, k);
        ne_system_set_size_word(s, ne_system_method_shapes[k].nnz, p ? pm_pattern_nnz(p) : 0);
    }
    s->w62_equations = d->equations;
    s->w63_targets = d->targets;
    s->w64_variables = d->variables;
    // Outputs are marked affine and linear only when the wrapped system has no outputs.
    const uint8_t no_outputs = w->w5_outputs == 0 ? 1 : 0;
    s->f0_outputs_affine = no_outputs;
    s->f1_outputs_linear = no_outputs;
    // Equations count as linear only if the wrapped equations are linear and the new system has no
    // differential variables.
    s->f4_equations_linear = (w->f4_equations_linear != 0 && s->w3_differential == 0) ? 1 : 0;
}

// Everything the record holds; false when memory runs out.
bool build(Ctx& c, NeSystem* s) {
    // The order matters. d->fresh is made first, because every pattern and tree is evaluated at
    // it. t_mass and t_58 must exist before tree uses them. fill_record needs d->differential, and
    // constant_flags reads the s->f4 value that fill_record wrote.
    NeFreqtimeData* d = c.d;
    NeSystem* w = c.w;
    PmAllocator* a = c.a;
    const NeFreqtimeSizes& z = d->sizes;
    const size_t n = z.variable_count, N = z.expanded_count;
    const size_t wd = w->w6_discrete_states;
    if (!(d->fresh = ne_system_zero_args(w, a))) return false;
    // The discrete update runs on d->fresh, so every pattern below sees the updated discrete
    // state.
    if (w->op402_discrete_update) w->op402_discrete_update(w, d->fresh);
    // The 4 * sizes hold one block for each of the four sample times.
    d->stacked = pm_real_vector_new(4 * w->w2_equations, a);
    d->x_now = pm_real_vector_new(n, a);
    d->x_samples = pm_real_vector_new(4 * n, a);
    d->discrete = pm_real_vector_new(wd > 0 ? wd : 1, a);
    d->tol = pm_real_vector_new(n, a);
    d->tol_stack = pm_real_vector_new(4 * n, a);
    d->n_work = pm_real_vector_new(n, a);
    d->disc_flags = pm_bool_vector_new(wd, a);
    d->disc_reals = pm_real_vector_new(wd, a);
    // The value buffers are sized to the nonzero counts of the modulation and sampling patterns.
    d->r0_values = pm_real_vector_new(pm_pattern_nnz(d->matrices->modulation->pattern), a);
    d->r1_values = pm_real_vector_new(pm_pattern_nnz(d->matrices->sampling->pattern), a);
    d->r5t = pm_pattern_transpose(d->matrices->equation_select->pattern, a);
    PmSparsityPattern* p27 = c.pattern(NE_M27_DF_EXTRA_PATTERN);
    d->zero27 = p27 ? pm_sparse_matrix_create(0, N, p27->n, a) : nullptr;
    if (p27) pm_pattern_free(p27, a);
    d->zero43 = pm_sparse_matrix_create(0, N, N, a);
    // One column fewer than the wrapped discrete states, matching w6 in fill_record.
    d->zero45 = pm_sparse_matrix_create(0, N, wd > 0 ? wd - 1 : 0, a);
    if (!d->stacked || !d->x_now || !d->x_samples || !d->discrete || !d->tol || !d->tol_stack ||
        !d->n_work || !d->disc_flags || !d->disc_reals || !d->r0_values || !d->r1_values ||
        !d->r5t || !d->zero27 || !d->zero43 || !d->zero45)
        return false;
    d->t_mass = ne_method_product_expansion(w, d->fresh, NE_M0_MASS_PATTERN,
                                            d->matrices->time_embed, d->matrices->time_extract, a);
    d->t_58 = ne_method_product_expansion(w, d->fresh, NE_M57_TARGET_DXDOT_PATTERN, nullptr,
                                          d->matrices->time_extract, a);
    if (!d->t_mass || !d->t_58) return false;
    // The first tree that fails aborts the build. The caller's destroy frees what was already
    // made.
    for (int i = 0; i < NE_FREQTIME_MATFUN_COUNT; ++i)
        if (!(d->fn[i] = tree(c, ne_stage_pairs[i].values))) return false;
    for (int i = 0; i < 7; ++i)
        if (!(d->patterns[i] = pattern_only(c, ne_freqtime_pattern_methods[i]))) return false;
    // The differential count is taken from the extent of the first tree's pattern.
    d->differential = ne_pattern_extent(d->fn[0]->pattern);
    fill_record(s, w, d);
    // When every condition holds, derive_flags writes only the modulation-based flags 0 and 2.
    const bool constant_flags = w->w7_int_args == 0 && w->w8_modes == 0 && w->w9_real_extras == 0 &&
                                w->w10_int_extras == 0 && w->w21_sample_rates == 0 &&
                                w->w23_delays == 0 && wd == 1 && w->f8_no_parameters != 0 &&
                                s->f4_equations_linear != 0;
    if (!derive_flags(c, constant_flags) || !tables(c) || !record_table(c)) return false;
    // fill_record ran before tables made these tables, so the record is pointed at them again
    // here.
    s->w62_equations = d->equations;
    s->w63_targets = d->targets;
    s->w64_variables = d->variables;
    return true;
}

}  // namespace

// The caller hands over w, mx and flags. They are released here if the first allocations fail.
// Later failures go through ne_ss_freqtime_destroy on the partly built record.
NeSystem* ne_ss_freqtime_system_create(NeSystem* w, NeFreqtimeMatrices* mx, NeFlagSet* flags,
                                       const NeFreqtimeSizes* sizes, PmAllocator* a) {
    NeSystem* s = pm_alloc<NeSystem>(a, 1);
    NeFreqtimeData* d = s ? pm_alloc<NeFreqtimeData>(a, 1) : nullptr;
    if (!d) {
        pm_release(a, s);
        ne_sparse_term_set_free(mx, a);
        ne_flag_set_free(flags, a);
        ne_system_release(w, a);
        return nullptr;
    }
    s->w416_private = d;
    d->wrapped = w;
    d->matrices = mx;
    d->flag_set = flags;
    d->sizes = *sizes;
    d->allocator = a;
    // Sample times of the phases; without a frequency every sample is taken at time 0.
    const double om = sizes->omega;
    d->samples[0] = 0.0;
    // Worked example with omega = 2: sample 2 is kPhase2 / 2 ≈ 1.047 and sample 3 ≈ 2.094.
    d->samples[1] = om != 0.0 ? 0.0 / om : 0.0;
    d->samples[2] = om != 0.0 ? kPhase2 / om : 0.0;
    d->samples[3] = om != 0.0 ? kPhase3 / om : 0.0;
    Ctx c{w, d, a};
    // A null mx or flags fails before build runs, and the record is destroyed.
    if (!mx || !flags || !build(c, s)) {
        ne_ss_freqtime_destroy(s, a);
        return nullptr;
    }
    ne_system_record_init_defaults(s);
    ne_ss_freqtime_install(s);
    // The reference count is set only after defaults are filled in and the stage's methods are
    // installed.
    s->w0_ref_count = 1;
    return s;
}
