// Sparse pattern operations and their value companions. A pattern operation builds a
// result pattern once (at set-up, through the allocator passed last; NULL when an
// allocation fails); the matching value operation fills the result's values on that
// pattern at every evaluation without allocating. Row indices stay strictly ascending
// within each column. A NULL mask selects everything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "runtime/foundation/core/pm_vector.h"

// Shape operations.
PmSparsityPattern* pm_pattern_transpose(const PmSparsityPattern* A, PmAllocator* a);
// Entries in set rows and columns, renumbered consecutively: (set rows) x (set columns).
PmSparsityPattern* pm_pattern_select_compact(const PmSparsityPattern* A, const PmBoolVector* rows,
                                             const PmBoolVector* cols, PmAllocator* a);
// The same entries at their former places; size unchanged.
PmSparsityPattern* pm_pattern_select_keep_shape(const PmSparsityPattern* A,
                                                const PmBoolVector* rows, const PmBoolVector* cols,
                                                PmAllocator* a);
// Inverse of the compact selection: row (column) k of A goes to the k-th set flag.
PmSparsityPattern* pm_pattern_expand(const PmSparsityPattern* A, const PmBoolVector* rows,
                                     const PmBoolVector* cols, PmAllocator* a);
// Rows [r0, r1) and columns [c0, c1), renumbered from 0.
PmSparsityPattern* pm_pattern_block(const PmSparsityPattern* A, size_t r0, size_t r1, size_t c0,
                                    size_t c1, PmAllocator* a);
PmSparsityPattern* pm_pattern_block_keep_shape(const PmSparsityPattern* A, size_t r0, size_t r1,
                                               size_t c0, size_t c1, PmAllocator* a);
void pm_pattern_shift_rows(PmSparsityPattern* A, size_t k);  // in place: rows + k, indices + k
void pm_pattern_add_rows(PmSparsityPattern* A, size_t k);    // in place: k empty rows below
PmSparsityPattern* pm_pattern_prepend_columns(const PmSparsityPattern* A, size_t k, PmAllocator* a);
PmSparsityPattern* pm_pattern_append_columns(const PmSparsityPattern* A, size_t k, PmAllocator* a);
PmSparsityPattern* pm_pattern_hcat(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                   PmAllocator* a);

// Algebra on patterns.
PmSparsityPattern* pm_pattern_sum(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                  PmAllocator* a);
PmSparsityPattern* pm_pattern_product(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                      PmAllocator* a);
// Pattern of T \ B for a triangular T (lower or upper, diagonal stored).
PmSparsityPattern* pm_pattern_triangular_solve(const PmSparsityPattern* T,
                                               const PmSparsityPattern* B, PmAllocator* a);
// Reach of B(:, j) in the graph of G: fills work[top .. G->n) (work holds 2 * G->n) in
// topological order and returns top. pinv is a row map or NULL. G's column starts are
// marked and restored during the walk.
int32_t pm_pattern_reach(const PmSparsityPattern* G, const PmSparsityPattern* B, size_t j,
                         int32_t* work, const int32_t* pinv);
// Structural rank: the size of a largest matching of rows to columns over the entries; -1 when
// the work space cannot be had.
int32_t pm_pattern_structural_rank(const PmSparsityPattern* A);

// Value operations; work is a dense vector of the result's row count, zero on entry and
// on return.
// Uses At's column starts as cursors and restores them.
void pm_values_transpose(PmRealVector* out, PmSparsityPattern* At, const PmRealVector* Av,
                         const PmSparsityPattern* A);
void pm_values_select(PmRealVector* out, const PmRealVector* Av, const PmSparsityPattern* A,
                      const PmBoolVector* rows, const PmBoolVector* cols);
void pm_values_block(PmRealVector* out, const PmRealVector* Av, const PmSparsityPattern* A,
                     size_t r0, size_t r1, size_t c0, size_t c1);
void pm_values_sum(PmRealVector* out, const PmSparsityPattern* C, const PmRealVector* Av,
                   const PmSparsityPattern* A, const PmRealVector* Bv, const PmSparsityPattern* B,
                   PmRealVector* work);
void pm_values_product(PmRealVector* out, const PmSparsityPattern* C, const PmRealVector* Av,
                       const PmSparsityPattern* A, const PmRealVector* Bv,
                       const PmSparsityPattern* B, PmRealVector* work);
// iwork holds 2 * T->n ints; lower selects the diagonal as a column's first entry
// (else its last).
void pm_values_triangular_solve(PmRealVector* out, const PmSparsityPattern* X,
                                const PmRealVector* Tv, const PmSparsityPattern* T,
                                const PmRealVector* Bv, const PmSparsityPattern* B,
                                PmRealVector* work, PmIntVector* iwork, int lower);

// Whole matrices.
// Entries whose value is not exactly zero (NaN kept, -0.0 dropped).
PmSparseMatrix* pm_sparse_drop_zeros(const PmSparseMatrix* A, PmAllocator* a);
// In place; values->count becomes the new entry count.
void pm_sparse_drop_zeros_in_place(PmSparsityPattern* p, PmRealVector* values);
PmSparseMatrix* pm_sparse_remove_entry(const PmSparseMatrix* A, size_t k, PmAllocator* a);
// For the product pattern P of A (m x p) and B (p x n): the matrix D with
// vec(P) = D vec(A) for fixed B (wrt_b = 0, other = B's values), or vec(P) = D vec(B) for
// fixed A (wrt_b = 1, other = A's values). 0 on success, 1 when an allocation fails.
int pm_product_value_jacobian(PmSparsityPattern** out_pattern, PmRealVector** out_values,
                              const PmSparsityPattern* A, const PmSparsityPattern* B,
                              const PmSparsityPattern* P, const PmRealVector* other, int wrt_b,
                              PmAllocator* a);
// D with vec(A B) = D vec(A), or with C given vec(C A B) = D vec(A). 0 on success, 1 on
// allocation failure (outputs NULL).
int pm_sparse_product_expand(PmSparsityPattern** out_pattern, PmRealVector** out_values,
                             const PmSparsityPattern* A, const PmSparsityPattern* C,
                             const PmSparsityPattern* B, const PmRealVector* Cv,
                             const PmRealVector* Bv, PmAllocator* a);
