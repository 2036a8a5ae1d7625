// Small dense matrix, column-major: element (i, j) at values[i + j*m].
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmDenseMatrix {
    size_t m;        // rows
    size_t n;        // columns
    double* values;  // m*n, NULL when empty
};
static_assert(offsetof(PmDenseMatrix, m) == 0 && offsetof(PmDenseMatrix, n) == 8 &&
              offsetof(PmDenseMatrix, values) == 16);

PmDenseMatrix* pm_dense_new(size_t m, size_t n, PmAllocator* a);
void pm_dense_free(PmDenseMatrix* d, PmAllocator* a);
void pm_dense_zero(PmDenseMatrix* d);
// Values that differ from 0.0 (NaN counts, -0.0 does not).
size_t pm_dense_count_nonzeros(const PmDenseMatrix* d);
// Zeroes d, then scatters the stored entries of (values, pattern) into it.
void pm_dense_from_sparse(PmDenseMatrix* d, const PmRealVector* values, const PmSparsityPattern* p);
// Zeroes every column j < n whose flag j is nonzero.
void pm_dense_zero_columns(PmDenseMatrix* d, const PmBoolVector* flags);
void pm_dense_copy(PmDenseMatrix* dst, const PmDenseMatrix* src);
PmDenseMatrix* pm_dense_dup(const PmDenseMatrix* src, PmAllocator* a);
int pm_dense_equal(const PmDenseMatrix* a, const PmDenseMatrix* b);
// c consecutive columns from ca of a against those from cb of b (column length a->m).
int pm_dense_columns_equal(const PmDenseMatrix* a, size_t ca, const PmDenseMatrix* b, size_t cb,
                           size_t c);
void pm_dense_copy_columns(PmDenseMatrix* dst, size_t cd, const PmDenseMatrix* src, size_t cs,
                           size_t c);
