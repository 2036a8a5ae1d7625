// Loop kernels over typed vectors and compressed-column patterns. They allocate nothing
// (but pm_pattern_used_cols) and check no sizes: the loop count comes from one operand (the
// first unless noted) and the caller guarantees the others are long enough. A mask byte is
// set when nonzero, except where a kernel says "== 1".
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

// Real vectors.
void pm_real_vector_zero(PmRealVector* x);
void pm_real_vector_fill(PmRealVector* x, double v);
void pm_real_vector_add_scalar(PmRealVector* x, double a);
void pm_real_vector_scale(PmRealVector* x, double a);
void pm_real_vector_divide_scalar(PmRealVector* x, double a);
void pm_real_vector_add(PmRealVector* x, const PmRealVector* y);
void pm_real_vector_sub(PmRealVector* x, const PmRealVector* y);
void pm_real_vector_diff(PmRealVector* z, const PmRealVector* x, const PmRealVector* y);
void pm_real_vector_scaled_copy(PmRealVector* y, double a, const PmRealVector* x);
void pm_real_vector_axpy(PmRealVector* y, double a, const PmRealVector* x);
void pm_real_vector_mul(PmRealVector* x, const PmRealVector* y);
void pm_real_vector_div(PmRealVector* x, const PmRealVector* y);
void pm_real_vector_abs(PmRealVector* y, const PmRealVector* x);  // clears the sign bit
double pm_real_vector_norm2(const PmRealVector* x);               // unscaled
double pm_real_vector_max(const PmRealVector* x);  // first entry when count <= 1; 0.0 when empty
size_t pm_real_vector_count_nonzero(const PmRealVector* x);    // NaN counts
int pm_real_vector_contains(const PmRealVector* x, double v);  // NaN never matches
void pm_real_vector_copy_range(PmRealVector* dst, size_t i0, const PmRealVector* src, size_t j0,
                               size_t k);
void pm_real_vector_copy_into(PmRealVector* dst, const PmRealVector* src);  // src's count
void pm_real_vector_slice(PmRealVector* view, const PmRealVector* x, size_t begin, size_t end);
// dst[0 .. a) += a, then dst[a .. a + b) += b (a's and b's counts).
void pm_real_vector_concat_add(PmRealVector* dst, const PmRealVector* a, const PmRealVector* b);

// Integer vectors.
void pm_int_vector_zero(PmIntVector* x);
void pm_int_vector_fill(PmIntVector* x, int32_t v);
void pm_int_vector_iota(PmIntVector* x);
void pm_int_vector_add_scalar(PmIntVector* x, int32_t a);
void pm_int_vector_mul(PmIntVector* x, const PmIntVector* y);
int64_t pm_int_vector_sum(const PmIntVector* x);
int32_t pm_int_vector_max(const PmIntVector* x);  // first entry when count <= 1; 0 when empty
size_t pm_int_vector_count_nonzero(const PmIntVector* x);
int pm_int_vector_any_nonzero(const PmIntVector* x);
int pm_int_vector_contains(const PmIntVector* x, int32_t v);
// Prefix sums over x's count: inclusive, or exclusive (dst[0] = 0).
void pm_int_vector_cumsum(PmIntVector* dst, const PmIntVector* x, int inclusive);
void pm_int_vector_gather(PmIntVector* dst, const PmIntVector* src, const PmIntVector* idx);
// idx's count.
void pm_int_vector_scatter(PmIntVector* dst, const PmIntVector* idx, const PmIntVector* src);
void pm_int_vector_remap(PmIntVector* x, const PmIntVector* map);
// Positions of nonzero entries; out's count becomes their number.
void pm_int_vector_nonzero_positions(PmIntVector* out, const PmIntVector* x);
void pm_int_vector_sort(PmIntVector* x);
// Sorts positions max(a, 0) .. min(b, count - 1), inclusive.
void pm_int_vector_sort_range(PmIntVector* x, int64_t a, int64_t b);

// Boolean vectors.
void pm_bool_vector_zero(PmBoolVector* b);
void pm_bool_vector_fill(PmBoolVector* b, uint8_t v);
void pm_bool_vector_negate(PmBoolVector* b);
void pm_bool_vector_or(PmBoolVector* a, const PmBoolVector* b);
void pm_bool_vector_and(PmBoolVector* a, const PmBoolVector* b);
size_t pm_bool_vector_count_nonzero(const PmBoolVector* b);
size_t pm_bool_vector_count_true(const PmBoolVector* b);  // == 1
// Positions of bytes == 1 written to out (its count is left alone); returns their number.
size_t pm_bool_vector_true_indices(PmIntVector* out, const PmBoolVector* b);
size_t pm_bool_vector_true_end(const PmBoolVector* b);
void pm_bool_vector_set_at(PmBoolVector* b, const PmIntVector* idx, uint8_t v);  // idx's count
// idx's count (the int and real gathers take dst's).
void pm_bool_vector_gather(PmBoolVector* dst, const PmBoolVector* src, const PmIntVector* idx);
// dst[j++] = src[i] where b[i] == 1 (src's count).
void pm_int_vector_compress(PmIntVector* dst, const PmIntVector* src, const PmBoolVector* b);

// Masked moves: the compact vector holds one entry per set mask entry, in order.
void pm_real_vector_gather(PmRealVector* dst, const PmRealVector* src, const PmIntVector* idx);
// m's count.
void pm_real_vector_gather_add(PmRealVector* compact, const PmRealVector* full,
                               const PmBoolVector* m);
void pm_real_vector_scatter_add(PmRealVector* full, const PmBoolVector* m,
                                const PmRealVector* compact);
void pm_real_vector_scatter_add_int_mask(PmRealVector* full, const PmIntVector* m,
                                         const PmRealVector* compact);
void pm_real_vector_fill_masked(PmRealVector* x, const PmBoolVector* m, double v);
void pm_real_vector_copy_unmasked(PmRealVector* dst, const PmBoolVector* m,
                                  const PmRealVector* src);
void pm_int_vector_copy_unmasked(PmIntVector* dst, const PmBoolVector* m, const PmIntVector* src);
void pm_word_vector_copy_masked(PmWordVector* dst, const PmBoolVector* m, const PmWordVector* src);
void pm_int_vector_copy_masked(PmIntVector* dst, const PmBoolVector* m, const PmIntVector* src);
void pm_word_vector_scatter_masked(PmWordVector* full, const PmBoolVector* m,
                                   const PmWordVector* compact);
void pm_int_vector_scatter_masked(PmIntVector* full, const PmBoolVector* m,
                                  const PmIntVector* compact);
void pm_int_vector_scatter_add_masked(PmIntVector* full, const PmBoolVector* m,
                                      const PmIntVector* compact);
void pm_int_vector_fill_masked(PmIntVector* x, const PmBoolVector* m, int32_t v);
// src's count.
void pm_word_vector_scatter(PmWordVector* dst, const PmIntVector* idx, const PmWordVector* src);

// Sparse kernels: A is (values, pattern); x and y dense.
void pm_sparse_mul_add(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                       const PmRealVector* x);
// y += A (a - b), each column's factor a[j] - b[j] formed where the column has entries: the
// same bits as forming the difference first and then pm_sparse_mul_add, with no vector for it.
// Inline: its callers evaluate small linearisations at every step, where a call costs about
// as much as the loop.
inline void pm_sparse_mul_add_diff(PmRealVector* y, const PmRealVector* values,
                                   const PmSparsityPattern* p, const double* a, const double* b) {
    double* yd = y->data;
    const double* v = values->data;
    const int32_t* jc = p->jc;
    const int32_t* ir = p->ir;
    for (size_t j = 0; j < p->n; ++j) {
        const int32_t end = jc[j + 1];
        int32_t k = jc[j];
        if (k == end) continue;
        const double xj = a[j] - b[j];
        for (; k < end; ++k) yd[ir[k]] += v[k] * xj;
    }
}
void pm_sparse_abs_mul_add(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                           const PmRealVector* x);
// w = A x, y += w over y's count; w is zero again on return. w holds A's rows and y's count,
// whichever is more, and is zero past A's rows: a y longer than A takes those entries.
void pm_sparse_mul_add_via_work(PmRealVector* y, const PmRealVector* values,
                                const PmSparsityPattern* p, const PmRealVector* x, PmRealVector* w);
// The same for a w that is already zero over A's rows (as this leaves it): no clearing before,
// and the sum into y clears w as it goes.
void pm_sparse_mul_add_via_zeroed_work(PmRealVector* y, const PmRealVector* values,
                                       const PmSparsityPattern* p, const PmRealVector* x,
                                       PmRealVector* w);
// The same bits as the zeroed-work form without a work vector, from A's transpose (columns
// ascending within each row, as pm_pattern_transpose leaves them): each row's sum starts
// from +0 in A's column order and is then added to y.
void pm_sparse_mul_add_by_rows(PmRealVector* y, const PmRealVector* values_t,
                               const PmSparsityPattern* t, const PmRealVector* x);
// The same over the listed rows of A only (e.g. those with entries, where the caller knows
// that adding the other rows' +0 would change no bit of y).
void pm_sparse_mul_add_listed_rows(PmRealVector* y, const PmRealVector* values_t,
                                   const PmSparsityPattern* t, const PmRealVector* x,
                                   const PmIntVector* rows);
// pm_sparse_mul_add over the listed columns of A only (e.g. those with entries: the others
// add nothing).
void pm_sparse_mul_add_listed_cols(PmRealVector* y, const PmRealVector* values,
                                   const PmSparsityPattern* p, const PmRealVector* x,
                                   const PmIntVector* cols);
// y = A x with the same bits as zeroing y and then pm_sparse_mul_add, from A's transpose;
// entries of y past A's rows are set to +0.
void pm_sparse_mul_by_rows(PmRealVector* y, const PmRealVector* values_t,
                           const PmSparsityPattern* t, const PmRealVector* x);
void pm_sparse_mul_add_raw(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                           const double* x);
// x is the concatenation of the k vectors blocks[0..k).
void pm_sparse_mul_add_blocks(PmRealVector* y, const PmRealVector* values,
                              const PmSparsityPattern* p, const PmRealVector* blocks, size_t k);
void pm_sparse_col_axpy(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                        size_t j, double a);
void pm_sparse_scale_rows(PmRealVector* values, const PmSparsityPattern* p, const PmRealVector* d);
void pm_sparse_column_abs_max(PmRealVector* out, const PmRealVector* values,
                              const PmSparsityPattern* p);
void pm_sparse_zero_masked_rows(PmRealVector* values, const PmSparsityPattern* p,
                                const PmBoolVector* m);
void pm_sparse_zero_masked_cols(PmRealVector* values, const PmSparsityPattern* p,
                                const PmBoolVector* m);
void pm_sparse_row_nonzero_mask(PmBoolVector* m, const PmSparsityPattern* p,
                                const PmRealVector* values);

// Pattern masks.
void pm_pattern_col_flags(PmIntVector* out, const PmSparsityPattern* p);
// The columns holding entries, ascending; NULL when the allocation fails.
PmIntVector* pm_pattern_used_cols(const PmSparsityPattern* p, PmAllocator* a);
void pm_pattern_mark_cols(PmBoolVector* m, const PmSparsityPattern* p);
void pm_pattern_col_mask(PmBoolVector* m, const PmSparsityPattern* p);
void pm_pattern_row_mask(PmBoolVector* m, const PmSparsityPattern* p);
void pm_pattern_rows_of_cols(PmBoolVector* m, const PmSparsityPattern* p, const PmBoolVector* c);

// Scalars and raw bytes.
double pm_abs_finite(double x);  // NaN and beyond-finite magnitudes give pm_realmax
void pm_bytes_copy_range(void* dst, size_t dst_offset, const void* src, size_t src_offset,
                         size_t length);
void pm_bytes_zero_range(void* dst, size_t offset, size_t length);

// Indices of the largest magnitudes in x, in descending order (ties by ascending index),
// into out (filled with -1 first); stops at the first one below its threshold.
void pm_largest_entries_select(PmIntVector* out, const PmRealVector* x,
                               const PmRealVector* thresholds);
