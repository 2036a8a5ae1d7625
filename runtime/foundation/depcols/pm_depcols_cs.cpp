// Adapters between runtime patterns and CSparse matrices, and column-wise triangular solves.
#include <cstring>

#include "runtime/foundation/depcols/pm_depcols.h"

// The view borrows the pattern's jc and ir and the given values without copying, so it is valid
// only while they live; nz = -1 marks compressed-column form for CSparse and nzmax is the entry
// count jc[n].
void pm_sparse_as_cs(cs_di* view, const PmSparsityPattern* p, const double* values) {
    view->nzmax = p->jc[p->n];
    view->m = static_cast<int>(p->m);
    view->n = static_cast<int>(p->n);
    view->p = p->jc;
    view->i = p->ir;
    view->x = const_cast<double*>(values);
    view->nz = -1;
}

const char* pm_sparse_from_cs_take(PmSparsityPattern** pattern, PmRealVector** values, cs_di* C,
                                   PmAllocator* a) {
    *pattern = nullptr;
    *values = nullptr;
    // A NULL C is how a failed earlier step, such as pm_cs_renumber_columns_sorted running out of
    // memory, arrives here.
    if (!C) return PM_DEPCOLS_OUT_OF_MEMORY;
    const size_t nnz = static_cast<size_t>(C->p[C->n]);
    PmSparsityPattern* p =
        pm_pattern_new(nnz, static_cast<size_t>(C->m), static_cast<size_t>(C->n), a);
    PmRealVector* v = pm_real_vector_new(nnz, a);
    if (!p || !v) {
        if (p) pm_pattern_free(p, a);
        if (v) pm_real_vector_free(v, a);
        // C is freed on this path as well, so callers never free it after the call.
        cs_di_spfree(C);
        return PM_DEPCOLS_OUT_OF_MEMORY;
    }
    std::memcpy(p->jc, C->p, sizeof(int32_t) * (static_cast<size_t>(C->n) + 1));
    if (nnz) {
        std::memcpy(p->ir, C->i, sizeof(int32_t) * nnz);
        // A pattern-only C (no x) leaves the new value vector unfilled.
        if (C->x) std::memcpy(v->data, C->x, sizeof(double) * nnz);
    }
    cs_di_spfree(C);
    *pattern = p;
    *values = v;
    return nullptr;
}

// Transposing twice sorts the rows; relabelling the rows of the intermediate transpose
// relabels the columns of the result.
cs_di* pm_cs_renumber_columns_sorted(cs_di* C, const int* map) {
    if (!C) return nullptr;
    const int values = C->x != nullptr;
    cs_di* T = cs_di_transpose(C, values);
    cs_di_spfree(C);
    if (!T) return nullptr;
    if (map) {
        const int nnz = T->p[T->n];
        // T's rows are C's columns, so writing map[old column] here makes it the column number in
        // the result.
        for (int k = 0; k < nnz; ++k) T->i[k] = map[T->i[k]];
    }
    cs_di* R = cs_di_transpose(T, values);
    cs_di_spfree(T);
    return R;
}

cs_di* pm_cs_triangular_solve_columns(const cs_di* T, const cs_di* B, int lower) {
    const int n = T->n;
    cs_di* X = cs_di_spalloc(n, B->n, T->nzmax > 0 ? T->nzmax : 1, 1, 0);
    // xi holds the 2n-entry reach stack of cs_di_spsolve; x is a dense accumulator that must start
    // all zero and be all zero again before each column.
    int* xi = static_cast<int*>(cs_di_malloc(2 * n > 0 ? 2 * n : 1, sizeof(int)));
    double* x = static_cast<double*>(cs_di_calloc(n > 0 ? n : 1, sizeof(double)));
    if (!X || !xi || !x) {
        cs_di_free(xi);
        cs_di_free(x);
        return cs_di_spfree(X);
    }
    int nz = 0;
    for (int j = 0; j < B->n; ++j) {
        X->p[j] = nz;
        // One column of X has at most n entries, so n free slots are guaranteed before each solve
        // and the gather loop never writes past nzmax.
        if (X->nzmax - nz < n && !cs_di_sprealloc(X, 2 * X->nzmax + n)) {
            cs_di_free(xi);
            cs_di_free(x);
            return cs_di_spfree(X);
        }
        const int top = cs_di_spsolve(const_cast<cs_di*>(T), B, j, xi, x, nullptr, lower);
        for (int p = top; p < n; ++p) {
            X->i[nz] = xi[p];
            X->x[nz++] = x[xi[p]];
            // Clearing only the reached rows restores x to all zeros for the next column in time
            // proportional to the reach, not to n.
            x[xi[p]] = 0.0;
        }
    }
    X->p[B->n] = nz;
    cs_di_free(xi);
    cs_di_free(x);
    return X;
}
