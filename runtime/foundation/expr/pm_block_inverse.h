// Matrix expressions that do numerical work at every evaluation: the inverse of a matrix
// that splits into independent square blocks, and the expressions that write each
// dependent column (row) of a matrix as a combination of the independent ones.
#pragma once
#include "runtime/foundation/expr/pm_matrix_fn.h"

// A^-1 for A (taken over) whose bipartite row/column components are square blocks. A
// structurally non-square component gives the NaN m x m identity; a singular block makes
// the whole output NaN for that evaluation.
PmMatrixExpr* pm_expr_block_inverse(PmMatrixExpr* A);

// n x n expression E over A (m x n): column j, for a selected column j, is e_j minus the
// combination of independent columns equal to column j when it is dependent, e_j when
// column j is empty, and empty when it is independent; unselected columns are empty.
// Selected columns in `fixed` are tested once at construction, the others at every
// evaluation. A, select and fixed are taken over; a NULL operand, masks whose length is not
// A's column count or a failed allocation give NULL (everything handed over is freed).
PmMatrixExpr* pm_expr_dependent_columns(PmMatrixExpr* A, PmBoolVector* select, PmBoolVector* fixed,
                                        PmAllocator* al);
// The same over A's rows (masks of A's row count): an m x m expression E with E A zero in
// the dependent rows.
PmMatrixExpr* pm_expr_dependent_rows(PmMatrixExpr* A, PmBoolVector* select, PmBoolVector* fixed,
                                     PmAllocator* al);
