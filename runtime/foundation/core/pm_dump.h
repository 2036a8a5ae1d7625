// Debug dumps of matrices and vectors to standard output as assignment statements that
// rebuild the values under the given name. Indices in the text are 1-based.
#pragma once
#include <cstddef>

#include "runtime/foundation/core/pm_dense.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "runtime/foundation/core/pm_vector.h"

// Column-major values, written row by row.
void pm_dump_dense(const char* name, size_t m, size_t n, const double* values);
void pm_dump_dense_matrix(const char* name, const PmDenseMatrix* matrix);
// As a column.
void pm_dump_real_vector(const char* name, const PmRealVector* x);
// Without values (NULL, or a vector without a buffer) the matrix is a logical one.
void pm_dump_sparse(const char* name, const PmRealVector* values, const PmSparsityPattern* pattern);
void pm_dump_sparse_matrix(const char* name, const PmSparseMatrix* a);
void pm_dump_int_vector(const char* name, const PmIntVector* x);
void pm_dump_bool_vector(const char* name, const PmBoolVector* b);
void pm_dump_scalar(const char* name, double x);
