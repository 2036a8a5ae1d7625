// Flat entry points over the dense kernels, one fixed name per operation for generated code.
// Each forwards to its kernel; a `_padded` entry takes extra leading size arguments and
// ignores them.
#pragma once
#include <cstdint>

// c is written; a and b are only read. n reaches sm_vec_add unchanged.
void sm_entry_vec_add(uint32_t n, const double* a, const double* b, double* c);
void sm_entry_vec_add_padded(uint32_t, uint32_t n, const double* a, const double* b, double* c);
void sm_entry_vec_sub(uint32_t n, const double* a, const double* b, double* c);
void sm_entry_vec_sub_padded(uint32_t, uint32_t n, const double* a, const double* b, double* c);
// s and a go to sm_vec_scale with the result in b; there is no padded form.
void sm_entry_vec_scale(uint32_t n, double s, const double* a, double* b);
void sm_entry_vec_negate(uint32_t n, const double* a, double* b);

// Copies a rows x columns block; the offsets count elements from src and dst.
void sm_entry_mat_copy_block_at(uint32_t rows, uint32_t columns, uint32_t src_offset, uint32_t lds,
                                uint32_t dst_offset, uint32_t ldd, const double* src, double* dst);
// Two unused leading sizes; the remaining eight arguments reach sm_entry_mat_copy_block_at in
// order, so the pointer offsets are applied the same way.
void sm_entry_mat_copy_block_at_padded(uint32_t, uint32_t, uint32_t rows, uint32_t columns,
                                       uint32_t src_offset, uint32_t lds, uint32_t dst_offset,
                                       uint32_t ldd, const double* src, double* dst);
// Reads m, n and src and writes dst through sm_transpose.
void sm_entry_transpose(uint32_t m, uint32_t n, const double* src, double* dst);
void sm_entry_transpose_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* src,
                               double* dst);
// n alone sizes both matrices; b is written and a only read.
void sm_entry_mat_add_transpose(uint32_t n, const double* a, double* b);
void sm_entry_mat_sub_transpose(uint32_t n, const double* a, double* b);
// The last c columns of the a x b column-major source.
void sm_entry_copy_trailing_columns(uint32_t a, uint32_t b, uint32_t c, const double* src,
                                    double* dst);
// Two unused leading sizes. Because this calls the unpadded form, c is clamped to b here as well.
void sm_entry_copy_trailing_columns_padded(uint32_t, uint32_t, uint32_t a, uint32_t b, uint32_t c,
                                           const double* src, double* dst);

// a and d are read and c is written; div_cols, scale_rows and div_rows share this signature.
void sm_entry_mat_scale_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_entry_mat_scale_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                    const double* d, double* c);
void sm_entry_mat_div_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_entry_mat_div_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                  const double* d, double* c);
void sm_entry_mat_scale_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_entry_mat_scale_rows_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                    const double* d, double* c);
void sm_entry_mat_div_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_entry_mat_div_rows_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                  const double* d, double* c);
// flags is an int32_t array, and the sizes come as (n, m) rather than (m, n); a is the only
// writable argument.
void sm_entry_mat_zero_cols(uint32_t n, uint32_t m, const int32_t* flags, double* a);
// k and list always travel together to sm_mat_keep_cols.
void sm_entry_mat_keep_cols(uint32_t m, uint32_t n, uint32_t k, const int32_t* list, double* a);
void sm_entry_mat_keep_cols_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, uint32_t k,
                                   const int32_t* list, double* a);
// v is the only writable argument.
void sm_entry_vec_expand(uint32_t n, uint32_t k, const int32_t* list, double* v);

// Sizes m, k, n with no strides; the ld form takes explicit leading dimensions for blocks inside
// larger arrays.
void sm_entry_mat_mul(uint32_t m, uint32_t k, uint32_t n, const double* a, const double* b,
                      double* c);
// Three unused leading sizes.
void sm_entry_mat_mul_padded(uint32_t, uint32_t, uint32_t, uint32_t m, uint32_t k, uint32_t n,
                             const double* a, const double* b, double* c);
void sm_entry_mat_mul_ld(uint32_t m, uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb,
                         uint32_t ldc, const double* a, const double* b, double* c);
// Five unused leading sizes come before m, k, n and the three strides.
void sm_entry_mat_mul_ld_padded(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t m,
                                uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb, uint32_t ldc,
                                const double* a, const double* b, double* c);

// y is the only output pointer; the t_vec, add and sub forms below keep the same argument shape.
void sm_entry_mat_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_vec_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                             const double* x, double* y);
void sm_entry_mat_t_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_t_vec_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                               const double* x, double* y);
void sm_entry_mat_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_vec_add_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                 const double* x, double* y);
void sm_entry_mat_t_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_t_vec_add_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* x, double* y);
void sm_entry_mat_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_vec_sub_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                 const double* x, double* y);
void sm_entry_mat_t_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_entry_mat_t_vec_sub_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* x, double* y);

// Returns the kernel's double unchanged.
double sm_entry_vec_dot(uint32_t n, const double* a, const double* b);
double sm_entry_bilinear(uint32_t n, const double* a, const double* x, const double* y);
// No sizes are passed; the kernel fixes how many entries m, p and x hold.
void sm_entry_solve2_pivoted(const double* m, const double* p, double* x);

// n is signed. Eigenvalues and vectors come back split into real and imaginary arrays, and work
// and iwork are writable buffers passed straight through.
void sm_entry_eig_generalized_split(int32_t n, const double* a, const double* b, double* e_re,
                                    double* e_im, double* v_re, double* v_im, double* work,
                                    int32_t* iwork);
// One unused unsigned argument comes before the signed n.
void sm_entry_eig_generalized_split_padded(uint32_t, int32_t n, const double* a, const double* b,
                                           double* e_re, double* e_im, double* v_re, double* v_im,
                                           double* work, int32_t* iwork);
// 1 when Q'AQ is not positive definite, else 0.
int32_t sm_entry_metric_orthonormalize(uint32_t n, const double* a, double* q, double* work);
// Calls the unpadded entry, so it returns the same 0 or 1.
int32_t sm_entry_metric_orthonormalize_padded(uint32_t, uint32_t n, const double* a, double* q,
                                              double* work);

// full is a uint8_t flag forwarded untouched.
void sm_entry_svd(uint32_t m, uint32_t n, const double* a, uint8_t full, double* s, double* u,
                  double* v, double* work);
void sm_entry_svd_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a, uint8_t full,
                         double* s, double* u, double* v, double* work);
// Returns the uint32_t count from sm_sv_rank, with tol forwarded as given.
uint32_t sm_entry_sv_rank(uint32_t m, uint32_t n, const double* s, double tol);
uint32_t sm_entry_sv_rank_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* s,
                                 double tol);
// Returns the kernel's uint32_t result; x and work are written.
uint32_t sm_entry_svd_solve(uint32_t m, uint32_t n, const double* a, const double* b, double tol,
                            double* x, double* work);
uint32_t sm_entry_svd_solve_padded(uint32_t, uint32_t, uint32_t m, uint32_t n, const double* a,
                                   const double* b, double tol, double* x, double* work);
// Works from given factors s, u and v instead of a matrix a.
uint32_t sm_entry_svd_solve_factors(uint32_t m, uint32_t n, const double* s, const double* u,
                                    const double* v, const double* b, double tol, double* x,
                                    double* coef);
// Two unused leading sizes.
uint32_t sm_entry_svd_solve_factors_padded(uint32_t, uint32_t, uint32_t m, uint32_t n,
                                           const double* s, const double* u, const double* v,
                                           const double* b, double tol, double* x, double* coef);
