// Inner nodes of matrix-expression trees. Each combinator fixes its result pattern at
// construction, takes ownership of the expressions (and, unless noted, the masks and maps)
// passed to it, and allocates nothing when evaluated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/expr/pm_matrix_fn.h"

// A B; accessor forwards to B.
PmMatrixExpr* pm_expr_product(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al);
// A + B (same size); accessor forwards to B.
PmMatrixExpr* pm_expr_sum(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al);
// C A with C a borrowed constant given A's argument block; accessor forwards to A.
PmMatrixExpr* pm_expr_const_times(const PmSparsityPattern* c_pattern, const PmRealVector* c_values,
                                  PmMatrixExpr* a, PmAllocator* al);
// A'.
PmMatrixExpr* pm_expr_transpose(PmMatrixExpr* a, PmAllocator* al);
// [A B] (same rows); accessor forwards to A.
PmMatrixExpr* pm_expr_hcat(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al);
// Mode 0 renumbers the kept rows and columns; mode 1 keeps A's shape. NULL masks keep all.
// Any other mode, or a mask whose length is not A's row (column) count, gives NULL; A and
// the masks are taken over and freed all the same.
PmMatrixExpr* pm_expr_select(PmMatrixExpr* a, int mode, PmBoolVector* row_mask,
                             PmBoolVector* col_mask, PmAllocator* al);
// Inverse of the compacting selection: the k-th row (column) of A goes to the k-th set
// entry of the mask; the result has the masks' lengths (NULL keeps that dimension). NULL
// when a mask's set count differs from A's row (column) count.
PmMatrixExpr* pm_expr_expand(PmMatrixExpr* a, PmBoolVector* row_mask, PmBoolVector* col_mask,
                             PmAllocator* al);
// A with empty margins around it.
PmMatrixExpr* pm_expr_embed(PmMatrixExpr* a, size_t rows_above, size_t rows_below,
                            size_t cols_before, size_t cols_after, PmAllocator* al);
// Rows [r0, r1) x columns [c0, c1): mode 0 renumbered from 0, mode 1 in a matrix of A's size.
PmMatrixExpr* pm_expr_block_general(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                                    int mode, PmAllocator* al);
PmMatrixExpr* pm_expr_block(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                            PmAllocator* al);
PmMatrixExpr* pm_expr_block_keep_shape(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                                       PmAllocator* al);
// A times the value *s holds at each evaluation (s is borrowed and must outlive the node).
PmMatrixExpr* pm_expr_scale_by_ref(const double* s, PmMatrixExpr* a, PmAllocator* al);
// R(i, j) = A(row_map[i], col_map[j]); -1 leaves a row or column empty, repeats duplicate.
// NULL maps are identities; the maps are freed before this returns.
PmMatrixExpr* pm_expr_reindex(PmMatrixExpr* a, PmIntVector* row_map, PmIntVector* col_map,
                              PmAllocator* al);

// Evaluates a subtree once per step so its values can be used in several places.
struct PmExprSnapshot;
struct PmExprSnapshotState {
    PmMatrixExpr* a;
    PmAllocator* allocator;
    PmRealVector* values;
};
struct PmExprSnapshot {
    PmExprSnapshotState* state;
    void (*reevaluate)(PmExprSnapshot* self, const NeDaeArgs* args);
    // A new constant leaf borrowing A's pattern and the snapshot's values.
    PmMatrixExpr* (*make_constant)(PmExprSnapshot* self);
    void (*destroy)(PmExprSnapshot* self);
};
static_assert(offsetof(PmExprSnapshot, reevaluate) == 8 && offsetof(PmExprSnapshot, destroy) == 24);

PmExprSnapshot* pm_expr_snapshot_new(PmMatrixExpr* a, PmAllocator* al);
