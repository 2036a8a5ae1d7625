// Valued sparse matrices: a pattern and its values, owned together. Every operation
// returns a new matrix (NULL when an allocation fails) and leaves its inputs alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmSparseMatrix {
    PmSparsityPattern* pattern;
    PmRealVector* values;    // one per stored entry, in entry order
    PmAllocator* allocator;  // the allocator the matrix was made with
};
static_assert(offsetof(PmSparseMatrix, pattern) == 0 && offsetof(PmSparseMatrix, values) == 8);

// Index map of a matrix A (m x n, nnz entries): E is m x nnz with one entry per column,
// in the row of A's entry k; cols holds the column of A of each of E's entries. After
// pm_index_map_apply(map, x), (E, values) is d(A x)/d(values of A).
struct PmIndexMap {
    PmSparsityPattern* pattern;
    PmRealVector* values;
    PmIntVector* cols;
};

PmSparseMatrix* pm_sparse_matrix_create(size_t nnz, size_t m, size_t n, PmAllocator* a);
PmSparseMatrix* pm_sparse_matrix_copy(const PmSparseMatrix* A, PmAllocator* a);
PmSparseMatrix* pm_sparse_matrix_identity(size_t n, PmAllocator* a);
PmSparsityPattern* pm_sparse_matrix_pattern(const PmSparseMatrix* A);
PmRealVector* pm_sparse_matrix_values(const PmSparseMatrix* A);
void pm_sparse_matrix_free(PmSparseMatrix* A, PmAllocator* a);
// Borrows the pattern's arrays and the value buffer; view_free frees only the headers.
PmSparseMatrix* pm_sparse_matrix_view(const PmSparsityPattern* p, const PmRealVector* values,
                                      PmAllocator* a);
void pm_sparse_matrix_view_free(PmSparseMatrix* view, PmAllocator* a);

PmSparseMatrix* pm_sparse_matrix_hcat(const PmSparseMatrix* A, const PmSparseMatrix* B);
PmSparseMatrix* pm_sparse_matrix_vcat(const PmSparseMatrix* A, const PmSparseMatrix* B);
PmSparseMatrix* pm_sparse_matrix_block(const PmSparseMatrix* A, size_t r0, size_t r1, size_t c0,
                                       size_t c1);
PmSparseMatrix* pm_sparse_matrix_transpose(const PmSparseMatrix* A);
PmSparseMatrix* pm_sparse_matrix_append_cols(const PmSparseMatrix* A, size_t k);
PmSparseMatrix* pm_sparse_matrix_append_rows(const PmSparseMatrix* A, size_t k);
PmSparseMatrix* pm_sparse_matrix_multiply(const PmSparseMatrix* A, const PmSparseMatrix* B);
PmSparseMatrix* pm_sparse_matrix_add(const PmSparseMatrix* A, const PmSparseMatrix* B);
// A NULL mask keeps every row (column).
PmSparseMatrix* pm_sparse_matrix_select(const PmSparseMatrix* A, const PmBoolVector* rows,
                                        const PmBoolVector* cols);
PmSparseMatrix* pm_sparse_matrix_embed(const PmSparseMatrix* A, const PmBoolVector* rows,
                                       const PmBoolVector* cols);
PmSparseMatrix* pm_sparse_matrix_mask(const PmSparseMatrix* A, const PmBoolVector* rows,
                                      const PmBoolVector* cols);
PmSparseMatrix* pm_sparse_matrix_column(const PmSparseMatrix* A, size_t j);
PmSparseMatrix* pm_sparse_matrix_row(const PmSparseMatrix* A, size_t i);
PmSparseMatrix* pm_sparse_matrix_drop_column(const PmSparseMatrix* A, size_t j);
PmSparseMatrix* pm_sparse_matrix_drop_row(const PmSparseMatrix* A, size_t i);

PmIndexMap* pm_index_map_create(const PmSparseMatrix* A, PmAllocator* a);
void pm_index_map_apply(PmIndexMap* map, const PmRealVector* x);
void pm_index_map_free(PmIndexMap* map, PmAllocator* a);
