// Valued sparse matrices: construction, access, views.
#include <cstring>

#include "runtime/foundation/sparse/pm_sparse_matrix.h"

// Allocates the header, pattern and values separately. If either inner allocation fails,
// pm_sparse_matrix_free releases whatever was made and NULL is returned. All column starts except
// jc[n] are left for the caller.
PmSparseMatrix* pm_sparse_matrix_create(size_t nnz, size_t m, size_t n, PmAllocator* a) {
    PmSparseMatrix* A = pm_alloc<PmSparseMatrix>(a, 1);
    if (!A) return nullptr;
    A->allocator = a;
    A->pattern = pm_pattern_new(nnz, m, n, a);
    A->values = pm_real_vector_new(nnz, a);
    if (!A->pattern || !A->values) {
        pm_sparse_matrix_free(A, a);
        return nullptr;
    }
    return A;
}

// Creates a matrix with the same shape and entry count, then copies the starts, rows and values
// into it.
PmSparseMatrix* pm_sparse_matrix_copy(const PmSparseMatrix* A, PmAllocator* a) {
    PmSparseMatrix* R =
        pm_sparse_matrix_create(pm_pattern_nnz(A->pattern), A->pattern->m, A->pattern->n, a);
    if (!R) return nullptr;
    pm_pattern_copy(R->pattern, A->pattern);
    pm_real_vector_copy(R->values, A->values);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_identity(size_t n, PmAllocator* a) {
    PmSparseMatrix* R = pm_sparse_matrix_create(n, n, n, a);
    if (!R) return nullptr;
    // Column j holds only row j with value 1.0; jc[n] = n comes from creation.
    for (size_t j = 0; j < n; ++j) {
        R->pattern->jc[j] = static_cast<int32_t>(j);
        R->pattern->ir[j] = static_cast<int32_t>(j);
        R->values->data[j] = 1.0;
    }
    return R;
}

PmSparsityPattern* pm_sparse_matrix_pattern(const PmSparseMatrix* A) { return A->pattern; }
PmRealVector* pm_sparse_matrix_values(const PmSparseMatrix* A) { return A->values; }

void pm_sparse_matrix_free(PmSparseMatrix* A, PmAllocator* a) {
    if (!A) return;
    pm_pattern_free(A->pattern, a);
    pm_real_vector_free(A->values, a);
    a->release(a, A);
}

// Allocates new headers, but struct assignment copies only pointers, so the view shares p's jc and
// ir and the values' data. Free it with pm_sparse_matrix_view_free, which releases only the
// headers. pm_sparse_matrix_free would call pm_pattern_free and release the shared jc and ir.
PmSparseMatrix* pm_sparse_matrix_view(const PmSparsityPattern* p, const PmRealVector* values,
                                      PmAllocator* a) {
    PmSparseMatrix* V = pm_alloc<PmSparseMatrix>(a, 1);
    if (!V) return nullptr;
    V->allocator = a;
    V->pattern = pm_alloc<PmSparsityPattern>(a, 1);
    V->values = pm_alloc<PmRealVector>(a, 1);
    if (!V->pattern || !V->values) {
        pm_sparse_matrix_view_free(V, a);
        return nullptr;
    }
    *V->pattern = *p;
    *V->values = *values;
    return V;
}

void pm_sparse_matrix_view_free(PmSparseMatrix* view, PmAllocator* a) {
    if (!view) return;
    pm_release(a, view->pattern);
    pm_release(a, view->values);
    a->release(a, view);
}
