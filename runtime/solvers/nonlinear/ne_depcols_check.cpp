// The masked equations' consistency check: combinations of masked Jacobian rows that vanish
// (found by dependent-column detection on the transpose) must vanish on the residual too.
#include "runtime/solvers/nonlinear/ne_depcols_check.h"

#include <cmath>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/kernels/pm_two_norm.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

namespace {

constexpr double kDetectTol = 8.0 * 2.220446049250313e-16;

struct CheckData {
    PmAllocator* allocator;
    PmParamProblem* problem;
    double threshold;
    PmRealVector* x;               // zero point
    PmIntVector* p;                // parameters at the zero point
    PmRealVector* F;               // residual there
    PmIntVector* rows;             // problem row of each masked row
    PmSparsityPattern* d_pattern;  // D, column j: empty, or the masked rows' weights in a
                                   // combination of Jacobian rows that cancels
    PmRealVector* d_values;
};

void data_free(CheckData* d) {
    PmAllocator* a = d->allocator;
    pm_real_vector_free(d->x, a);
    pm_int_vector_free(d->p, a);
    pm_real_vector_free(d->F, a);
    pm_int_vector_free(d->rows, a);
    if (d->d_pattern) pm_pattern_free(d->d_pattern, a);
    pm_real_vector_free(d->d_values, a);
    pm_release(a, d);
}

// Combination j of D applied to the residual.
double combination(const CheckData* d, size_t j) {
    const PmSparsityPattern* D = d->d_pattern;
    double s = 0.0;
    for (int32_t e = D->jc[j]; e < D->jc[j + 1]; ++e)
        s += d->d_values->data[e] * d->F->data[d->rows->data[D->ir[e]]];
    return s;
}

bool check(NeDepcolsCheck* self) {
    auto* d = static_cast<CheckData*>(self->data);
    PmParamProblem* P = d->problem;
    P->update(P, d->p, d->x, d->p);
    P->residual(P, d->p, d->x, d->F);
    const size_t n = d->d_pattern->n;
    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
        const double s = combination(d, j);
        sum += s * s;
    }
    // A sum of squares outside the double range would decide against a threshold far from 1
    // the wrong way.
    return pm_two_norm_from_sum(sum, n, [d](size_t j) { return combination(d, j); }) > d->threshold;
}

void destroy(NeDepcolsCheck* self) {
    auto* d = static_cast<CheckData*>(self->data);
    PmAllocator* a = d->allocator;
    data_free(d);
    pm_release(a, self);
}

// D from the masked rows of the Jacobian at the zero point; false when memory runs out.
bool build_combinations(CheckData* d, const PmBoolVector* mask) {
    PmAllocator* a = d->allocator;
    PmParamProblem* P = d->problem;
    PmRealVector* J = pm_real_vector_new(pm_pattern_nnz(P->pattern), a);
    if (!J) return false;
    P->jacobian(P, d->p, d->x, J);
    PmSparseMatrix* view = pm_sparse_matrix_view(P->pattern, J, a);
    PmSparseMatrix* sel = view ? pm_sparse_matrix_select(view, mask, nullptr) : nullptr;
    PmSparseMatrix* nz = sel ? pm_sparse_drop_zeros(sel, a) : nullptr;
    PmSparseMatrix* t = nz ? pm_sparse_matrix_transpose(nz) : nullptr;
    bool ok = t != nullptr;
    if (ok) {
        int32_t* row_map = nullptr;
        PmSparsityPattern *lp = nullptr, *up = nullptr;
        PmRealVector *lv = nullptr, *uv = nullptr;
        ok = depcols(&d->d_pattern, &d->d_values, &row_map, &lp, &lv, &up, &uv, t->pattern,
                     t->values, nullptr, kDetectTol, a) == nullptr;
        pm_release(a, row_map);
        if (lp) pm_pattern_free(lp, a);
        if (up) pm_pattern_free(up, a);
        pm_real_vector_free(lv, a);
        pm_real_vector_free(uv, a);
    }
    if (t) pm_sparse_matrix_free(t, a);
    if (nz) pm_sparse_matrix_free(nz, a);
    if (sel) pm_sparse_matrix_free(sel, a);
    if (view) pm_sparse_matrix_view_free(view, a);
    pm_real_vector_free(J, a);
    return ok;
}

}  // namespace

NeDepcolsCheck* ne_depcols_check_create(PmParamProblem* problem, const PmBoolVector* row_mask,
                                        double threshold, PmAllocator* a) {
    const PmSparsityPattern* pat = problem->pattern;
    if (row_mask->count != pat->m) return nullptr;
    auto* d = pm_alloc<CheckData>(a, 1);
    if (!d) return nullptr;
    d->allocator = a;
    d->problem = problem;
    d->threshold = threshold;
    size_t masked = 0;
    for (size_t i = 0; i < row_mask->count; ++i) masked += row_mask->data[i] != 0;
    d->x = pm_real_vector_new(pat->n, a);
    d->p = pm_int_vector_new(problem->param_count, a);
    d->F = pm_real_vector_new(pat->m, a);
    d->rows = pm_int_vector_new(masked, a);
    bool ok = d->x && d->p && d->F && d->rows;
    if (ok) {
        size_t k = 0;
        for (size_t i = 0; i < row_mask->count; ++i)
            if (row_mask->data[i]) d->rows->data[k++] = static_cast<int32_t>(i);
        ok = build_combinations(d, row_mask);
    }
    auto* c = ok ? pm_alloc<NeDepcolsCheck>(a, 1) : nullptr;
    if (!c) {
        data_free(d);
        return nullptr;
    }
    *c = {check, destroy, d};
    return c;
}
