// Forwarding bodies of the flat entry points.
#include "runtime/multibody/sm_entry.h"

#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_eig.h"
#include "runtime/multibody/sm_svd.h"

#include <cstddef>

// Passes n and the three arrays to sm_vec_add in the same order; the sub, scale and negate entries
// below do the same with their own kernels.
void sm_entry_vec_add(uint32_t n, const double* a, const double* b, double* c) {
    sm_vec_add(n, a, b, c);
}
// The unnamed first argument never reaches the kernel. Only n sets the length, so any value there
// gives the same result.
void sm_entry_vec_add_padded(uint32_t, uint32_t n, const double* a, const double* b, double* c) {
    sm_vec_add(n, a, b, c);
}
void sm_entry_vec_sub(uint32_t n, const double* a, const double* b, double* c) {
    sm_vec_sub(n, a, b, c);
}
void sm_entry_vec_sub_padded(uint32_t, uint32_t n, const double* a, const double* b, double* c) {
    sm_vec_sub(n, a, b, c);
}
void sm_entry_vec_scale(uint32_t n, double s, const double* a, double* b) {
    sm_vec_scale(n, s, a, b);
}
void sm_entry_vec_negate(uint32_t n, const double* a, double* b) { sm_vec_negate(n, a, b); }

// src_offset and dst_offset are added to the pointers before the call, so the kernel sees the
// block's first element at index 0 and steps columns with lds and ldd unchanged. For a
// column-major source with lds = 4, src_offset = 5 starts the block at row 2, column 2 (1-based).
void sm_entry_mat_copy_block_at(uint32_t rows, uint32_t columns, uint32_t src_offset, uint32_t lds,
                                uint32_t dst_offset, uint32_t ldd, const double* src, double* dst) {
    sm_mat_copy_block(rows, columns, lds, ldd, src + src_offset, dst + dst_offset);
}
void sm_entry_mat_copy_block_at_padded(uint32_t, uint32_t, uint32_t rows, uint32_t columns,
                                       uint32_t src_offset, uint32_t lds, uint32_t dst_offset,
                                       uint32_t ldd, const double* src, double* dst) {
    // Goes through the unpadded entry, not the kernel, so the offset arithmetic lives in one
    // place.
    sm_entry_mat_copy_block_at(rows, columns, src_offset, lds, dst_offset, ldd, src, dst);
}
// m, n and both pointers are passed on unchanged; which of m and n counts rows is decided by
// sm_transpose.
void sm_entry_transpose(uint32_t m, uint32_t n, const double* src, double* dst) {
    sm_transpose(m, n, src, dst);
}
void sm_entry_transpose_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* src,
                               double* dst) {
    sm_transpose(m, n, src, dst);
}
// This entry, sub_transpose, vec_scale, vec_negate, mat_zero_cols and vec_expand have no padded
// form.
void sm_entry_mat_add_transpose(uint32_t n, const double* a, double* b) {
    sm_mat_add_transpose(n, a, b);
}
void sm_entry_mat_sub_transpose(uint32_t n, const double* a, double* b) {
    sm_mat_sub_transpose(n, a, b);
}
// a is the row count, b the column count and c the number of trailing columns to take. The result
// is a contiguous a x c block in dst, because in column-major order the last c columns form one
// unbroken run.
void sm_entry_copy_trailing_columns(uint32_t a, uint32_t b, uint32_t c, const double* src,
                                    double* dst) {
    // More columns than the source has would read before it: copy what exists.
    if (c > b) c = b;
    // Skips the first b - c columns, with the sizes widened to size_t before multiplying. For a =
    // 3, b = 5 and c = 2, start = 9 and count = 6, which copies src[9..14], the fourth and fifth
    // columns. After the clamp b - c cannot go below zero, so the unsigned subtraction never
    // wraps.
    const size_t start = static_cast<size_t>(a) * (b - c);
    const size_t count = static_cast<size_t>(a) * c;
    // When c = 0, count is 0 and dst is left untouched.
    for (size_t k = 0; k < count; ++k) dst[k] = src[start + k];
}
void sm_entry_copy_trailing_columns_padded(uint32_t, uint32_t, uint32_t a, uint32_t b, uint32_t c,
                                           const double* src, double* dst) {
    // Calls the unpadded entry so the clamp of c applies here too.
    sm_entry_copy_trailing_columns(a, b, c, src, dst);
}

// The same m, n, a, d and c go to sm_mat_scale_cols; the div_cols, scale_rows and div_rows entries
// mirror it.
void sm_entry_mat_scale_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    sm_mat_scale_cols(m, n, a, d, c);
}
void sm_entry_mat_scale_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                    const double* d, double* c) {
    sm_mat_scale_cols(m, n, a, d, c);
}
void sm_entry_mat_div_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    sm_mat_div_cols(m, n, a, d, c);
}
void sm_entry_mat_div_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                  const double* d, double* c) {
    sm_mat_div_cols(m, n, a, d, c);
}
void sm_entry_mat_scale_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    sm_mat_scale_rows(m, n, a, d, c);
}
void sm_entry_mat_scale_rows_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                    const double* d, double* c) {
    sm_mat_scale_rows(m, n, a, d, c);
}
void sm_entry_mat_div_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    sm_mat_div_rows(m, n, a, d, c);
}
void sm_entry_mat_div_rows_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                  const double* d, double* c) {
    sm_mat_div_rows(m, n, a, d, c);
}
// The size order (n, m) differs from the (m, n) of its neighbours. It is forwarded exactly as
// received, so callers must follow the kernel's order.
void sm_entry_mat_zero_cols(uint32_t n, uint32_t m, const int32_t* flags, double* a) {
    sm_mat_zero_cols(n, m, flags, a);
}
// k and list are forwarded together with the matrix sizes; a is the only writable argument.
void sm_entry_mat_keep_cols(uint32_t m, uint32_t n, uint32_t k, const int32_t* list, double* a) {
    sm_mat_keep_cols(m, n, k, list, a);
}
void sm_entry_mat_keep_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, uint32_t k,
                                   const int32_t* list, double* a) {
    sm_mat_keep_cols(m, n, k, list, a);
}
// v is the only writable argument; list is read as int32_t.
void sm_entry_vec_expand(uint32_t n, uint32_t k, const int32_t* list, double* v) {
    sm_vec_expand(n, k, list, v);
}

// Takes no strides; mat_mul_ld below adds a leading dimension for each of a, b and c.
void sm_entry_mat_mul(uint32_t m, uint32_t k, uint32_t n, const double* a, const double* b,
                      double* c) {
    sm_mat_mul(m, k, n, a, b, c);
}
// Three leading sizes are dropped here, and five in the padded ld variant.
void sm_entry_mat_mul_padded(uint32_t, uint32_t, uint32_t, uint32_t m, uint32_t k, uint32_t n,
                             const double* a, const double* b, double* c) {
    sm_mat_mul(m, k, n, a, b, c);
}
void sm_entry_mat_mul_ld(uint32_t m, uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb,
                         uint32_t ldc, const double* a, const double* b, double* c) {
    sm_mat_mul_ld(m, k, n, lda, ldb, ldc, a, b, c);
}
void sm_entry_mat_mul_ld_padded(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t m,
                                uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb, uint32_t ldc,
                                const double* a, const double* b, double* c) {
    sm_mat_mul_ld(m, k, n, lda, ldb, ldc, a, b, c);
}

// The t_vec, add and sub variants below share this (m, n, a, x, y) signature, with y the only
// output pointer.
void sm_entry_mat_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_vec(m, n, a, x, y);
}
void sm_entry_mat_vec_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                             const double* x, double* y) {
    sm_mat_vec(m, n, a, x, y);
}
void sm_entry_mat_t_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_t_vec(m, n, a, x, y);
}
void sm_entry_mat_t_vec_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                               const double* x, double* y) {
    sm_mat_t_vec(m, n, a, x, y);
}
void sm_entry_mat_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_vec_add(m, n, a, x, y);
}
void sm_entry_mat_vec_add_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                 const double* x, double* y) {
    sm_mat_vec_add(m, n, a, x, y);
}
void sm_entry_mat_t_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_t_vec_add(m, n, a, x, y);
}
void sm_entry_mat_t_vec_add_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* x, double* y) {
    sm_mat_t_vec_add(m, n, a, x, y);
}
void sm_entry_mat_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_vec_sub(m, n, a, x, y);
}
void sm_entry_mat_vec_sub_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                 const double* x, double* y) {
    sm_mat_vec_sub(m, n, a, x, y);
}
void sm_entry_mat_t_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    sm_mat_t_vec_sub(m, n, a, x, y);
}
void sm_entry_mat_t_vec_sub_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* x, double* y) {
    sm_mat_t_vec_sub(m, n, a, x, y);
}

// Returns the kernel's value unchanged. The dot, bilinear and solve2 entries have no padded form.
double sm_entry_vec_dot(uint32_t n, const double* a, const double* b) {
    return sm_vec_dot(n, a, b);
}
double sm_entry_bilinear(uint32_t n, const double* a, const double* x, const double* y) {
    return sm_bilinear(n, a, x, y);
}
// Takes no size argument; the extents of m, p and x are fixed by sm_solve2_pivoted.
void sm_entry_solve2_pivoted(const double* m, const double* p, double* x) {
    sm_solve2_pivoted(m, p, x);
}

// n is signed here, unlike the unsigned sizes of the other entries, and is passed as is. The
// padded form adds one unsigned leading argument.
void sm_entry_eig_generalized_split(int32_t n, const double* a, const double* b, double* e_re,
                                    double* e_im, double* v_re, double* v_im, double* work,
                                    int32_t* iwork) {
    sm_eig_generalized_split(n, a, b, e_re, e_im, v_re, v_im, work, iwork);
}
void sm_entry_eig_generalized_split_padded(uint32_t, int32_t n, const double* a, const double* b,
                                           double* e_re, double* e_im, double* v_re, double* v_im,
                                           double* work, int32_t* iwork) {
    sm_eig_generalized_split(n, a, b, e_re, e_im, v_re, v_im, work, iwork);
}
int32_t sm_entry_metric_orthonormalize(uint32_t n, const double* a, double* q, double* work) {
    // Any nonzero kernel result becomes 1, so generated code sees only 0 or 1 whatever value the
    // kernel returns.
    return sm_metric_orthonormalize(n, a, q, work) != 0 ? 1 : 0;
}
int32_t sm_entry_metric_orthonormalize_padded(uint32_t, uint32_t n, const double* a, double* q,
                                              double* work) {
    // Routes through the unpadded entry to keep that mapping in one place.
    return sm_entry_metric_orthonormalize(n, a, q, work);
}

// full reaches the kernel as the raw uint8_t, without being mapped to 0 or 1.
void sm_entry_svd(uint32_t m, uint32_t n, const double* a, uint8_t full, double* s, double* u,
                  double* v, double* work) {
    sm_svd(m, n, a, full, s, u, v, work);
}
void sm_entry_svd_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a, uint8_t full,
                         double* s, double* u, double* v, double* work) {
    sm_svd(m, n, a, full, s, u, v, work);
}
// Returns the kernel's count as is; tol is passed through without checks.
uint32_t sm_entry_sv_rank(uint32_t m, uint32_t n, const double* s, double tol) {
    return sm_sv_rank(m, n, s, tol);
}
uint32_t sm_entry_sv_rank_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* s,
                                 double tol) {
    return sm_sv_rank(m, n, s, tol);
}
// The uint32_t result of sm_svd_solve is returned unchanged; work is a buffer supplied by the
// caller.
uint32_t sm_entry_svd_solve(uint32_t m, uint32_t n, const double* a, const double* b, double tol,
                            double* x, double* work) {
    return sm_svd_solve(m, n, a, b, tol, x, work);
}
uint32_t sm_entry_svd_solve_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* b, double tol, double* x, double* work) {
    return sm_svd_solve(m, n, a, b, tol, x, work);
}
// Works from the given s, u and v rather than from a matrix a; coef is a writable buffer passed
// straight through.
uint32_t sm_entry_svd_solve_factors(uint32_t m, uint32_t n, const double* s, const double* u,
                                    const double* v, const double* b, double tol, double* x,
                                    double* coef) {
    return sm_svd_solve_factors(m, n, s, u, v, b, tol, x, coef);
}
uint32_t sm_entry_svd_solve_factors_padded(uint32_t, uint32_t, uint32_t m, uint32_t n,
                                           const double* s, const double* u, const double* v,
                                           const double* b, double tol, double* x, double* coef) {
    return sm_svd_solve_factors(m, n, s, u, v, b, tol, x, coef);
}
