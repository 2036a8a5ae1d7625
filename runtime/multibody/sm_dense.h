// Small dense kernels: Cholesky with a mirrored factor, its condition estimate, triangular
// solves, metric orthonormalisation, a pivoted 2x2 solve, norms and plain matrix/vector loops.
// Matrices are column-major doubles; sizes are 32-bit counts.
#pragma once
#include <cstdint>

// Cholesky factor in place: R in the upper triangle, R' mirrored into the strict lower one.
int32_t sm_cholesky_factor(double* a, uint32_t n);
// Reciprocal 1-norm condition estimate of the upper triangular factor. Only the triangular
// mode exists; the flag is accepted for interface compatibility and must be set.
double sm_chol_rcond(const double* r, uint32_t n, uint8_t triangular, double* z);
void sm_cholesky_solve(const double* f, const double* b, uint32_t n, double* x, double* work);
void sm_solve_lower(const double* a, const double* b, uint32_t n, uint8_t unit_diag, double* x);
void sm_solve_upper(const double* a, const double* b, uint32_t n, uint8_t unit_diag, double* x);
uint8_t sm_metric_orthonormalize(uint32_t n, const double* a, double* q, double* work);
void sm_solve2_pivoted(const double* m, const double* p, double* x);
uint32_t sm_spd_solve_work_size(uint32_t n);
void sm_transpose(uint32_t m, uint32_t n, const double* src, double* dst);
void sm_transpose_to(uint32_t m, uint32_t n, const double* src, double* dst);

// Norms: the column-sum maxima start at 0 and move only on a strictly larger sum.
double sm_vec_asum(uint32_t n, const double* x);
double sm_mat_norm1(uint32_t rows, uint32_t cols, const double* a);
double sm_upper_norm1(const double* a, uint32_t n);

// Loop family: every dot product accumulates from 0 in increasing index order.
void sm_vec_add(uint32_t n, const double* a, const double* b, double* c);
void sm_vec_sub(uint32_t n, const double* a, const double* b, double* c);
void sm_vec_scale(uint32_t n, double s, const double* a, double* b);
void sm_vec_negate(uint32_t n, const double* a, double* b);
double sm_vec_dot(uint32_t n, const double* a, const double* b);
double sm_bilinear(uint32_t n, const double* a, const double* x, const double* y);
void sm_mat_copy_block(uint32_t m, uint32_t n, uint32_t lds, uint32_t ldd, const double* src,
                       double* dst);
void sm_mat_add_transpose(uint32_t n, const double* a, double* b);
void sm_mat_sub_transpose(uint32_t n, const double* a, double* b);
void sm_mat_mul(uint32_t m, uint32_t k, uint32_t n, const double* a, const double* b, double* c);
void sm_mat_mul_ld(uint32_t m, uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb, uint32_t ldc,
                   const double* a, const double* b, double* c);
void sm_mat_mul_tn(uint32_t k, uint32_t m, uint32_t n, const double* a, const double* b, double* c);
void sm_mat_scale_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_mat_scale_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_mat_div_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_mat_div_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c);
void sm_mat_zero_cols(uint32_t n, uint32_t m, const int32_t* flags, double* a);
void sm_mat_keep_cols(uint32_t m, uint32_t n, uint32_t k, const int32_t* list, double* a);
void sm_vec_expand(uint32_t n, uint32_t k, const int32_t* list, double* v);
void sm_mat_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_mat_vec_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                   double* y);
void sm_mat_t_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_mat_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_mat_vec_add_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                       double* y);
void sm_mat_t_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_mat_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
void sm_mat_vec_sub_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                       double* y);
void sm_mat_t_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y);
