// Dependent-column detection, sparse inverse and the adapters between the runtime's
// sparse matrices and CSparse's compressed-column matrices.
#pragma once
#include <cstddef>
#include <cstdint>

#include <suitesparse/cs.h>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "runtime/foundation/core/pm_vector.h"

#define PM_DEPCOLS_OUT_OF_MEMORY "Failure in depcols (out of memory)."
#define PM_SPARSE_INVERSE_FAILED "Sparse matrix inverse failed."

// Walks the columns of the m x n matrix A (in `order` when given: position k processes
// column order[k]) and declares dependent each column that a combination of the earlier
// independent ones reproduces to `tol`. Column j of NS (n x n) is empty for an independent
// column and holds +1 on row j and -z_k on the row of each independent column k otherwise,
// so that A NS = 0; a column whose elimination meets a NaN is dependent but keeps an empty
// NS column. row_map (n + 1 ints) gives the row of each pivot below the rank.
// L and U have order min(m, n), rows numbered by pivot position. Every result belongs to
// the caller (allocator `a`). Returns NULL or PM_DEPCOLS_OUT_OF_MEMORY.
const char* depcols(PmSparsityPattern** ns_pattern, PmRealVector** ns_values, int32_t** row_map,
                    PmSparsityPattern** l_pattern, PmRealVector** l_values,
                    PmSparsityPattern** u_pattern, PmRealVector** u_values,
                    const PmSparsityPattern* A, const PmRealVector* values,
                    const PmIntVector* order, double tol, PmAllocator* a);

// The same walk in a fill-reducing column order (no pivot-ratio test); row_map (m + 1
// ints) sends each row to its pivot position, -1 for unpivoted rows.
const char* pm_depcols_sparse(PmSparsityPattern** ns_pattern, PmRealVector** ns_values,
                              int32_t** row_map, const PmSparsityPattern* A,
                              const PmRealVector* values, double tol, PmAllocator* a);

// A^-1 of a square matrix, or PM_SPARSE_INVERSE_FAILED (singular, not square, no memory).
const char* pm_sparse_inverse(PmSparsityPattern** inv_pattern, PmRealVector** inv_values,
                              const PmSparsityPattern* A, const PmRealVector* values,
                              PmAllocator* a);

// Column i of *out is (L U)^-T applied to the i-th selected column of B. L is unit lower
// and U upper triangular, both with ascending rows. Returns 1, or 0 when memory runs out
// or the shapes disagree (*out is then NULL).
int pm_sparse_selected_solve_columns(PmSparseMatrix** out, const PmSparseMatrix* L,
                                     const PmSparseMatrix* U, const PmSparseMatrix* B,
                                     const PmBoolVector* selection, PmAllocator* a);

// A compressed-column view of a pattern and its values (values may be NULL); no copy.
void pm_sparse_as_cs(cs_di* view, const PmSparsityPattern* p, const double* values);
// Copies C into a new pattern and value vector and frees C in every case (C may be NULL,
// which counts as a failure). Returns NULL or PM_DEPCOLS_OUT_OF_MEMORY.
const char* pm_sparse_from_cs_take(PmSparsityPattern** pattern, PmRealVector** values, cs_di* C,
                                   PmAllocator* a);
// A new matrix whose column map[j] is column j of C (identity when map is NULL), with
// ascending rows; frees C. NULL when memory runs out.
cs_di* pm_cs_renumber_columns_sorted(cs_di* C, const int* map);
// X = T \ B column by column (lower or upper triangular T, diagonal first or last in each
// column); every reached entry is stored, exact zeros included. NULL when memory runs out.
cs_di* pm_cs_triangular_solve_columns(const cs_di* T, const cs_di* B, int lower);
