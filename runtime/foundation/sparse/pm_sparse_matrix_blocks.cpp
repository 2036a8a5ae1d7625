// Block operations on valued sparse matrices; every result is new and made with the
// allocator of the first operand.
#include <cstring>
#include <initializer_list>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

namespace {
// Wraps a new pattern with zeroed values; frees the pattern when that fails.
PmSparseMatrix* wrap(PmSparsityPattern* p, PmAllocator* a) {
    // Takes ownership of p. A NULL pattern from a failed pattern operation passes straight
    // through, so callers can nest the pattern call inside wrap. When either allocation fails, the
    // pattern is released along with whatever was made, and the caller holds nothing.
    if (!p) return nullptr;
    PmSparseMatrix* R = pm_alloc<PmSparseMatrix>(a, 1);
    PmRealVector* v = pm_real_vector_new(pm_pattern_nnz(p), a);
    if (!R || !v) {
        pm_release(a, R);
        pm_real_vector_free(v, a);
        pm_pattern_free(p, a);
        return nullptr;
    }
    R->pattern = p;
    R->values = v;
    R->allocator = a;
    return R;
}

// A temporary bool mask of n entries, all v, with entry k set to !v (k < n) .
PmBoolVector* mask_with(size_t n, uint8_t v, size_t k, PmAllocator* a) {
    PmBoolVector* m = pm_bool_vector_new(n, a);
    if (!m) return nullptr;
    pm_bool_vector_fill(m, v);
    // kNone has every bit set, so it is never below n and leaves the mask uniform.
    if (k < n) m->data[k] = !v;
    return m;
}

// Runs a binary operation that needs a dense work vector of `rows` entries.
template <class F>
PmSparseMatrix* with_work(PmSparseMatrix* R, size_t rows, PmAllocator* a, F fill) {
    // Owns R the way wrap owns its pattern: a NULL R passes through, and R is freed when the work
    // vector cannot be made.
    if (!R) return nullptr;
    PmRealVector* w = pm_real_vector_new(rows, a);
    if (!w) {
        pm_sparse_matrix_free(R, a);
        return nullptr;
    }
    fill(R, w);
    pm_real_vector_free(w, a);
    return R;
}
}  // namespace

PmSparseMatrix* pm_sparse_matrix_hcat(const PmSparseMatrix* A, const PmSparseMatrix* B) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_hcat(A->pattern, B->pattern, a), a);
    // In the column-by-column entry order, A's columns come first, so A's values precede B's.
    if (R) pm_real_vector_concat_add(R->values, A->values, B->values);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_vcat(const PmSparseMatrix* A, const PmSparseMatrix* B) {
    // Rows are stacked as (A' B')', and each step runs only when the one before it succeeded. For
    // a 2 x 3 A and a 4 x 3 B: At is 3 x 2, Bt is 3 x 4, H is 3 x 6 and R is 6 x 3. H and R take
    // A's allocator through At.
    PmSparseMatrix* At = pm_sparse_matrix_transpose(A);
    PmSparseMatrix* Bt = At ? pm_sparse_matrix_transpose(B) : nullptr;
    PmSparseMatrix* H = Bt ? pm_sparse_matrix_hcat(At, Bt) : nullptr;
    PmSparseMatrix* R = H ? pm_sparse_matrix_transpose(H) : nullptr;
    // B's transpose is made with B's allocator: each goes back to the one that made it.
    for (PmSparseMatrix* t : {At, Bt, H})
        if (t) pm_sparse_matrix_free(t, t->allocator);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_block(const PmSparseMatrix* A, size_t r0, size_t r1, size_t c0,
                                       size_t c1) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_block(A->pattern, r0, r1, c0, c1, a), a);
    // Keeps rows r0 to r1 - 1 of columns c0 to c1 - 1, with the values in entry order.
    if (R) pm_values_block(R->values, A->values, A->pattern, r0, r1, c0, c1);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_transpose(const PmSparseMatrix* A) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_transpose(A->pattern, a), a);
    // The value transpose uses R's column starts as cursors and then restores them, so R's pattern
    // must already be complete.
    if (R) pm_values_transpose(R->values, R->pattern, A->values, A->pattern);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_append_cols(const PmSparseMatrix* A, size_t k) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_append_columns(A->pattern, k, a), a);
    // Copying the values unchanged relies on A's entries keeping their places in the entry order.
    if (R) pm_real_vector_copy(R->values, A->values);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_append_rows(const PmSparseMatrix* A, size_t k) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_dup(A->pattern, a), a);
    if (!R) return nullptr;
    // Only the row count is changed on the duplicate, so the entries and their order are A's and
    // the values copy straight across.
    pm_pattern_add_rows(R->pattern, k);
    pm_real_vector_copy(R->values, A->values);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_multiply(const PmSparseMatrix* A, const PmSparseMatrix* B) {
    PmAllocator* a = A->allocator;
    // The work vector has one slot per row of A, which is also the product's row count.
    return with_work(wrap(pm_pattern_product(A->pattern, B->pattern, a), a), A->pattern->m, a,
                     [&](PmSparseMatrix* R, PmRealVector* w) {
                         pm_values_product(R->values, R->pattern, A->values, A->pattern, B->values,
                                           B->pattern, w);
                     });
}

PmSparseMatrix* pm_sparse_matrix_add(const PmSparseMatrix* A, const PmSparseMatrix* B) {
    PmAllocator* a = A->allocator;
    // The sum is gathered column by column in a dense vector of A's m rows.
    return with_work(wrap(pm_pattern_sum(A->pattern, B->pattern, a), a), A->pattern->m, a,
                     [&](PmSparseMatrix* R, PmRealVector* w) {
                         pm_values_sum(R->values, R->pattern, A->values, A->pattern, B->values,
                                       B->pattern, w);
                     });
}

PmSparseMatrix* pm_sparse_matrix_select(const PmSparseMatrix* A, const PmBoolVector* rows,
                                        const PmBoolVector* cols) {
    PmAllocator* a = A->allocator;
    // Unselected rows and columns leave the shape. The values pass the same column-then-row filter
    // as the pattern, so they line up with its entries.
    PmSparseMatrix* R = wrap(pm_pattern_select_compact(A->pattern, rows, cols, a), a);
    if (R) pm_values_select(R->values, A->values, A->pattern, rows, cols);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_embed(const PmSparseMatrix* A, const PmBoolVector* rows,
                                       const PmBoolVector* cols) {
    PmAllocator* a = A->allocator;
    PmSparseMatrix* R = wrap(pm_pattern_expand(A->pattern, rows, cols, a), a);
    // Copying the values unchanged relies on the expanded pattern holding A's entries in A's
    // order.
    if (R) pm_real_vector_copy(R->values, A->values);
    return R;
}

PmSparseMatrix* pm_sparse_matrix_mask(const PmSparseMatrix* A, const PmBoolVector* rows,
                                      const PmBoolVector* cols) {
    PmAllocator* a = A->allocator;
    // Unlike select, this keeps the shape. The values use the same filter as select.
    PmSparseMatrix* R = wrap(pm_pattern_select_keep_shape(A->pattern, rows, cols, a), a);
    if (R) pm_values_select(R->values, A->values, A->pattern, rows, cols);
    return R;
}

namespace {
// Selection through temporary masks: rows (columns) all `rv` (`cv`) except entry ri (ci).
PmSparseMatrix* select_with(const PmSparseMatrix* A, uint8_t rv, size_t ri, uint8_t cv, size_t ci) {
    PmAllocator* a = A->allocator;
    PmBoolVector* r = mask_with(A->pattern->m, rv, ri, a);
    PmBoolVector* c = mask_with(A->pattern->n, cv, ci, a);
    // A selection is made only when both masks exist. Either way, both masks are freed before the
    // result or NULL is returned.
    PmSparseMatrix* R = (r && c) ? pm_sparse_matrix_select(A, r, c) : nullptr;
    pm_bool_vector_free(r, a);
    pm_bool_vector_free(c, a);
    return R;
}
constexpr size_t kNone = static_cast<size_t>(-1);
}  // namespace

PmSparseMatrix* pm_sparse_matrix_column(const PmSparseMatrix* A, size_t j) {
    // For a 3 x 4 A and j = 2, the column mask is 0 0 1 0 and every row is kept, giving a 3 x 1
    // result. A j at or past n flips nothing and gives 3 x 0.
    return select_with(A, 1, kNone, 0, j);
}
PmSparseMatrix* pm_sparse_matrix_row(const PmSparseMatrix* A, size_t i) {
    // Only row i is kept, with every column: a 1 x n result.
    return select_with(A, 0, i, 1, kNone);
}
PmSparseMatrix* pm_sparse_matrix_drop_column(const PmSparseMatrix* A, size_t j) {
    // Every row and every column but j is kept. A j at or past n keeps the whole matrix.
    return select_with(A, 1, kNone, 1, j);
}
PmSparseMatrix* pm_sparse_matrix_drop_row(const PmSparseMatrix* A, size_t i) {
    // Every column and every row but i is kept.
    return select_with(A, 1, i, 1, kNone);
}
