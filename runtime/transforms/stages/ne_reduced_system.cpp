// Building the reduced system: the offset, the extra records, the matrix-function trees
// of the chain rule, the flag results and the record's tables, all fixed here.

#include "runtime/transforms/stages/ne_reduced_system.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/transforms/stages/ne_reduced_system_internal.h"

namespace {

using Expr = PmMatrixExpr;

// Carries the inner system, the record being filled and the allocator through every build step.
// map() reads the elimination map that the record already owns, so d->map must be set before a
// Build is made, as create does.
struct Build {
    NeSystem* inner;
    NeReducedSystemData* d;
    PmAllocator* a;
    bool ok = true;

    const NeEliminationMap* map() const { return d->map; }

    // Pattern of inner method k at the all-zero build arguments. The caller owns it: create frees
    // p17, p22 and p25, and build frees p27 right after use.
    PmSparsityPattern* pattern(int k) { return ne_system_pattern_at(inner, d->build_args, k, a); }
    // A leaf for inner method k: values methods evaluate, pattern methods stand as a
    // constant with zero values (their trees only give patterns).
    Expr* leaf(int k) {
        // The evaluator is paired with ne_system_pattern_method(k), so the leaf carries that
        // method's pattern.
        if (ne_system_method_shapes[k].kind == NeResultKind::Real)
            return ne_method_evaluator_create(inner, k, ne_system_pattern_method(k), a);
        return ne_pattern_method_constant(inner, d->build_args, k, a);
    }
    // Wraps a fixed sparse matrix as a tree node. It is used for empty27 and for the X and U rows
    // of the extra-record variables.
    Expr* constant(const PmSparseMatrix* c) {
        return pm_matfun_constant(c->pattern, c->values, d->build_args, a);
    }
};

// Builds the tree f C, the right factor of the chain rule; for example, J X is the Jacobian J
// taken on the kept variables z when x = X z + ....
Expr* right(Expr* f, const PmSparseMatrix* c, PmAllocator* a) {
    return pm_matfun_times_constant(f, c->pattern, c->values, a);
}
// Builds the tree C f, the left factor; with S it keeps or combines rows of the inner equations
// into reduced equations.
Expr* left(const PmSparseMatrix* c, Expr* f, PmAllocator* a) {
    return pm_expr_const_times(c->pattern, c->values, f, a);
}

// The tree of reduced pair `index` (see ne_reduced_pairs).
Expr* tree(Build& b, int index) {
    const NeEliminationMap* m = b.map();
    NeReducedSystemData* d = b.d;
    PmAllocator* a = b.a;
    const uint64_t c = d->extra_count;
    // Each pair is chosen by its values method. A pair with no case falls to default and returns
    // NULL, which build treats as a failure, so every entry of ne_stage_pairs needs a case here.
    switch (ne_stage_pairs[index].values) {
        case NE_M1_MASS_VALUES:
            // Mass values use the map's S2 and X2 rather than S and X.
            return left(m->S2, right(b.leaf(NE_M1_MASS_VALUES), m->X2, a), a);
        case NE_M3_MASS_DX_VALUES:
            // k0 carries inner mass entries to reduced mass entries, so the sandwiched product M X
            // is mapped through k0 rather than S.
            return left(d->k0, right(b.leaf(NE_M3_MASS_DX_VALUES), m->X, a), a);
        case NE_M5_MASS_DD_VALUES:
            return left(d->k0, b.leaf(NE_M5_MASS_DD_VALUES), a);
        case NE_M7_MASS_DU_VALUES:
            // Chain rule for u: x = X z + U u + T t + e gives dx/du = U, so the u-derivative is M3
            // U plus the direct term M7.
            return left(d->k0,
                        pm_expr_sum(right(b.leaf(NE_M3_MASS_DX_VALUES), m->U, a),
                                    b.leaf(NE_M7_MASS_DU_VALUES), a),
                        a);
        // The same as the u case, with T in place of U for the t-derivative.
        case NE_M11_MASS_DT_VALUES:
            return left(d->k0,
                        pm_expr_sum(right(b.leaf(NE_M3_MASS_DX_VALUES), m->T, a),
                                    b.leaf(NE_M11_MASS_DT_VALUES), a),
                        a);
        // S selects the kept equations and X substitutes the kept variables, giving S J X.
        case NE_M18_DFDX_VALUES:
            return left(m->S, right(b.leaf(NE_M18_DFDX_VALUES), m->X, a), a);
        case NE_M23_DFDU_VALUES:
            return left(m->S,
                        pm_expr_sum(right(b.leaf(NE_M18_DFDX_VALUES), m->U, a),
                                    b.leaf(NE_M23_DFDU_VALUES), a),
                        a);
        case NE_M26_DFDT_VALUES:
            return left(m->S,
                        pm_expr_sum(right(b.leaf(NE_M18_DFDX_VALUES), m->T, a),
                                    b.leaf(NE_M26_DFDT_VALUES), a),
                        a);
        // The reduced system has no entries here; only the shape (q rows, inner method-27 columns)
        // is kept, through empty27.
        case NE_M28_DF_EXTRA_VALUES:
            return b.constant(d->empty27);
        case NE_M30_DFDD_VALUES:
            return left(m->S, b.leaf(NE_M30_DFDD_VALUES), a);
        // Outputs are not equations, so no S is applied on the left; only the variable
        // substitution X is.
        case NE_M33_DYDX_VALUES:
            return right(b.leaf(NE_M33_DYDX_VALUES), m->X, a);
        case NE_M37_DYDU_VALUES:
            return pm_expr_sum(right(b.leaf(NE_M33_DYDX_VALUES), m->U, a),
                               b.leaf(NE_M37_DYDU_VALUES), a);
        case NE_M41_DYDT_VALUES:
            return pm_expr_sum(right(b.leaf(NE_M33_DYDX_VALUES), m->T, a),
                               b.leaf(NE_M41_DYDT_VALUES), a);
        case NE_M44_DGDX_VALUES:
            return left(m->S, right(b.leaf(NE_M44_DGDX_VALUES), m->X, a), a);
        case NE_M46_DGDD_VALUES:
            return left(m->S, b.leaf(NE_M46_DGDD_VALUES), a);
        // The inner target rows come first, then one row per extra record taken from X. This order
        // matches fill_record, which copies the inner target table first and counts w22_targets as
        // the inner targets plus extra_count.
        case NE_M50_TARGET_DX_VALUES:
            return pm_matfun_stack(right(b.leaf(NE_M50_TARGET_DX_VALUES), m->X, a),
                                   b.constant(d->x_extra), a);
        case NE_M52_TARGET_DD_VALUES:
            // Embedded with extra_count more rows, so the row count matches the stacked target
            // rows.
            return pm_expr_embed(b.leaf(NE_M52_TARGET_DD_VALUES), 0, c, 0, 0, a);
        case NE_M58_TARGET_DXDOT_VALUES:
            return pm_expr_embed(right(b.leaf(NE_M58_TARGET_DXDOT_VALUES), m->X, a), 0, c, 0, 0, a);
        case NE_M60_TARGET_DXDOT_DX_VALUES:
            // k57 maps inner method-58 entries to reduced ones, the same way k0 does for mass
            // entries.
            return left(d->k57, right(b.leaf(NE_M60_TARGET_DXDOT_DX_VALUES), m->X, a), a);
        case NE_M62_TARGET_DXDOT_DD_VALUES:
            return left(d->k57, b.leaf(NE_M62_TARGET_DXDOT_DD_VALUES), a);
        // X transposed on the left and X on the right project A onto the kept variables on both
        // sides.
        case NE_M74_CONST_A_VALUES:
            return left(d->xt, right(b.leaf(NE_M74_CONST_A_VALUES), m->X, a), a);
        case NE_M76_CONST_B_VALUES:
            return left(d->xt,
                        pm_expr_sum(right(b.leaf(NE_M74_CONST_A_VALUES), m->U, a),
                                    b.leaf(NE_M76_CONST_B_VALUES), a),
                        a);
        case NE_M78_CONST_C_VALUES:
            return left(d->xt,
                        pm_expr_sum(right(b.leaf(NE_M74_CONST_A_VALUES), m->T, a),
                                    b.leaf(NE_M78_CONST_C_VALUES), a),
                        a);
        // The offset enters the constant term: A x + D with x = X z + e gives A X z + (A e + D).
        // Here A is multiplied by e, held as an n x 1 column, before D is added.
        case NE_M80_CONST_D_VALUES: {
            Expr* e = pm_matfun_times_constant(b.leaf(NE_M74_CONST_A_VALUES), d->offset_pattern,
                                               d->offset, a);
            return left(d->xt, pm_expr_sum(e, b.leaf(NE_M80_CONST_D_VALUES), a), a);
        }
        // NULL marks a pair with no reduced tree, and build stops on it.
        default:
            return nullptr;
    }
}

// The pattern of reduced pattern-only method k.
PmSparsityPattern* pattern_only(Build& b, int k) {
    const NeEliminationMap* m = b.map();
    PmAllocator* a = b.a;
    Expr* e = nullptr;
    // Any k outside these cases leaves e NULL and returns NULL, which makes build fail for that
    // entry of ne_reduced_pattern_methods.
    switch (k) {
        case NE_M21_DFDX_EXT_PATTERN:
            e = left(m->S, right(b.leaf(NE_M21_DFDX_EXT_PATTERN), m->X, a), a);
            break;
        case NE_M24_DFDU_EXT_PATTERN:
            e = left(m->S,
                     pm_expr_sum(right(b.leaf(NE_M21_DFDX_EXT_PATTERN), m->U, a),
                                 b.leaf(NE_M24_DFDU_EXT_PATTERN), a),
                     a);
            break;
        case NE_M34_Y_VARS_A_PATTERN:
        case NE_M35_Y_VARS_B_PATTERN:
            // Methods 34 and 35 have the same form, so both use their own leaf times X.
            e = right(b.leaf(k), m->X, a);
            break;
        case NE_M38_Y_INPUTS_PATTERN:
            e = pm_expr_sum(right(b.leaf(NE_M34_Y_VARS_A_PATTERN), m->U, a), b.leaf(k), a);
            break;
        case NE_M39_Y_BLOCKS_PATTERN:
            e = pm_expr_sum(right(b.leaf(NE_M35_Y_VARS_B_PATTERN), m->U, a), b.leaf(k), a);
            break;
        case NE_M53_TARGET_DU_PATTERN:
            // Like method-50 targets, the u-derivative of the targets is stacked with the u_extra
            // rows, so its row count includes the extra records.
            e = pm_matfun_stack(pm_expr_sum(right(b.leaf(NE_M49_TARGET_DX_PATTERN), m->U, a),
                                            b.leaf(NE_M53_TARGET_DU_PATTERN), a),
                                b.constant(b.d->u_extra), a);
            break;
        default:
            break;
    }
    // Only the pattern is kept: it is duplicated because the tree owns its own pattern and is
    // destroyed on the next line.
    PmSparsityPattern* p = e ? pm_pattern_dup(e->pattern, a) : nullptr;
    pm_expr_destroy(e);
    return p;
}

// e = -(H [U^-1 L^-1 R F0; 0]) when the map carries factors and eliminates rows.
void offset_from_factors(const NeEliminationMap* m, const PmRealVector* f0, PmRealVector* e) {
    // Zeroed first, so every early return below leaves the offset e at zero.
    pm_real_vector_zero(e);
    const PmSparseMatrix* up = m->upper;
    const PmSparseMatrix* lo = m->lower;
    if (!up || !lo || !m->R || !m->H || up->pattern->m == 0 || up->pattern->n == 0 ||
        m->R->pattern->m == 0)
        return;
    // k is the number of rows of R. Only the first k entries of y are solved; the rest stay zero
    // and form the 0 block of [U^-1 L^-1 R F0; 0].
    const size_t k = m->R->pattern->m;
    std::vector<double> y(f0->count, 0.0);
    PmRealVector yv{k, y.data()};
    // y starts at zero, so this multiply-add leaves y[0..k) = R F0.
    pm_sparse_mul_add(&yv, m->R->values, m->R->pattern, f0);
    // Forward: the diagonal leads each column of the lower factor.
    const PmSparsityPattern* L = lo->pattern;
    // Column-wise forward substitution with the diagonal stored first in each column. For example,
    // with L = [[2,0],[1,1]] and y = [4,3]: y0 = 4/2 = 2, then y1 = 3 - 1*2 = 1. Empty columns are
    // skipped and leave y_j unchanged.
    for (size_t j = 0; j < k && j < L->n; ++j) {
        const int32_t s = L->jc[j], t = L->jc[j + 1];
        if (s == t) continue;
        y[j] /= lo->values->data[s];
        for (int32_t q = s + 1; q < t; ++q)
            y[static_cast<size_t>(L->ir[q])] -= lo->values->data[q] * y[j];
    }
    // Backward: the diagonal closes each column of the upper factor.
    const PmSparsityPattern* U = up->pattern;
    // Backward substitution from column min(k, U->n)-1 down to 0, with the diagonal stored last in
    // each column. For example, with U = [[2,1],[0,4]] and y = [5,8]: y1 = 8/4 = 2, y0 = 5 - 1*2 =
    // 3, then y0 = 3/2 = 1.5.
    for (size_t j = (k < U->n ? k : U->n); j-- > 0;) {
        const int32_t s = U->jc[j], t = U->jc[j + 1];
        if (s == t) continue;
        y[j] /= up->values->data[t - 1];
        for (int32_t q = s; q < t - 1; ++q)
            y[static_cast<size_t>(U->ir[q])] -= up->values->data[q] * y[j];
    }
    // A view over all n entries of y, zero tail included, so H multiplies the stacked vector.
    PmRealVector full{f0->count, y.data()};
    std::vector<double> he(e->count, 0.0);
    PmRealVector hv{e->count, he.data()};
    pm_sparse_mul_add(&hv, m->H->values, m->H->pattern, &full);
    // The product is negated into e, giving e = -H [...].
    for (size_t i = 0; i < e->count; ++i) e->data[i] = -he[i];
}

// Rows of S holding an entry in a column the flag marks.
void rows_of(PmBoolVector* out, const PmSparseMatrix* s, const PmBoolVector* flag) {
    // Row i of out is set when S has an entry (i, j) with flag j set. S's columns are inner
    // equations and its rows are reduced equations.
    pm_bool_vector_zero(out);
    pm_pattern_rows_of_cols(out, s->pattern, flag);
}

// Row mask of S (P[rows]) X, with P's rows outside `rows` dropped.
bool restricted_rows(PmBoolVector* out, const NeEliminationMap* m, const PmSparsityPattern* p,
                     const PmBoolVector* rows, const PmSparseMatrix* right, PmAllocator* a) {
    // P's rows outside rows are dropped but its shape is kept, so the products with X and S still
    // agree in size. It returns false when any step's allocation fails; out is then left as it
    // was, and every temporary is freed in both cases.
    PmSparsityPattern* kept = pm_pattern_select_keep_shape(p, rows, nullptr, a);
    PmSparsityPattern* pr = kept ? pm_pattern_product(kept, right->pattern, a) : nullptr;
    PmSparsityPattern* spr = pr ? pm_pattern_product(m->S->pattern, pr, a) : nullptr;
    if (spr) pm_pattern_row_mask(out, spr);
    for (PmSparsityPattern* x : {kept, pr, spr})
        if (x) pm_pattern_free(x, a);
    return spr != nullptr;
}

// Rows of S (P17[66] Y + P[f]) (Y = U or T).
bool restricted_sum_rows(PmBoolVector* out, const NeEliminationMap* m, const PmSparsityPattern* p17,
                         const PmBoolVector* f66, const PmSparsityPattern* p, const PmBoolVector* f,
                         const PmSparseMatrix* y, PmAllocator* a) {
    // The same as restricted_rows for S (P17[66] Y + P[f]): both patterns keep their shape so the
    // sum lines up. A failure at any step returns false after freeing whatever was built.
    PmSparsityPattern* k17 = pm_pattern_select_keep_shape(p17, f66, nullptr, a);
    PmSparsityPattern* kp = pm_pattern_select_keep_shape(p, f, nullptr, a);
    PmSparsityPattern* prod = k17 ? pm_pattern_product(k17, y->pattern, a) : nullptr;
    PmSparsityPattern* sum = prod && kp ? pm_pattern_sum(prod, kp, a) : nullptr;
    PmSparsityPattern* s = sum ? pm_pattern_product(m->S->pattern, sum, a) : nullptr;
    if (s) pm_pattern_row_mask(out, s);
    for (PmSparsityPattern* x : {k17, kp, prod, sum, s})
        if (x) pm_pattern_free(x, a);
    return s != nullptr;
}

bool flag_results(Build& b, const PmSparsityPattern* p17, const PmSparsityPattern* p22,
                  const PmSparsityPattern* p25) {
    NeReducedSystemData* d = b.d;
    const NeEliminationMap* m = b.map();
    const NeFlagSet* f = d->inner_flags;
    PmAllocator* a = b.a;
    // Every reduced flag vector has q entries, one per reduced equation (the rows of S).
    const size_t q = m->S->pattern->m;
    for (PmBoolVector*& v : d->flags)
        if (!(v = pm_bool_vector_new(q, a))) return false;
    // Reduced flags 66, 67 and 68 mark reduced equations in which a 66-flagged inner equation, or
    // for 67/68 a row flagged by inner 67/68, still has an entry after substitution through X, U
    // or T.
    if (!restricted_rows(d->flags[0], m, p17, f->m66, m->X, a) ||
        !restricted_sum_rows(d->flags[1], m, p17, f->m66, p22, f->m67, m->U, a) ||
        !restricted_sum_rows(d->flags[2], m, p17, f->m66, p25, f->m68, m->T, a))
        return false;
    // Reduced flag 69 is set for every equation.
    pm_bool_vector_fill(d->flags[3], 1);
    // Reduced 13 and 14 are set on every reduced row that an inner equation with that flag feeds
    // through S.
    rows_of(d->flags[4], m->S, f->m13);
    rows_of(d->flags[5], m->S, f->m14);
    // 15: flagged by inner 15, and no inner equation behind it flagged by 66 without 15.
    PmBoolVector* only66 = pm_bool_vector_dup(f->m66, a);
    PmBoolVector* hit = pm_bool_vector_new(q, a);
    if (!only66 || !hit) {
        if (only66) pm_bool_vector_free(only66, a);
        if (hit) pm_bool_vector_free(hit, a);
        return false;
    }
    // For example, a reduced row built from inner equations a (flag 15) and b (flag 66 without
    // 15): b marks the row in hit, negation clears it, and the AND drops the row from reduced 15.
    for (size_t i = 0; i < only66->count; ++i)
        only66->data[i] = (f->m66->data[i] == 1 && f->m15->data[i] != 1) ? 1 : 0;
    rows_of(hit, m->S, only66);
    pm_bool_vector_negate(hit);
    rows_of(d->flags[6], m->S, f->m15);
    pm_bool_vector_and(d->flags[6], hit);
    pm_bool_vector_free(only66, a);
    pm_bool_vector_free(hit, a);
    return true;
}

// Eliminated inner variables (empty column of Z) whose initialisation class is not 1.
bool extra_records(Build& b) {
    NeReducedSystemData* d = b.d;
    const NeSystem* in = b.inner;
    // Z's columns are inner variables and its rows are reduced variables; an empty column i means
    // no reduced variable comes from inner variable i.
    const PmSparsityPattern* z = b.map()->Z->pattern;
    const size_t n = z->n;
    PmAllocator* a = b.a;
    if (!(d->extra_mask = pm_bool_vector_new(n, a))) return false;
    std::vector<uint8_t> flag;
    std::vector<int32_t> cls;
    // Without a variable table the loop does not run, so extra_count is 0 and no extra targets
    // appear.
    for (size_t i = 0; i < n && in->w64_variables; ++i) {
        const NeVariableRecord& v = in->w64_variables[i];
        if (z->jc[i + 1] == z->jc[i] && v.priority != 1) {
            d->extra_mask->data[i] = 1;
            flag.push_back(v.flag_a);
            cls.push_back(v.priority);
        }
    }
    // extra_count sets the extra target rows in the trees and the growth of w22_targets, so it
    // must be set before the trees are built.
    d->extra_count = flag.size();
    d->extra_flag = pm_bool_vector_new(flag.size(), a);
    d->extra_class = pm_int_vector_new(cls.size(), a);
    if (!d->extra_flag || !d->extra_class) return false;
    for (size_t i = 0; i < flag.size(); ++i) {
        d->extra_flag->data[i] = flag[i];
        d->extra_class->data[i] = cls[i];
    }
    // The rows of X and U for the extra-record variables. The method-50 and method-53 trees stack
    // these below the inner target rows.
    d->x_extra = pm_sparse_matrix_select(b.map()->X, d->extra_mask, nullptr);
    d->u_extra = pm_sparse_matrix_select(b.map()->U, d->extra_mask, nullptr);
    return d->x_extra && d->u_extra;
}

void free_data(NeReducedSystemData* d) {
    PmAllocator* a = d->allocator;
    // Method results are returned through the inner system's own free table because the inner
    // system allocated them. Each member is checked, so a build that failed part way can still be
    // freed.
    if (d->scratch) d->inner->free[NE_M12_RESIDUAL](d->scratch, a);
    if (d->tol89) d->inner->free[NE_M89_VARIABLE_TOLERANCES](d->tol89, a);
    if (d->tol90) d->inner->free[NE_M90_EQUATION_TOLERANCES](d->tol90, a);
    ne_flag_set_free(d->inner_flags, a);
    for (PmBoolVector* v : {d->extra_mask, d->extra_flag, d->unsourced})
        if (v) pm_bool_vector_free(v, a);
    if (d->extra_class) pm_int_vector_free(d->extra_class, a);
    for (PmMatrixExpr* f : d->fn) pm_expr_destroy(f);
    for (PmBoolVector* v : d->flags)
        if (v) pm_bool_vector_free(v, a);
    for (PmSparsityPattern* p : d->patterns)
        if (p) pm_pattern_free(p, a);
    for (PmSparseMatrix* m : {d->xt, d->k0, d->k57, d->empty27, d->x_extra, d->u_extra})
        if (m) pm_sparse_matrix_free(m, a);
    if (d->map) ne_elimination_map_free(d->map, a);
    if (d->offset) pm_real_vector_free(d->offset, a);
    if (d->offset_pattern) pm_pattern_free(d->offset_pattern, a);
    if (d->full_state) pm_real_vector_free(d->full_state, a);
    if (d->build_args) ne_dae_args_free(d->build_args, a);
    // free_data does not release d itself or the inner reference; create and destroy do that after
    // calling it.
    pm_release(a, d->equations);
    pm_release(a, d->variables);
    pm_release(a, d->targets);
}

// Steps 1 to 9 of the build; false when memory runs out.
bool build(Build& b, PmSparsityPattern** p17, PmSparsityPattern** p22, PmSparsityPattern** p25,
           PmRealVector** f0) {
    NeReducedSystemData* d = b.d;
    NeSystem* in = b.inner;
    PmAllocator* a = b.a;
    const NeEliminationMap* m = b.map();
    const size_t n = in->w1_variables;
    // The zero build arguments come first because pattern(), leaf() and constant() all evaluate at
    // them.
    if (!(d->build_args = ne_system_zero_args(in, a))) return false;
    *f0 = static_cast<PmRealVector*>(in->w400_eval_into_new(in, d->build_args, a, NE_M12_RESIDUAL));
    *p17 = b.pattern(NE_M17_DFDX_PATTERN);
    *p22 = b.pattern(NE_M22_DFDU_PATTERN);
    *p25 = b.pattern(NE_M25_DFDT_PATTERN);
    d->scratch = static_cast<PmRealVector*>(in->allocate[NE_M12_RESIDUAL](in, a));
    d->full_state = pm_real_vector_new(n, a);
    d->offset = pm_real_vector_new(n, a);
    d->offset_pattern = pm_pattern_new_full(n, 1, a);
    d->xt = pm_sparse_matrix_transpose(m->X);
    // After a failure here, create frees whatever was built through free_data, and frees p17, p22,
    // p25 and f0 itself.
    if (!*f0 || !*p17 || !*p22 || !*p25 || !d->scratch || !d->full_state || !d->offset ||
        !d->offset_pattern || !d->xt)
        return false;
    PmSparsityPattern* p27 = b.pattern(NE_M27_DF_EXTRA_PATTERN);
    if (!p27) return false;
    // q rows and inner method-27 columns, with no entries; the method-28 tree returns it as a
    // constant.
    d->empty27 = pm_sparse_matrix_create(0, m->S->pattern->m, p27->n, a);
    pm_pattern_free(p27, a);
    if (!d->empty27) return false;

    // The offset, extra records, k0 and k57 must exist before the trees, because the trees borrow
    // offset, x_extra, u_extra and extra_count.
    offset_from_factors(m, *f0, d->offset);
    if (!extra_records(b)) return false;
    d->tol89 = static_cast<PmRealVector*>(in->allocate[NE_M89_VARIABLE_TOLERANCES](in, a));
    d->tol90 = static_cast<PmRealVector*>(in->allocate[NE_M90_EQUATION_TOLERANCES](in, a));
    d->k0 = ne_method_product_expansion(in, d->build_args, NE_M0_MASS_PATTERN, m->S, m->X, a);
    d->k57 = ne_method_product_expansion(in, d->build_args, NE_M57_TARGET_DXDOT_PATTERN, nullptr,
                                         m->X, a);
    if (!d->tol89 || !d->tol90 || !d->k0 || !d->k57) return false;
    for (int i = 0; i < NE_REDUCED_MATFUN_COUNT; ++i)
        if (!(d->fn[i] = tree(b, i))) return false;
    for (int i = 0; i < 7; ++i)
        if (!(d->patterns[i] = pattern_only(b, ne_reduced_pattern_methods[i]))) return false;
    // differential is taken from the pattern of the first tree.
    d->differential = ne_pattern_extent(d->fn[0]->pattern);
    if (!flag_results(b, *p17, *p22, *p25)) return false;
    const PmSparsityPattern* z = m->Z->pattern;
    // For example, if Z has 3 rows and entries only in rows 0 and 2, then unsourced = [0,1,0].
    if (!(d->unsourced = pm_bool_vector_new(z->m, a))) return false;
    pm_bool_vector_fill(d->unsourced, 1);
    for (size_t k = 0; k < pm_pattern_nnz(z); ++k) d->unsourced->data[z->ir[k]] = 0;
    return true;
}

// Looks first among the trees by each pair's pattern method, then among the seven pattern-only
// results. The pattern returned is borrowed from d, and NULL means the reduced system holds no
// pattern for that method.
const PmSparsityPattern* fn_pattern(const NeReducedSystemData* d, int pattern_method) {
    for (int i = 0; i < NE_REDUCED_MATFUN_COUNT; ++i)
        if (ne_stage_pairs[i].pattern == pattern_method) return d->fn[i]->pattern;
    for (int i = 0; i < 7; ++i)
        if (ne_reduced_pattern_methods[i] == pattern_method) return d->patterns[i];
    return nullptr;
}

// Step 11: sizes, tables and flags of the record.
bool fill_record(NeSystem* s, NeSystem* in, NeReducedSystemData* d) {
    PmAllocator* a = d->allocator;
    const NeEliminationMap* m = d->map;
    const PmSparsityPattern* p17 = fn_pattern(d, NE_M17_DFDX_PATTERN);
    // The sizes come from the reduced dfdx pattern: r kept variables are its columns and q kept
    // equations are its rows.
    const size_t r = p17->n, q = p17->m;
    s->w1_variables = r;
    s->w2_equations = q;
    s->w3_differential = d->differential;
    for (int k = 4; k <= 21; ++k) ne_system_set_size_word(s, k, ne_system_size_word(in, k));
    s->w23_delays = in->w23_delays;
    // Each extra record adds one target to the inner system's targets.
    s->w22_targets = in->w22_targets + d->extra_count;
    // Entry counts of every reduced pattern (methods 8/9 and 19/20 keep 0).
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        const PmSparsityPattern* p = fn_pattern(d, k);
        if (p && ne_system_method_shapes[k].kind == NeResultKind::Pattern)
            ne_system_set_size_word(s, ne_system_method_shapes[k].nnz, pm_pattern_nnz(p));
    }
    s->w33_df_extra_columns = in->w33_df_extra_columns;
    s->w58_records = in->w58_records;
    s->w59_record_values = in->w59_record_values;

    // Descriptor words 65 to 90 as the inner system's; 62 to 64 are new tables.
    std::memcpy(&s->w65_discrete_states, &in->w65_discrete_states,
                offsetof(NeSystem, method) - offsetof(NeSystem, w65_discrete_states));
    if (in->w62_equations) {
        // At least one record is allocated, so an empty count still gives a table.
        if (!(d->equations = pm_alloc<NeEquationRecord>(a, q > 0 ? q : 1))) return false;
        const PmSparsityPattern* sp = m->S->pattern;
        // Each reduced row takes the record of the inner equation in its S column. When a row has
        // several columns, the highest column j is written last and wins.
        for (size_t j = 0; j < sp->n; ++j)
            for (int32_t k = sp->jc[j]; k < sp->jc[j + 1]; ++k)
                d->equations[sp->ir[k]] = in->w62_equations[j];
        s->w62_equations = d->equations;
    }
    if (in->w64_variables) {
        if (!(d->variables = pm_alloc<NeVariableRecord>(a, r > 0 ? r : 1))) return false;
        const PmSparsityPattern* zp = m->Z->pattern;
        // Each reduced variable (a row of Z) takes the record of the inner variable in its column.
        for (size_t i = 0; i < zp->n; ++i)
            for (int32_t k = zp->jc[i]; k < zp->jc[i + 1]; ++k)
                d->variables[zp->ir[k]] = in->w64_variables[i];
        // A variable without a source carries an empty name rather than none.
        for (size_t j = 0; j < r; ++j)
            if (d->unsourced->data[j]) d->variables[j].name = "";
        s->w64_variables = d->variables;
    }
    if (in->w63_targets || d->extra_count > 0) {
        const size_t t = s->w22_targets;
        // The inner targets are copied first. The extra_count records after them are not written
        // here.
        if (!(d->targets = pm_alloc<NeTargetRecord>(a, t > 0 ? t : 1))) return false;
        if (in->w63_targets && in->w22_targets > 0)
            std::memcpy(d->targets, in->w63_targets, in->w22_targets * sizeof(NeTargetRecord));
        s->w63_targets = d->targets;
    }
    // Flags 0 to 7 are copied from the inner system; flag 8 is cleared.
    for (int k = 0; k <= 7; ++k) ne_system_set_flag(s, k, ne_system_flag(in, k));
    s->f8_no_parameters = 0;
    return true;
}

}  // namespace

NeSystem* ne_reduced_system_create(NeSystem* inner, NeEliminationMap* map, NeFlagSet* flags,
                                   PmAllocator* a) {
    NeSystem* s = pm_alloc<NeSystem>(a, 1);
    NeReducedSystemData* d = s ? pm_alloc<NeReducedSystemData>(a, 1) : nullptr;
    // When either allocation fails, everything handed over is released, because create owns inner,
    // map and flags from the start.
    if (!d) {
        pm_release(a, s);
        ne_elimination_map_free(map, a);
        ne_flag_set_free(flags, a);
        ne_system_release(inner, a);
        return nullptr;
    }
    d->inner = inner;
    d->map = map;
    d->inner_flags = flags;
    d->allocator = a;
    // The private record is attached before the build so that the later steps and the failure path
    // reach the same data.
    s->w416_private = d;
    Build b{inner, d, a};
    PmSparsityPattern *p17 = nullptr, *p22 = nullptr, *p25 = nullptr;
    PmRealVector* f0 = nullptr;
    // fill_record runs only when build succeeded.
    const bool ok = build(b, &p17, &p22, &p25, &f0) && fill_record(s, inner, d);
    for (PmSparsityPattern* p : {p17, p22, p25})
        if (p) pm_pattern_free(p, a);
    // f0 was allocated by the inner system's method 12, so it goes back through the inner free
    // table.
    if (f0) inner->free[NE_M12_RESIDUAL](f0, a);
    if (!ok) {
        // free_data also frees map and flags, which d owns by now; the inner reference is released
        // separately.
        free_data(d);
        a->release(a, d);
        a->release(a, s);
        ne_system_release(inner, a);
        return nullptr;
    }
    // Defaults are set before install, and the reference count of 1 is the caller's.
    ne_system_record_init_defaults(s);
    ne_reduced_system_install(s);
    s->w0_ref_count = 1;
    return s;
}

NeSystem* ne_reduced_system_rebuild(NeSystem* self) {
    auto* d = static_cast<NeReducedSystemData*>(self->w416_private);
    PmAllocator* a = d->allocator;
    NeEliminationMap* map = ne_elimination_map_copy(d->map, a);
    NeFlagSet* flags = pm_alloc<NeFlagSet>(a, 1);
    bool ok = map && flags;
    if (flags) {
        // The eight flag vectors are walked as consecutive pointers starting at m66.
        PmBoolVector** dst = &flags->m66;
        PmBoolVector* const* src = &d->inner_flags->m66;
        // The dup runs before the && check, so every slot is written with a copy or NULL even
        // after an earlier failure, and ne_flag_set_free sees each slot set.
        for (int i = 0; i < 8; ++i) ok = (dst[i] = pm_bool_vector_dup(src[i], a)) && ok;
    }
    if (!ok) {
        if (map) ne_elimination_map_free(map, a);
        ne_flag_set_free(flags, a);
        return nullptr;
    }
    // create takes over a reference, so a new one is added and self keeps its own.
    return ne_reduced_system_create(ne_system_add_ref(d->inner), map, flags, a);
}

void ne_reduced_system_destroy(NeSystem* self, PmAllocator*) {
    auto* d = static_cast<NeReducedSystemData*>(self->w416_private);
    PmAllocator* a = d->allocator;
    NeSystem* inner = d->inner;
    // free_data runs before the inner reference is released, because it frees scratch, tol89 and
    // tol90 through the inner system's free table.
    free_data(d);
    ne_system_release(inner, a);
    a->release(a, d);
    a->release(a, self);
}
