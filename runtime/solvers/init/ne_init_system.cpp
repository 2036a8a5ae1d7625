// The initial-condition system: equation rows in four blocks (held targets free of xdot, held
// targets with xdot, g, the DAE rows) over the unknowns [xdot | x | w], in the least-squares
// order or in the plain order (DAE rows first; columns permuted so that the rates of the
// differential variables and the algebraic variables lead).
#include "runtime/solvers/init/ne_init_system.h"

#include <new>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/solvers/init/ne_init_assembly.h"

using ne_init_detail::Assembler;
using ne_init_detail::kNone;
using ne_init_detail::Term;

namespace {

// Sources of the Jacobian terms: the constants, then the matrix functions of the inputs.
enum Source : int32_t {
    // kConst reads fixed values built once at creation. Every other source reads the values of one
    // matrix function, refreshed in sys_prepare. The enum order is also the index into
    // SystemData::sources.
    kConst,
    kMass,
    kDfdx,
    kDfdw,
    kDmdx,
    kDmdw,
    kDgdx,
    kDgdw,
    kDcdx,
    kDcdw,
    kDcdxdot,
    kDcdxdotDx,
    kDcdxdotDw,
    kSourceCount
};

// kConst and kSourceCount map to no evaluator, so loops over the sources skip them.
NeMethodEvaluator* source_fn(const NeInitInputs* in, int32_t s) {
    switch (s) {
        case kMass:
            return in->mass;
        case kDfdx:
            return in->dfdx;
        case kDfdw:
            return in->dfdw;
        case kDmdx:
            return in->dmass_dx;
        case kDmdw:
            return in->dmass_dw;
        case kDgdx:
            return in->dgdx;
        case kDgdw:
            return in->dgdw;
        case kDcdx:
            return in->dcdx;
        case kDcdw:
            return in->dcdw;
        case kDcdxdot:
            return in->dcdxdot;
        case kDcdxdotDx:
            return in->dcdxdot_dx;
        case kDcdxdotDw:
            return in->dcdxdot_dw;
        default:
            return nullptr;
    }
}

// These helpers treat an absent vector or function as having zero entries.
size_t count_of(const PmIntVector* v) { return v ? v->count : 0; }
size_t nnz_of(const NeMethodEvaluator* e) { return e ? pm_pattern_nnz(e->pattern) : 0; }

// Where each unknown and each block lies in one form. n variables (nd of them differential),
// mw real discrete states; rows: r1 in block 1, n_j in block 2, n_g in block 3, m_eq in
// block 4, each block starting at its b1() .. b4().
struct Layout {
    // Example: m_eq = 2, r1 = 1, n_j = 1 and n_g = 3 give 7 rows. The plain form puts block 4 at 0
    // and blocks 1, 2, 3 at 2, 3, 4. The least-squares form puts blocks 1, 2, 3 at 0, 1, 2 and
    // block 4 at 5.
    size_t n, mw, nd, m_eq, n_g, r1, n_j;
    bool plain;
    // Plain columns put the rates of differential variables and the values of algebraic variables
    // in the first n columns, the same map as the solver's col_xdot and col_x.
    size_t col_xdot(size_t i) const { return plain ? (i < nd ? i : n + i) : i; }
    size_t col_x(size_t i) const { return plain ? (i < nd ? n + i : i) : n + i; }
    size_t col_w(size_t j) const { return 2 * n + j; }
    size_t cols() const { return 2 * n + mw; }
    size_t rows() const { return r1 + n_j + n_g + m_eq; }
    size_t b1() const { return plain ? m_eq : 0; }
    size_t b2() const { return b1() + r1; }
    size_t b3() const { return b2() + n_j; }
    // Block 4 is placed directly rather than after b3(), because it leads in the plain form.
    size_t b4() const { return plain ? 0 : r1 + n_j + n_g; }
};

// Holds the state behind one NeInitSystem. It keeps a pointer to the inputs, which sys_destroy
// does not free, and owns the held block, the term list, one value vector per source and the
// scratch vectors each evaluation writes.
struct SystemData {
    PmAllocator* allocator;
    const NeInitInputs* in;
    Layout L;
    NeInitTargetBlock* held;  // block 1
    PmIntVector* with_xdot;   // block 2: target expression of each row
    // This field is used only during creation; the values are then moved into sources[kConst] and
    // the field is set to null.
    PmRealVector* constants;  // the constant Jacobian values
    Term* terms;
    size_t term_count;
    PmRealVector* sources[kSourceCount];
    PmRealVector* f;       // method 12
    PmRealVector* g;       // method 42
    PmRealVector* c;       // method 48
    PmRealVector* eq_tol;  // method 90
    PmRealVector* mx;      // M·xdot
    PmRealVector* cx;      // (method 58)·xdot, per target expression
    PmRealVector* bound;   // method 91 or 92
};

SystemData* data_of(const NeInitSystem* s) { return static_cast<SystemData*>(s->data); }

// A missing evaluator leaves out untouched.
void eval(NePatternEvaluator* e, const NeDaeArgs* args, void* out) {
    if (e != nullptr) e->evaluate(args, out, e->state);
}

void zero(PmRealVector* v) {
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0.0;
}

// y = A·xdot over a matrix function's pattern, rows of A into y (cleared first).
void multiply(PmRealVector* y, const PmSparsityPattern* p, const PmRealVector* values,
              const PmRealVector* xdot) {
    // Columns past xdot and rows past y are skipped, so a pattern larger than the vectors
    // contributes only its overlapping part.
    zero(y);
    for (size_t j = 0; j < p->n && j < xdot->count; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            if (static_cast<size_t>(p->ir[k]) < y->count)
                y->data[p->ir[k]] = y->data[p->ir[k]] + values->data[k] * xdot->data[j];
}

// Only the x columns get bounds; rates and discrete states stay unbounded. bound is zeroed before
// each evaluation, so entries that the evaluator leaves unwritten read as 0.
void sys_bounds(NeInitSystem* self, PmRealVector* lower, PmRealVector* upper,
                const NeDaeArgs* args) {
    SystemData* d = data_of(self);
    for (size_t i = 0; i < lower->count; ++i) lower->data[i] = -pm_inf();
    for (size_t i = 0; i < upper->count; ++i) upper->data[i] = pm_inf();
    if (d->in->lower) {
        zero(d->bound);
        eval(d->in->lower, args, d->bound);
        for (size_t i = 0; i < d->L.n; ++i) lower->data[d->L.col_x(i)] = d->bound->data[i];
    }
    if (d->in->upper) {
        zero(d->bound);
        eval(d->in->upper, args, d->bound);
        for (size_t i = 0; i < d->L.n; ++i) upper->data[d->L.col_x(i)] = d->bound->data[i];
    }
}

// Writes every row of F at the form's block offsets, so F must hold rows() entries.
void sys_residual(NeInitSystem* self, PmRealVector* F, const PmRealVector* xdot,
                  const NeDaeArgs* args) {
    SystemData* d = data_of(self);
    const NeInitInputs* in = d->in;
    const Layout& L = d->L;
    // Block 4: M·xdot - f.
    eval(in->rhs, args, d->f);
    // The mass values land in sources[kMass], the same vector that sys_prepare fills, so residual
    // and Jacobian read one set of values for these arguments.
    if (in->mass) {
        PmRealVector* mv = d->sources[kMass];
        pm_expr_evaluate(in->mass, args, mv);
        multiply(d->mx, in->mass->pattern, mv, xdot);
    }
    for (size_t r = 0; r < L.m_eq; ++r) F->data[L.b4() + r] = d->mx->data[r] - d->f->data[r];
    // Block 3: g.
    eval(in->g, args, d->g);
    for (size_t r = 0; r < L.n_g; ++r) F->data[L.b3() + r] = d->g->data[r];
    // Blocks 1 and 2: targets.
    eval(in->target_residual, args, d->c);
    // cx is refreshed only when block 2 has rows and dc/dxdot exists. Each block 2 row is c_k +
    // (dc/dxdot·xdot)_k for its target k.
    if (L.n_j > 0 && in->dcdxdot) {
        PmRealVector* v = d->sources[kDcdxdot];
        pm_expr_evaluate(in->dcdxdot, args, v);
        // dcdxdot has one row per target expression and one column per variable.
        multiply(d->cx, in->dcdxdot->pattern, v, xdot);
    }
    for (size_t r = 0; r < L.n_j; ++r) {
        const int32_t k = d->with_xdot->data[r];
        F->data[L.b2() + r] = d->c->data[k] + d->cx->data[k];
    }
    const NeInitTargetBlock* h = d->held;
    // Block 1 rows follow the held block's order: variables, then discrete states, then xdot-free
    // target expressions.
    size_t r = L.b1();
    for (size_t i = 0; i < count_of(h->var_rows); ++i, ++r) {
        const int32_t v = h->var_rows->data[i];
        F->data[r] = args->vars.data[v] - in->var_targets->data[v];
    }
    for (size_t i = 0; i < count_of(h->w_rows); ++i, ++r) {
        const int32_t w = h->w_rows->data[i];
        F->data[r] = args->real_discrete.data[w] - in->w_start->data[w];
    }
    for (size_t i = 0; i < count_of(h->target_rows); ++i, ++r)
        F->data[r] = d->c->data[h->target_rows->data[i]];
}

void sys_prepare(NeInitSystem* self, const PmRealVector* xdot, const NeDaeArgs* args) {
    SystemData* d = data_of(self);
    // The loop starts past kConst because the constants never change. Sources with empty value
    // vectors are not evaluated.
    for (int32_t s = kMass; s < kSourceCount; ++s) {
        NeMethodEvaluator* e = source_fn(d->in, s);
        if (e != nullptr && d->sources[s]->count > 0) pm_expr_evaluate(e, args, d->sources[s]);
    }
    // Product terms multiply by xdot here, which is why prepare needs the current rates.
    ne_init_detail::assemble(self->jacobian->values, d->terms, d->term_count, d->sources, xdot);
}

// Every row defaults to the shared tolerance; with a tolerance evaluator, the DAE rows take
// per-equation values.
void sys_tolerance(NeInitSystem* self, PmRealVector* g, const NeDaeArgs* args) {
    SystemData* d = data_of(self);
    for (size_t i = 0; i < self->rows; ++i) g->data[i] = d->in->tolerance_value;
    if (d->in->tolerance) {
        zero(d->eq_tol);
        eval(d->in->tolerance, args, d->eq_tol);
        for (size_t r = 0; r < d->L.m_eq; ++r) g->data[d->L.b4() + r] = d->eq_tol->data[r];
    }
}

// Looks at the five row indices of the statistics, drops any outside block 4, and packs the rest
// to the front as equation numbers counted from 0. Example: with least-squares b4 = 5, m_eq = 2
// and rows {6, 1, -1, ...}, the result is {1}.
void sys_map_rows(const NeInitSystem* self, PmMethodStatistics* out, const PmMethodStatistics* in) {
    const Layout& L = data_of(self)->L;
    PmMethodStatistics r = pm_method_statistics_none();
    int k = 0;
    for (int i = 0; i < 5; ++i) {
        const int32_t row = in->rows[i];
        if (row >= 0 && static_cast<size_t>(row) >= L.b4() &&
            static_cast<size_t>(row) < L.b4() + L.m_eq)
            r.rows[k++] = row - static_cast<int32_t>(L.b4());
    }
    *out = r;
}

// A null system is ignored. Otherwise everything the system owns is freed, but not the inputs it
// points to.
void sys_destroy(NeInitSystem* self) {
    if (self == nullptr) return;
    SystemData* d = data_of(self);
    PmAllocator* a = d->allocator;
    ne_init_target_block_destroy(d->held, a);
    pm_int_vector_free(d->with_xdot, a);
    pm_real_vector_free(d->constants, a);
    pm_release(a, d->terms);
    for (PmRealVector* v : d->sources) pm_real_vector_free(v, a);
    for (PmRealVector* v : {d->f, d->g, d->c, d->eq_tol, d->mx, d->cx, d->bound})
        pm_real_vector_free(v, a);
    if (self->jacobian) {
        if (self->jacobian->pattern) pm_pattern_free(self->jacobian->pattern, a);
        pm_real_vector_free(self->jacobian->values, a);
        pm_release(a, self->jacobian);
    }
    pm_bool_vector_free(self->row_mask, a);
    pm_release(a, d);
    pm_release(a, self);
}

// Adds every entry of a matrix function as a term; rows and columns through the maps (an
// entry whose row or column maps to -1 is left out).
template <class RowMap, class ColMap>
void add_entries(Assembler& as, const NeMethodEvaluator* e, int32_t source, RowMap row, ColMap col,
                 double sign) {
    // Each term's index k is the entry's storage position in the function's value vector, which is
    // where sys_prepare's evaluation puts that value.
    if (e == nullptr) return;
    const PmSparsityPattern* p = e->pattern;
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
            const size_t r = row(static_cast<size_t>(p->ir[k]));
            const size_t c = col(j);
            if (r != kNone && c != kNone) as.add(r, c, source, k, -1, sign);
        }
}

// The product terms (dA/dv)·xdot: the rows of D are the entries of A's pattern; entry q of D
// in row e (an entry of A in row r, column l) and column v contributes D_q·xdot_l to (r, v).
template <class RowMap, class ColMap>
void add_products(Assembler& as, const NeMethodEvaluator* D, const NeMethodEvaluator* A,
                  int32_t source, RowMap row, ColMap col, size_t n) {
    // n limits A's columns, because each term's factor indexes xdot by that column.
    if (D == nullptr || A == nullptr) return;
    const PmSparsityPattern* a = A->pattern;
    // These vectors give the row and column of each stored entry of A, indexed by storage
    // position.
    std::vector<int32_t> entry_row(pm_pattern_nnz(a)), entry_col(pm_pattern_nnz(a));
    for (size_t j = 0; j < a->n; ++j)
        for (int32_t k = a->jc[j]; k < a->jc[j + 1]; ++k)
            entry_row[k] = a->ir[k], entry_col[k] = static_cast<int32_t>(j);
    const PmSparsityPattern* p = D->pattern;
    for (size_t v = 0; v < p->n; ++v)
        for (int32_t q = p->jc[v]; q < p->jc[v + 1]; ++q) {
            const size_t e = static_cast<size_t>(p->ir[q]);
            // Rows of D that name no entry of A, or entries in a column at or past n, contribute
            // nothing.
            if (e >= entry_row.size() || static_cast<size_t>(entry_col[e]) >= n) continue;
            const size_t r = row(static_cast<size_t>(entry_row[e]));
            const size_t c = col(v);
            // The term records A's column as its xdot index, so assemble forms D_q·xdot_l.
            // Example: if entry 4 of M is at row 1, column 2, and entry q of dM/dx is at (4, 0),
            // the term lands at (row(1), col_x(0)) with value D_q·xdot_2.
            if (r != kNone && c != kNone) as.add(r, c, source, q, entry_col[e], 1.0);
        }
}

}  // namespace

// Frees every owned part and leaves the struct empty, except for the tolerance value and the
// differential count, which are plain numbers kept for the caller.
void ne_init_inputs_release(NeInitInputs* in, PmAllocator* a) {
    pm_int_vector_free(in->var_class, a);
    pm_int_vector_free(in->w_class, a);
    pm_int_vector_free(in->target_class, a);
    pm_real_vector_free(in->var_targets, a);
    pm_real_vector_free(in->w_start, a);
    for (NePatternEvaluator* e :
         {in->int_args, in->rhs, in->g, in->target_residual, in->tolerance, in->lower, in->upper})
        if (e) e->destroy(e);
    for (NeMethodEvaluator* e :
         {in->dfdx, in->dfdw, in->mass, in->dmass_dx, in->dmass_dw, in->dgdx, in->dgdw, in->dcdx,
          in->dcdw, in->dcdxdot, in->dcdxdot_dx, in->dcdxdot_dw})
        pm_expr_destroy(e);
    pm_bool_vector_free(in->free_of_xdot, a);
    pm_bool_vector_free(in->eq_flags, a);
    const double tol = in->tolerance_value;
    const uint64_t nd = in->n_differential;
    *in = NeInitInputs{};
    in->tolerance_value = tol;
    in->n_differential = nd;
}

void ne_init_target_block_destroy(NeInitTargetBlock* b, PmAllocator* a) {
    if (b == nullptr) return;
    pm_int_vector_free(b->var_rows, a);
    pm_int_vector_free(b->w_rows, a);
    pm_int_vector_free(b->target_rows, a);
    if (b->jacobian) pm_pattern_free(b->jacobian, a);
    pm_real_vector_free(b->values, a);
    pm_release(a, b);
}

// Picks the variables, discrete states and xdot-free target expressions of class cls in index
// order, and builds their constant Jacobian over [xdot | x | w] at args. The rows come in that
// order: variable rows, then discrete-state rows, then target rows.
NeInitTargetBlock* ne_init_target_block_create(int32_t cls, const NeInitInputs* in,
                                               const NeDaeArgs* args, PmAllocator* a) {
    const size_t n = count_of(in->var_class), mw = count_of(in->w_class);
    const size_t nc = count_of(in->target_class);
    // The scratch vectors running out of memory fail the block like its records do.
    std::vector<int32_t> vr, wr, cr;
    // std::vector growth can throw. Nothing has been allocated from a at this point, so a failure
    // just returns null.
    try {
        for (size_t i = 0; i < n; ++i)
            if (in->var_class->data[i] == cls) vr.push_back(static_cast<int32_t>(i));
        for (size_t j = 0; j < mw; ++j)
            if (in->w_class->data[j] == cls) wr.push_back(static_cast<int32_t>(j));
        // Targets that depend on xdot are left out of this block; the system places the class 3
        // ones in its block 2.
        for (size_t k = 0; k < nc; ++k)
            if (in->target_class->data[k] == cls && in->free_of_xdot &&
                k < in->free_of_xdot->count && in->free_of_xdot->data[k])
                cr.push_back(static_cast<int32_t>(k));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* b = pm_alloc<NeInitTargetBlock>(a, 1);
    if (b == nullptr) return nullptr;
    // rows = variable rows + discrete-state rows + target rows.
    b->rows = vr.size() + wr.size() + cr.size();
    b->var_rows = pm_int_vector_new(vr.size(), a);
    b->w_rows = pm_int_vector_new(wr.size(), a);
    b->target_rows = pm_int_vector_new(cr.size(), a);
    // dc/dx and dc/dw at args, evaluated once: the block's Jacobian is constant.
    PmRealVector* cx = in->dcdx ? pm_real_vector_new(nnz_of(in->dcdx), a) : nullptr;
    PmRealVector* cw = in->dcdw ? pm_real_vector_new(nnz_of(in->dcdw), a) : nullptr;
    // cx and cw are required only when their function exists.
    bool ok = b->var_rows && b->w_rows && b->target_rows && (!in->dcdx || cx) && (!in->dcdw || cw);
    if (ok) {
        try {
            for (size_t i = 0; i < vr.size(); ++i) b->var_rows->data[i] = vr[i];
            for (size_t i = 0; i < wr.size(); ++i) b->w_rows->data[i] = wr[i];
            for (size_t i = 0; i < cr.size(); ++i) b->target_rows->data[i] = cr[i];
            if (cx && cx->count) pm_expr_evaluate(in->dcdx, args, cx);
            if (cw && cw->count) pm_expr_evaluate(in->dcdw, args, cw);
            // c_row maps a target expression to its row in this block, or to kNone when the block
            // does not hold it.
            std::vector<size_t> c_row(nc, kNone);
            for (size_t i = 0; i < cr.size(); ++i) c_row[cr[i]] = vr.size() + wr.size() + i;
            Assembler as;
            std::vector<double> consts;
            for (size_t i = 0; i < vr.size(); ++i) {
                // A variable row (x_v - target) has derivative 1 at x column n + v.
                as.add(i, n + vr[i], kConst, static_cast<int32_t>(consts.size()), -1, 1.0);
                consts.push_back(1.0);
            }
            for (size_t i = 0; i < wr.size(); ++i) {
                as.add(vr.size() + i, 2 * n + wr[i], kConst, static_cast<int32_t>(consts.size()),
                       -1, 1.0);
                consts.push_back(1.0);
            }
            // Adds the dc/dx or dc/dw values of the held target rows as constants. col0 shifts the
            // function's column j into the x columns (n) or the w columns (2n). Rows of other
            // targets are skipped.
            auto add_rows = [&](const NeMethodEvaluator* e, const PmRealVector* v, size_t col0) {
                if (e == nullptr) return;
                const PmSparsityPattern* p = e->pattern;
                for (size_t j = 0; j < p->n; ++j)
                    for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
                        const size_t t = static_cast<size_t>(p->ir[k]);
                        if (t >= nc || c_row[t] == kNone) continue;
                        as.add(c_row[t], col0 + j, kConst, static_cast<int32_t>(consts.size()), -1,
                               1.0);
                        consts.push_back(v->data[k]);
                    }
            };
            add_rows(in->dcdx, cx, n);
            add_rows(in->dcdw, cw, 2 * n);
            Term* terms = nullptr;
            size_t count = 0;
            // finish merges terms at the same position into one entry of the block's pattern.
            ok = as.finish(b->rows, 2 * n + mw, a, &b->jacobian, &terms, &count);
            if (ok) {
                b->values = pm_real_vector_new(pm_pattern_nnz(b->jacobian), a);
                ok = b->values != nullptr;
                if (ok) {
                    zero(b->values);
                    // Each term's index points into consts, so summing by entry gives the block's
                    // values. The term list is needed only here and is released just after.
                    for (size_t k = 0; k < count; ++k)
                        b->values->data[terms[k].entry] += consts[terms[k].index];
                }
            }
            pm_release(a, terms);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    pm_real_vector_free(cx, a);
    pm_real_vector_free(cw, a);
    if (!ok) {
        ne_init_target_block_destroy(b, a);
        return nullptr;
    }
    return b;
}

// Builds the layout, the held block, the compiled Jacobian terms and all evaluation buffers. Any
// failure tears down what exists and returns null. The system keeps the in pointer, so in must
// outlive it.
NeInitSystem* ne_init_system_create(const NeInitInputs* in, bool plain_form, const NeDaeArgs* args,
                                    PmAllocator* a) {
    auto* self = pm_alloc<NeInitSystem>(a, 1);
    auto* d = pm_alloc<SystemData>(a, 1);
    if (self == nullptr || d == nullptr) {
        pm_release(a, self);
        pm_release(a, d);
        return nullptr;
    }
    self->data = d;
    self->bounds = sys_bounds;
    self->residual = sys_residual;
    self->prepare = sys_prepare;
    self->tolerance = sys_tolerance;
    self->map_rows = sys_map_rows;
    self->destroy = sys_destroy;
    d->allocator = a;
    d->in = in;

    Layout& L = d->L;
    L.plain = plain_form;
    L.n = count_of(in->var_class);
    L.mw = count_of(in->w_class);
    L.nd = in->n_differential < L.n ? in->n_differential : L.n;
    // The DAE row count comes from the mass pattern, else from df/dx, else it is 0.
    L.m_eq = in->mass ? in->mass->pattern->m : (in->dfdx ? in->dfdx->pattern->m : 0);
    // g contributes one row per variable.
    L.n_g = L.n;  // g has one entry per variable
    const size_t nc = count_of(in->target_class);
    // The scratch vectors running out of memory fail the build like the records do.
    bool ok = false;
    try {
        // wx holds the class 3 target expressions that depend on xdot (not marked free of it);
        // each becomes a block 2 row.
        std::vector<int32_t> wx;
        for (size_t k = 0; k < nc; ++k)
            if (in->target_class->data[k] == 3 &&
                !(in->free_of_xdot && k < in->free_of_xdot->count && in->free_of_xdot->data[k]))
                wx.push_back(static_cast<int32_t>(k));
        L.n_j = wx.size();
        d->held = ne_init_target_block_create(3, in, args, a);
        d->with_xdot = pm_int_vector_new(wx.size(), a);
        if (d->held == nullptr || d->with_xdot == nullptr) {
            sys_destroy(self);
            return nullptr;
        }
        // r1 is known only once the held block exists, so rows() is set after it.
        L.r1 = d->held->rows;
        for (size_t i = 0; i < wx.size(); ++i) d->with_xdot->data[i] = wx[i];
        self->rows = L.rows();

        // Jacobian terms.
        Assembler as;
        std::vector<double> consts;
        // The maps return kNone for indices past the layout, so add_entries and add_products drop
        // out-of-range entries.
        auto col_xdot = [&](size_t i) { return i < L.n ? L.col_xdot(i) : kNone; };
        auto col_x = [&](size_t i) { return i < L.n ? L.col_x(i) : kNone; };
        auto col_w = [&](size_t j) { return j < L.mw ? L.col_w(j) : kNone; };
        auto row4 = [&](size_t r) { return r < L.m_eq ? L.b4() + r : kNone; };
        auto row3 = [&](size_t r) { return r < L.n_g ? L.b3() + r : kNone; };
        // b2_row sends a target expression to its block 2 row, or to kNone for targets outside
        // block 2.
        std::vector<size_t> b2_row(nc, kNone);
        for (size_t i = 0; i < wx.size(); ++i) b2_row[wx[i]] = L.b2() + i;
        auto row2 = [&](size_t k) { return k < nc ? b2_row[k] : kNone; };
        // Block 1: the constant rows of the held targets, in the form's columns.
        {
            // The held block's columns are in [xdot | x | w] order, so each one is mapped into the
            // form's columns.
            const PmSparsityPattern* p = d->held->jacobian;
            for (size_t j = 0; j < p->n; ++j) {
                const size_t c =
                    j < L.n ? col_xdot(j) : (j < 2 * L.n ? col_x(j - L.n) : col_w(j - 2 * L.n));
                for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
                    as.add(L.b1() + static_cast<size_t>(p->ir[k]), c, kConst,
                           static_cast<int32_t>(consts.size()), -1, 1.0);
                    consts.push_back(d->held->values->data[k]);
                }
            }
        }
        // Block 2: [dc/dxdot | dc/dx + P_x | dc/dw + P_w].
        if (L.n_j > 0) {
            // P_x and P_w are the product terms (d(dc/dxdot)/dx)·xdot and (d(dc/dxdot)/dw)·xdot,
            // built from dc/dxdot's pattern.
            add_entries(as, in->dcdxdot, kDcdxdot, row2, col_xdot, 1.0);
            add_entries(as, in->dcdx, kDcdx, row2, col_x, 1.0);
            add_entries(as, in->dcdw, kDcdw, row2, col_w, 1.0);
            add_products(as, in->dcdxdot_dx, in->dcdxdot, kDcdxdotDx, row2, col_x, L.n);
            add_products(as, in->dcdxdot_dw, in->dcdxdot, kDcdxdotDw, row2, col_w, L.n);
        }
        // Block 3: [0 | dg/dx | dg/dw].
        add_entries(as, in->dgdx, kDgdx, row3, col_x, 1.0);
        add_entries(as, in->dgdw, kDgdw, row3, col_w, 1.0);
        // Block 4: [M | (dM/dx)·xdot - df/dx | (dM/dw)·xdot - df/dw].
        add_entries(as, in->mass, kMass, row4, col_xdot, 1.0);
        // Product terms for M's dependence on x and w sit beside -df/dx and -df/dw; finish sums
        // any that land on the same entry.
        add_products(as, in->dmass_dx, in->mass, kDmdx, row4, col_x, L.n);
        add_entries(as, in->dfdx, kDfdx, row4, col_x, -1.0);
        add_products(as, in->dmass_dw, in->mass, kDmdw, row4, col_w, L.n);
        add_entries(as, in->dfdw, kDfdw, row4, col_w, -1.0);

        // The pattern spans rows() by cols(), and values get one slot per stored entry.
        self->jacobian = pm_alloc<NeInitJacobian>(a, 1);
        ok = self->jacobian != nullptr &&
             as.finish(L.rows(), L.cols(), a, &self->jacobian->pattern, &d->terms, &d->term_count);
        if (ok) {
            self->jacobian->values = pm_real_vector_new(pm_pattern_nnz(self->jacobian->pattern), a);
            d->constants = pm_real_vector_new(consts.size(), a);
            ok = self->jacobian->values && d->constants;
        }
        if (ok) {
            for (size_t i = 0; i < consts.size(); ++i) d->constants->data[i] = consts[i];
            d->sources[kConst] = d->constants;
            // The constants are in sources[kConst] and freed through it only once.
            d->constants = nullptr;
            // Each source gets a value vector sized by its function's stored entries. A missing
            // function gets a zero-length vector, which sys_prepare skips.
            for (int32_t s = kMass; s < kSourceCount && ok; ++s) {
                d->sources[s] = pm_real_vector_new(nnz_of(source_fn(in, s)), a);
                ok = d->sources[s] != nullptr;
            }
        }
        if (ok) {
            d->f = pm_real_vector_new(L.m_eq, a);
            d->g = pm_real_vector_new(L.n_g, a);
            d->c = pm_real_vector_new(nc, a);
            d->eq_tol = pm_real_vector_new(L.m_eq, a);
            d->mx = pm_real_vector_new(L.m_eq, a);
            d->cx = pm_real_vector_new(nc, a);
            // bound holds one value per variable, the output width of the lower and upper
            // evaluators as sys_bounds reads them.
            d->bound = pm_real_vector_new(L.n, a);
            self->row_mask = pm_bool_vector_new(L.rows(), a);
            ok = d->f && d->g && d->c && d->eq_tol && d->mx && d->cx && d->bound && self->row_mask;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        sys_destroy(self);
        return nullptr;
    }
    // Row mask: held targets in, targets with xdot out, g unless the index is reduced
    // dynamically, the flagged equations whose rows hold no mass entry (all flagged equations
    // when the mass matrix is constant).
    uint8_t* mask = self->row_mask->data;
    for (size_t r = 0; r < L.r1; ++r) mask[L.b1() + r] = 1;
    for (size_t r = 0; r < L.n_j; ++r) mask[L.b2() + r] = 0;
    for (size_t r = 0; r < L.n_g; ++r) mask[L.b3() + r] = in->no_index_reduction ? 1 : 0;
    for (size_t r = 0; r < L.m_eq; ++r)
        mask[L.b4() + r] = (in->eq_flags && r < in->eq_flags->count && in->eq_flags->data[r]);
    // Mass rows at or past m_eq are skipped, so only block 4 rows are cleared here.
    if (!in->mass_constant && in->mass) {
        const PmSparsityPattern* p = in->mass->pattern;
        for (int32_t k = 0; k < p->jc[p->n]; ++k)
            if (static_cast<size_t>(p->ir[k]) < L.m_eq) mask[L.b4() + p->ir[k]] = 0;
    }
    return self;
}
