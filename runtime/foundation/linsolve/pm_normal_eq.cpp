// Regularised normal-equations solver.
#include "runtime/foundation/linsolve/pm_normal_eq.h"

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

PmNormalSolver* pm_normal_solver_new(const PmSparsityPattern* pattern,
                                     const PmLinearSolverKind* kind, PmAllocator* a) {
    const size_t n = pattern->n;
    PmNormalSolver* s = pm_alloc<PmNormalSolver>(a, 1);
    if (!s) return nullptr;
    s->allocator = a;
    // The pattern of A'A comes from A' times A. Summing in the identity puts each diagonal
    // position into sum_pattern, even for a column of A with no entries. The damping loop in solve
    // looks for those positions.
    s->at_pattern = pm_pattern_transpose(pattern, a);
    PmSparsityPattern* product =
        s->at_pattern ? pm_pattern_product(s->at_pattern, pattern, a) : nullptr;
    s->identity = pm_pattern_new_identity(n, a);
    s->sum_pattern = product && s->identity ? pm_pattern_sum(product, s->identity, a) : nullptr;
    // The product pattern is only a step toward the sum, so it is freed whether or not the sum was
    // built.
    if (product) pm_pattern_free(product, a);
    s->at_values = pm_real_vector_new(pm_pattern_nnz(pattern), a);
    s->damping = pm_real_vector_new(n, a);
    s->sum_values =
        s->sum_pattern ? pm_real_vector_new(pm_pattern_nnz(s->sum_pattern), a) : nullptr;
    s->rhs = pm_real_vector_new(n, a);
    s->work = pm_real_vector_new(n, a);
    const bool ok = s->at_pattern && s->identity && s->sum_pattern && s->at_values && s->damping &&
                    s->sum_values && s->rhs && s->work &&
                    kind->create(kind, &s->inner, s->sum_pattern) == 1;
    if (!ok) {
        // inner is cleared because create may not have run or may not have stored it. The free
        // then releases the other members, all of which are assigned above, null or not.
        s->inner = nullptr;
        pm_normal_solver_free(s);
        return nullptr;
    }
    return s;
}

int pm_normal_solver_solve(const double* values, double* x, const double* b, PmNormalSolver* s,
                           const PmSparsityPattern* pattern) {
    const size_t n = pattern->n;
    const PmRealVector av{pm_pattern_nnz(pattern), const_cast<double*>(values)};
    pm_values_transpose(s->at_values, s->at_pattern, &av, pattern);
    pm_values_product(s->sum_values, s->sum_pattern, s->at_values, s->at_pattern, &av, pattern,
                      s->work);

    // Damping 1.5e-8 times each column's largest magnitude; empty columns borrow the largest.
    PmRealVector* d = s->damping;
    pm_sparse_column_abs_max(d, s->sum_values, s->sum_pattern);
    double dmax = 0.0;
    for (size_t j = 0; j < n; ++j)
        if (d->data[j] > dmax) dmax = d->data[j];
    // Example: column maxima {4, 0, 2} give dmax 4 and damping {6e-8, 6e-8, 3e-8}. When every
    // column is zero, dmax becomes 1 and each entry gets 1.5e-8.
    if (dmax == 0.0) dmax = 1.0;
    for (size_t j = 0; j < n; ++j) {
        if (d->data[j] == 0.0) d->data[j] = dmax;
        d->data[j] = 1.5e-8 * d->data[j];
    }
    const PmSparsityPattern* S = s->sum_pattern;
    // Adds d[j] to the diagonal entry of column j, found by scanning that column's row indices.
    // The break stops at the first match.
    for (size_t j = 0; j < n; ++j) {
        for (int k = S->jc[j]; k < S->jc[j + 1]; ++k) {
            if (static_cast<size_t>(S->ir[k]) == j) {
                s->sum_values->data[k] = s->sum_values->data[k] + d->data[j];
                break;
            }
        }
    }

    PmLinearSolver* inner = s->inner;
    const int f = inner->factor(inner, s->sum_values->data);
    // The code of a failed factorisation is passed up unchanged, and no solve is tried.
    if (f != 1) return f;
    const PmRealVector bv{pattern->m, const_cast<double*>(b)};
    // rhs is zeroed because the multiply adds into it. A'b then uses the transposed values formed
    // above.
    for (size_t j = 0; j < n; ++j) s->rhs->data[j] = 0.0;
    pm_sparse_mul_add_via_work(s->rhs, s->at_values, s->at_pattern, &bv, s->work);
    return inner->solve(inner, s->sum_values->data, x, s->rhs->data);
}

void pm_normal_solver_free(PmNormalSolver* s) {
    if (!s) return;
    PmAllocator* a = s->allocator;
    pm_linear_solver_destroy(s->inner);
    if (s->at_values) pm_real_vector_free(s->at_values, a);
    if (s->at_pattern) pm_pattern_free(s->at_pattern, a);
    if (s->damping) pm_real_vector_free(s->damping, a);
    if (s->identity) pm_pattern_free(s->identity, a);
    if (s->sum_values) pm_real_vector_free(s->sum_values, a);
    if (s->sum_pattern) pm_pattern_free(s->sum_pattern, a);
    if (s->rhs) pm_real_vector_free(s->rhs, a);
    if (s->work) pm_real_vector_free(s->work, a);
    pm_release(a, s);
}
