// The held-rates constraint set: M' S J with the rows that are redundant against the
// constraint Jacobian cleared at every evaluation, over the dense pivoted QR.

#include "runtime/solvers/init/ne_projection_held_rates.h"

#include <algorithm>
#include <new>
#include <vector>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/linsolve/pm_qr.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/init/ne_projection.h"

namespace {

// The entries of each row of a pattern within its first d columns, row by row: entry
// indices and their columns, rows starting at start[i].
struct RowIndex {
    PmIntVector* start;
    PmIntVector* entry;
    PmIntVector* column;
};

void row_index_free(RowIndex* r, PmAllocator* a) {
    pm_int_vector_free(r->start, a);
    pm_int_vector_free(r->entry, a);
    pm_int_vector_free(r->column, a);
}

bool row_index_build(RowIndex* r, const PmSparsityPattern* p, size_t d, PmAllocator* a) {
    const size_t cols = std::min(p->n, d);
    const size_t count = static_cast<size_t>(p->jc[cols]);
    r->start = pm_int_vector_new(p->m + 1, a);
    r->entry = pm_int_vector_new(count, a);
    r->column = pm_int_vector_new(count, a);
    if (!r->start || !r->entry || !r->column) return false;
    int32_t* start = r->start->data;
    std::fill(start, start + p->m + 1, 0);
    for (size_t k = 0; k < count; ++k) ++start[p->ir[k] + 1];
    for (size_t i = 0; i < p->m; ++i) start[i + 1] += start[i];
    std::vector<int32_t> at(start, start + p->m);
    for (size_t j = 0; j < cols; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
            const int32_t e = at[p->ir[k]]++;
            r->entry->data[e] = k;
            r->column->data[e] = static_cast<int32_t>(j);
        }
    return true;
}

struct HeldRows {
    PmAllocator* allocator;
    PmMatrixExpr* H;  // candidate rows, n x n
    PmMatrixExpr* A;  // constraint Jacobian, k x n
    RowIndex h_rows;
    RowIndex a_rows;
    PmRealVector* a_values;
    PmIntVector* early;  // rows of H offered first, then `late`
    PmIntVector* late;
    PmBoolVector* keep;   // per row of H at the last evaluation
    PmDenseQrSolver* qr;  // d x (k + candidate rows): A's rows, then H's, as columns
};

// A row's entries in the first d columns into dense column c.
void fill_row(PmDenseMatrix* D, size_t c, const RowIndex* rows, const double* v, int32_t row) {
    double* col = D->values + c * D->m;
    std::fill(col, col + D->m, 0.0);
    for (int32_t e = rows->start->data[row]; e < rows->start->data[row + 1]; ++e)
        col[rows->column->data[e]] = v[rows->entry->data[e]];
}

// Offers the rows of a group after the first `start` independent columns; the group's rows
// at pivot positions below the new rank are kept. Returns the new rank.
size_t offer(HeldRows* s, const PmIntVector* group, size_t start, const double* h) {
    PmDenseMatrix* D = s->qr->matrix;
    const size_t g = group->count;
    for (size_t t = 0; t < g; ++t) fill_row(D, start + t, &s->h_rows, h, group->data[t]);
    const auto rank = static_cast<size_t>(s->qr->factor(s->qr, start, start + g));
    for (size_t pos = start; pos < rank && pos < start + g; ++pos) {
        const size_t t = static_cast<size_t>(s->qr->permutation->data[pos]) - start;
        s->keep->data[group->data[t]] = 1;
    }
    return rank;
}

int held_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<HeldRows*>(state);
    pm_expr_evaluate(s->H, args, out);
    pm_expr_evaluate(s->A, args, s->a_values);
    const size_t k = s->A->pattern->m;
    for (size_t i = 0; i < k; ++i)
        fill_row(s->qr->matrix, i, &s->a_rows, s->a_values->data, static_cast<int32_t>(i));
    std::fill(s->keep->data, s->keep->data + s->keep->count, 0);
    const auto r0 = static_cast<size_t>(s->qr->factor(s->qr, 0, k));
    offer(s, s->late, offer(s, s->early, r0, out->data), out->data);
    const PmSparsityPattern* p = s->H->pattern;
    for (size_t e = 0; e < pm_pattern_nnz(p); ++e)
        if (!s->keep->data[p->ir[e]]) out->data[e] = 0.0;
    return 0;
}

const NeDaeArgs* held_args(const PmMatrixExpr* self) {
    return pm_expr_args(static_cast<HeldRows*>(self->state)->H);
}

void held_free(HeldRows* s) {
    PmAllocator* al = s->allocator;
    pm_expr_destroy(s->H);
    pm_expr_destroy(s->A);
    row_index_free(&s->h_rows, al);
    row_index_free(&s->a_rows, al);
    pm_real_vector_free(s->a_values, al);
    pm_int_vector_free(s->early, al);
    pm_int_vector_free(s->late, al);
    pm_bool_vector_free(s->keep, al);
    if (s->qr) s->qr->destroy(s->qr);
    pm_release(al, s);
}

void held_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<HeldRows*>(self->state);
    PmAllocator* al = s->allocator;
    held_free(s);
    pm_release(al, self);
}

PmIntVector* int_vector_of(const std::vector<int32_t>& v, PmAllocator* a) {
    PmIntVector* r = pm_int_vector_new(v.size(), a);
    if (r) std::copy(v.begin(), v.end(), r->data);
    return r;
}

// Takes over H and A; the rows of H reached from `second` through M's pattern go first.
PmMatrixExpr* held_rows_create(PmMatrixExpr* H, PmMatrixExpr* A, const PmSparsityPattern* mass,
                               const PmBoolVector* second, size_t d, PmAllocator* al) {
    auto* s = H && A ? pm_alloc<HeldRows>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(H);
        pm_expr_destroy(A);
        return nullptr;
    }
    *s = HeldRows{};
    s->allocator = al;
    s->H = H;
    s->A = A;
    const PmSparsityPattern* p = H->pattern;
    const size_t n = p->m;
    // The scratch vectors running out of memory fail the node like its records do.
    bool indexed = false;
    std::vector<int32_t> early, late;
    try {
        indexed =
            row_index_build(&s->h_rows, p, d, al) && row_index_build(&s->a_rows, A->pattern, d, al);
        std::vector<uint8_t> offered_first(n, 0);
        // Row i of M' S J gathers the equations whose mass-matrix entries sit in column i.
        for (size_t i = 0; i < mass->n && i < n; ++i)
            for (int32_t k = mass->jc[i]; k < mass->jc[i + 1]; ++k)
                if (second->data[mass->ir[k]]) offered_first[i] = 1;
        for (size_t i = 0; indexed && i < n; ++i)
            if (s->h_rows.start->data[i + 1] > s->h_rows.start->data[i])
                (offered_first[i] ? early : late).push_back(static_cast<int32_t>(i));
        s->a_values = pm_real_vector_new(pm_pattern_nnz(A->pattern), al);
        s->early = int_vector_of(early, al);
        s->late = int_vector_of(late, al);
        s->keep = pm_bool_vector_new(n, al);
        s->qr = pm_dense_qr_solver_new(d, A->pattern->m + early.size() + late.size(), al);
    } catch (const std::bad_alloc&) {
        held_free(s);
        return nullptr;
    }
    auto* self = pm_alloc<PmMatrixExpr>(al, 1);
    if (!indexed || !s->a_values || !s->early || !s->late || !s->keep || !s->qr || !self) {
        pm_release(al, self);
        held_free(s);
        return nullptr;
    }
    *self = {s, p, held_evaluate, held_args, held_destroy};
    return self;
}

}  // namespace

PmMatrixExpr* ne_projection_held_rates_create(NeSystem* system, PmAllocator* a) {
    NeIrVariableMasks masks = ne_ir_variable_masks_get(system, a);
    if (masks.first == nullptr) return nullptr;
    PmMatrixExpr* M = ne_method_evaluator_create(system, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, a);
    PmMatrixExpr* J =
        ne_method_evaluator_create(system, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
    // The combinators take M over, and its pattern goes with it: the row order works on a
    // copy.
    PmSparsityPattern* mass = M ? pm_pattern_dup(M->pattern, a) : nullptr;
    PmMatrixExpr* SJ = pm_expr_select(J, 1, masks.first, nullptr, a);
    PmMatrixExpr* H = pm_expr_product(pm_expr_transpose(M, a), SJ, a);
    PmMatrixExpr* A =
        ne_method_evaluator_create(system, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, a);
    PmMatrixExpr* B = mass ? held_rows_create(H, A, mass, masks.second, system->w3_differential, a)
                           : (pm_expr_destroy(H), pm_expr_destroy(A), nullptr);
    if (mass) pm_pattern_free(mass, a);
    pm_bool_vector_free(masks.second, a);
    return B;
}
