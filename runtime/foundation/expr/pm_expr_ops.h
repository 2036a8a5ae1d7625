// Pattern builders and value kernels private to the matrix-expression nodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/foundation/expr/pm_matrix_fn.h"

namespace pm_expr_ops {

// One result entry: its column and row and the index of the value it takes.
struct Entry {
    int32_t col, row, src;
};

inline bool mask_set(const PmBoolVector* m, size_t i) {
    return !m || (i < m->count && m->data[i] != 0);
}
// Number of set entries of a mask over n positions (n when the mask is absent).
size_t mask_count(const PmBoolVector* m, size_t n);

// The m x n pattern of the entries (any order, each (col, row) at most once), rows
// ascending in each column. With map, *map receives the src of every result entry in
// entry order. NULL when an allocation fails.
PmSparsityPattern* from_entries(size_t m, size_t n, std::vector<Entry>& e, PmIntVector** map,
                                PmAllocator* al);
// Every stored entry of p as an Entry with src = its entry index.
void entries_of(const PmSparsityPattern* p, std::vector<Entry>& out);

// A new expression record, or NULL.
PmMatrixExpr* make_expr(void* state, const PmSparsityPattern* p, PmMatrixExprEvaluateFn eval,
                        PmMatrixExprArgsFn args, PmMatrixExprDestroyFn destroy, PmAllocator* al);

// A node whose k-th value is buf[map[k]], buf holding A's values followed by B's (B may be
// NULL); the accessor forwards to A. Takes over a, b, pattern and map, also on failure
// (NULL when pattern or map is NULL or an allocation fails).
PmMatrixExpr* gather_node(PmMatrixExpr* a, PmMatrixExpr* b, PmSparsityPattern* pattern,
                          PmIntVector* map, PmAllocator* al);
// A node that evaluates A straight into its output on a pattern with A's entry order.
PmMatrixExpr* passthrough_node(PmMatrixExpr* a, PmSparsityPattern* pattern, PmAllocator* al);
// A times a scalar on A's (borrowed) pattern: the value *factor holds at each evaluation, or
// `value` when factor is NULL. Takes over a, also on failure (NULL when a is NULL or an
// allocation fails).
PmMatrixExpr* scale_node(PmMatrixExpr* a, const double* factor, double value, PmAllocator* al);

}  // namespace pm_expr_ops
