// The plain and least-squares forms of the initial-condition system as implicit problems whose
// integer parameters are the block's integer arguments (argument vector 1).
#include <algorithm>
#include <vector>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/solvers/init/ne_init_assembly.h"
#include "runtime/solvers/init/ne_init_system.h"

using ne_init_detail::Assembler;
using ne_init_detail::Term;

namespace {

// Per-form state behind both the implicit problem (through its data field) and the
// parameter-problem record (through its state field); form_of reads it from either side. It owns
// the moved inputs, the system, a private copy of the argument block and, in the least-squares
// form, the weighted block and the KKT pattern with its terms.
struct FormData {
    PmParamProblem* record;  // first word: the problem record
    PmAllocator* allocator;
    NeInitInputs in;
    NeInitSystem* system;
    NeDaeArgs* args;  // the object's own block
    PmRealVector* xdot;
    bool least_squares;
    // N = 2n + mw is the width of [xdot | x | w]. R is the system's equation row count. The
    // least-squares unknowns append R multipliers after the N columns.
    size_t n, mw, nd, N, R;  // variables, discrete states, leading variables, unknowns, rows
    // Least-squares form only.
    NeInitTargetBlock* weighted;
    PmRealVector* r_t;  // the weighted block's residual
    PmRealVector* c;    // method 48
    PmSparsityPattern* pattern;
    Term* terms;
    size_t term_count;
    PmRealVector* tt;  // the constant products of T'T
};

FormData* form_of(const NeImplicitProblem* self) { return static_cast<FormData*>(self->data); }
FormData* form_of(PmParamProblem* p) { return static_cast<FormData*>(p->state); }

// Gives the column of each variable's rate and value in z. The least-squares form keeps [xdot | x
// | w]. The plain form swaps the halves for algebraic variables, so differential rates and
// algebraic values fill the first n columns. Example: with n = 3 and nd = 1, xdot_0 is at 0, x_0
// at 3, xdot_2 at 5 and x_2 at 2.
size_t col_xdot(const FormData* d, size_t i) {
    return d->least_squares ? i : (i < d->nd ? i : d->n + i);
}
size_t col_x(const FormData* d, size_t i) {
    return d->least_squares ? d->n + i : (i < d->nd ? d->n + i : i);
}

// z (and p) into the object's block; xdot apart.
void scatter(FormData* d, const PmIntVector* p, const PmRealVector* z) {
    if (p != nullptr) {
        // Only as many integer parameters as both vectors hold are copied; the block's remaining
        // integer arguments keep their values.
        const size_t k = std::min(p->count, d->args->int_discrete.count);
        for (size_t i = 0; i < k; ++i) d->args->int_discrete.data[i] = p->data[i];
    }
    for (size_t i = 0; i < d->n; ++i) {
        d->args->vars.data[i] = z->data[col_x(d, i)];
        d->xdot->data[i] = z->data[col_xdot(d, i)];
    }
    for (size_t j = 0; j < d->mw; ++j) d->args->real_discrete.data[j] = z->data[2 * d->n + j];
}

// Returns a view of the first k entries that shares v's storage, so the system writes straight
// into the head of a longer vector.
PmRealVector head(PmRealVector* v, size_t k) { return {k, v->data}; }

// In the least-squares form, F holds R equation rows followed by N stationarity rows, and z is
// [xdot | x | w | lambda].
void pr_residual(PmParamProblem* self, const PmIntVector* p, const PmRealVector* z,
                 PmRealVector* F) {
    FormData* d = form_of(self);
    scatter(d, p, z);
    NeInitSystem* s = d->system;
    if (!d->least_squares) {
        s->residual(s, F, d->xdot, d->args);
        return;
    }
    // prepare must run first, because the stationarity rows below read the system Jacobian values
    // that it assembles at this point.
    s->prepare(s, d->xdot, d->args);
    PmRealVector Fs = head(F, d->R);
    s->residual(s, &Fs, d->xdot, d->args);
    // The weighted block's residual.
    const NeInitTargetBlock* T = d->weighted;
    if (d->in.target_residual)
        d->in.target_residual->evaluate(d->args, d->c, d->in.target_residual->state);
    // r_T follows the weighted block's row order: variable rows, then discrete-state rows, then
    // target-expression rows, matching the rows of T's pattern.
    size_t r = 0;
    for (size_t i = 0; i < T->var_rows->count; ++i, ++r) {
        const int32_t v = T->var_rows->data[i];
        d->r_t->data[r] = d->args->vars.data[v] - d->in.var_targets->data[v];
    }
    for (size_t i = 0; i < T->w_rows->count; ++i, ++r) {
        const int32_t w = T->w_rows->data[i];
        d->r_t->data[r] = d->args->real_discrete.data[w] - d->in.w_start->data[w];
    }
    for (size_t i = 0; i < T->target_rows->count; ++i, ++r)
        d->r_t->data[r] = d->c->data[T->target_rows->data[i]];
    // Stationarity rows: T'·r_T - J'·lambda.
    const PmSparsityPattern* tp = T->jacobian;
    const PmSparsityPattern* jp = s->jacobian->pattern;
    const double* jv = s->jacobian->values->data;
    // This loop computes T'·r_T, one value per column of T. T's columns use the least-squares
    // order [xdot | x | w], so column c of T is unknown c of z.
    for (size_t c = 0; c < d->N; ++c) {
        double v = 0.0;
        for (int32_t k = tp->jc[c]; k < tp->jc[c + 1]; ++k)
            v = v + T->values->data[k] * d->r_t->data[tp->ir[k]];
        F->data[d->R + c] = v;
    }
    // This loop subtracts J'·lambda, reading lambda_r from z at N + r for each Jacobian entry in
    // row r of column c.
    for (size_t c = 0; c < d->N; ++c) {
        double v = F->data[d->R + c];
        for (int32_t k = jp->jc[c]; k < jp->jc[c + 1]; ++k)
            v = v - jv[k] * z->data[d->N + jp->ir[k]];
        F->data[d->R + c] = v;
    }
}

// Both forms evaluate the system Jacobian at the scattered point. The least-squares form then
// rebuilds its KKT values from the constant T'T products (source 0) and the fresh J values (source
// 1), using the terms that build_kkt compiled. None of those terms carries an xdot factor, so no
// xdot is passed.
void pr_jacobian(PmParamProblem* self, const PmIntVector* p, const PmRealVector* z,
                 PmRealVector* J) {
    FormData* d = form_of(self);
    scatter(d, p, z);
    NeInitSystem* s = d->system;
    s->prepare(s, d->xdot, d->args);
    if (!d->least_squares) {
        pm_real_vector_copy(J, s->jacobian->values);
        return;
    }
    const PmRealVector* sources[2] = {d->tt, s->jacobian->values};
    ne_init_detail::assemble(J, d->terms, d->term_count, sources, nullptr);
}

void pr_tolerance(PmParamProblem* self, const PmIntVector* p, const PmRealVector* z,
                  PmRealVector* g) {
    FormData* d = form_of(self);
    scatter(d, p, z);
    PmRealVector gs = head(g, d->R);
    d->system->tolerance(d->system, &gs, d->args);
    // The stationarity rows have no system tolerance and take the shared tolerance value.
    for (size_t i = d->R; i < g->count; ++i) g->data[i] = d->in.tolerance_value;
}

void pr_update(PmParamProblem* self, const PmIntVector* p_in, const PmRealVector* z,
               PmIntVector* p_out) {
    FormData* d = form_of(self);
    scatter(d, p_in, z);
    // With an integer-argument evaluator, the new parameters come from the block just scattered.
    // Otherwise they pass through unchanged, and the copy is skipped when input and output are the
    // same vector.
    if (d->in.int_args) {
        d->in.int_args->evaluate(d->args, p_out, d->in.int_args->state);
    } else if (p_out != p_in) {
        pm_int_vector_copy(p_out, p_in);
    }
}

// Owned by the implicit problem.
void pr_destroy(PmParamProblem*) {}

void ip_initialise(NeImplicitProblem* self, const NeDaeArgs* args, PmRealVector* z) {
    FormData* d = form_of(self);
    PmRealVector* lo = ne_init_problem_lower(self);
    PmRealVector* hi = ne_init_problem_upper(self);
    // Every unknown starts unbounded; in the least-squares form the multipliers past N stay that
    // way.
    for (size_t i = 0; i < lo->count; ++i) lo->data[i] = -pm_inf(), hi->data[i] = pm_inf();
    // The bounds at the block as the last evaluation left it: new arguments take effect from
    // the next initialise.
    PmRealVector ls = head(lo, d->N), hs = head(hi, d->N);
    d->system->bounds(d->system, &ls, &hs, d->args);
    // Only after the system has read the old block do the caller's arguments overwrite the shared
    // part of the private block.
    ne_dae_args_copy_overlap(d->args, args);
    // z is cleared, so rates and multipliers start at zero, while x and w come from the freshly
    // copied block.
    for (size_t i = 0; i < z->count; ++i) z->data[i] = 0.0;
    for (size_t i = 0; i < d->n; ++i) z->data[col_x(d, i)] = d->args->vars.data[i];
    for (size_t j = 0; j < d->mw; ++j) z->data[2 * d->n + j] = d->args->real_discrete.data[j];
}

// Writes [x | w] in variable order, undoing the plain form's column permutation, and stops at
// out's length.
void ip_extract(NeImplicitProblem* self, const NeDaeArgs*, const PmRealVector* z,
                PmRealVector* out) {
    FormData* d = form_of(self);
    for (size_t i = 0; i < d->n && i < out->count; ++i) out->data[i] = z->data[col_x(d, i)];
    for (size_t j = 0; j < d->mw && d->n + j < out->count; ++j)
        out->data[d->n + j] = z->data[2 * d->n + j];
}

NeDaeSizes* ip_sizes(NeDaeSizes* out, const NeImplicitProblem* self) {
    return ne_dae_sizes_of_args(out, form_of(self)->args);
}

// Row statistics of the solved problem are mapped back through the system's row layout.
void ip_translate(PmMethodStatistics* out, const NeImplicitProblem* self,
                  const PmMethodStatistics* stats) {
    NeInitSystem* s = form_of(self)->system;
    s->map_rows(s, out, stats);
}

void ip_destroy(NeImplicitProblem* self) {
    if (self == nullptr) return;
    FormData* d = form_of(self);
    PmAllocator* a = d->allocator;
    if (d->system) d->system->destroy(d->system);
    ne_init_inputs_release(&d->in, a);
    ne_dae_args_free(d->args, a);
    pm_real_vector_free(d->xdot, a);
    ne_init_target_block_destroy(d->weighted, a);
    pm_real_vector_free(d->r_t, a);
    pm_real_vector_free(d->c, a);
    if (d->pattern) pm_pattern_free(d->pattern, a);
    pm_release(a, d->terms);
    pm_real_vector_free(d->tt, a);
    pm_real_vector_free(ne_init_problem_lower(self), a);
    pm_real_vector_free(ne_init_problem_upper(self), a);
    // The plain form borrows the system's row mask, which the system frees, so only the
    // least-squares form frees its own.
    if (d->least_squares) pm_bool_vector_free(self->row_mask, a);
    pm_release(a, d->record);
    pm_release(a, d);
    pm_release(a, self);
}

// Any evaluator's input block serves as the prototype for the form's private argument block.
// Pattern evaluators are tried before matrix functions. A form with no evaluator at all gets null
// here and fails to build.
const NeDaeArgs* block_of(const NeInitInputs* in) {
    for (const NePatternEvaluator* e :
         {in->rhs, in->g, in->target_residual, in->tolerance, in->lower, in->upper, in->int_args})
        if (e) return e->input_block(e);
    for (const NeMethodEvaluator* e : {in->mass, in->dfdx, in->dfdw, in->dgdx, in->dcdx})
        if (e) return pm_expr_args(e);
    return nullptr;
}

// The KKT pattern [[J, 0]; [T'T, -J']] and its terms; false when memory runs out.
bool build_kkt(FormData* d) {
    PmAllocator* a = d->allocator;
    const PmSparsityPattern* jp = d->system->jacobian->pattern;
    const size_t N = d->N, R = d->R;
    Assembler as;
    // Each entry (r, c) of J appears twice, both reading J's value k: as +J at (r, c) in the
    // equation rows, and as -J' at (R + c, N + r), where stationarity row c meets multiplier r.
    for (size_t c = 0; c < jp->n; ++c)
        for (int32_t k = jp->jc[c]; k < jp->jc[c + 1]; ++k) {
            const auto r = static_cast<size_t>(jp->ir[k]);
            as.add(r, c, 1, k, -1, 1.0);
            as.add(R + c, N + r, 1, k, -1, -1.0);
        }
    // T'T from the rows of T.
    const NeInitTargetBlock* T = d->weighted;
    const PmSparsityPattern* tp = T->jacobian;
    // T is regrouped by rows, because every pair of entries within one row of T contributes to
    // T'T.
    std::vector<std::vector<std::pair<size_t, double>>> rows(T->rows);
    for (size_t c = 0; c < tp->n; ++c)
        for (int32_t k = tp->jc[c]; k < tp->jc[c + 1]; ++k)
            rows[tp->ir[k]].push_back({c, T->values->data[k]});
    std::vector<double> products;
    // Each pair (i, j) in a row adds vi·vj at (R + i, j), and finish merges pairs that land on one
    // entry. Example: a row with 3 in column 2 and 4 in column 5 adds 9, 12, 12 and 16 at (R+2,2),
    // (R+2,5), (R+5,2) and (R+5,5). T's values are constant, so the products are computed once
    // here.
    for (const auto& row : rows)
        for (const auto& [i, vi] : row)
            for (const auto& [j, vj] : row) {
                as.add(R + i, j, 0, static_cast<int32_t>(products.size()), -1, 1.0);
                products.push_back(vi * vj);
            }
    d->tt = pm_real_vector_new(products.size(), a);
    if (d->tt == nullptr) return false;
    for (size_t i = 0; i < products.size(); ++i) d->tt->data[i] = products[i];
    // The KKT matrix is square: R + N rows over N + R unknowns.
    return as.finish(R + N, N + R, a, &d->pattern, &d->terms, &d->term_count);
}

NeImplicitProblem* create_form(NeInitInputs* in, bool least_squares, PmAllocator* a) {
    auto* self = pm_alloc<NeImplicitProblem>(a, 1);
    auto* d = pm_alloc<FormData>(a, 1);
    auto* record = pm_alloc<PmParamProblem>(a, 1);
    if (!self || !d || !record) {
        pm_release(a, self);
        pm_release(a, d);
        pm_release(a, record);
        ne_init_inputs_release(in, a);
        return nullptr;
    }
    d->allocator = a;
    d->record = record;
    // The form takes ownership of the inputs on every path. The caller's struct is cleared here,
    // and it is released on the allocation failure above.
    d->in = *in;
    *in = NeInitInputs{};
    d->least_squares = least_squares;
    self->data = d;
    self->prepare = ip_initialise;
    self->finish = ip_extract;
    self->sizes = ip_sizes;
    self->translate = ip_translate;
    self->destroy = ip_destroy;
    self->problem = record;

    d->n = d->in.var_class ? d->in.var_class->count : 0;
    d->mw = d->in.w_class ? d->in.w_class->count : 0;
    d->nd = std::min<size_t>(d->in.n_differential, d->n);
    d->N = 2 * d->n + d->mw;
    const NeDaeArgs* proto = block_of(&d->in);
    // The prototype block must match the inputs' variable and discrete-state counts; otherwise the
    // form is not built.
    bool ok = proto != nullptr && proto->vars.count == d->n && proto->real_discrete.count == d->mw;
    if (ok) {
        d->args = ne_dae_args_clone(proto, a);
        d->xdot = pm_real_vector_new(d->n, a);
        ok = d->args && d->xdot;
    }
    if (ok) {
        // The plain form asks for the plain layout. The least-squares form keeps the [xdot | x |
        // w] order that T's columns and the KKT terms rely on.
        d->system = ne_init_system_create(&d->in, !least_squares, d->args, a);
        ok = d->system != nullptr;
    }
    if (ok) {
        d->R = d->system->rows;
        const size_t unknowns = least_squares ? d->N + d->R : d->N;
        self->empty[0] = pm_real_vector_new(unknowns, a);
        self->empty[1] = pm_real_vector_new(unknowns, a);
        ok = self->empty[0] && self->empty[1];
    }
    if (ok && least_squares) {
        // Class 2 targets form the weighted block, whose residual enters only through T'·r_T.
        // Class 3 targets stay as held rows inside the system.
        d->weighted = ne_init_target_block_create(2, &d->in, d->args, a);
        d->c = pm_real_vector_new(d->in.target_class ? d->in.target_class->count : 0, a);
        self->row_mask = pm_bool_vector_new(d->R + d->N, a);
        ok = d->weighted && d->c && self->row_mask;
        if (ok) {
            d->r_t = pm_real_vector_new(d->weighted->rows, a);
            ok = d->r_t && build_kkt(d);
        }
        // The equation rows inherit the system's mask.
        if (ok)
            for (size_t r = 0; r < d->R; ++r)
                self->row_mask->data[r] = d->system->row_mask->data[r];
    } else if (ok) {
        self->row_mask = d->system->row_mask;
    }
    if (!ok) {
        ip_destroy(self);
        return nullptr;
    }
    const PmSparsityPattern* pattern = least_squares ? d->pattern : d->system->jacobian->pattern;
    // The record's parameter count is the number of the block's integer arguments.
    const uint64_t params = d->args->int_discrete.count;
    *record = {d, pattern, params, pr_residual, pr_jacobian, pr_tolerance, pr_update, pr_destroy};
    // The bounds start unbounded; ip_initialise fills in the real ones on each call.
    for (size_t i = 0; i < ne_init_problem_lower(self)->count; ++i) {
        ne_init_problem_lower(self)->data[i] = -pm_inf();
        ne_init_problem_upper(self)->data[i] = pm_inf();
    }
    return self;
}

}  // namespace

// Plain form: the system's rows alone over the N unknowns, in permuted column order.
NeImplicitProblem* ne_init_solver_create(NeInitInputs* in, PmAllocator* a) {
    return create_form(in, false, a);
}

// Least-squares form: the system's rows plus class 2 targets, solved with R extra multipliers.
NeImplicitProblem* ne_init_solver_create_with_targets(NeInitInputs* in, PmAllocator* a) {
    return create_form(in, true, a);
}
