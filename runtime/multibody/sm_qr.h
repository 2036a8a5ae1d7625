// Householder QR with column pivoting (initial, free and final column classes), application of
// its orthogonal factor, numerical rank and the least-squares / minimum-norm solves built on it.
// The factor travels as four arrays: the overwritten matrix (R above, reflector tails below),
// the reflector leads, the pivot vector and a work vector of column norms.
#pragma once
#include <cstdint>

void sm_norm2_safe(const double* x, uint32_t n, double* out);
void sm_qr_pivoted(uint32_t m, uint32_t n, double* a, double* lead, int32_t* pivot, double* work);
void sm_qr_apply_reflector(uint32_t m, uint32_t l, const double* a, const double* lead_l,
                           double* y_l);
int32_t sm_qr_apply_qt(uint32_t m, uint32_t n, const double* a, const double* lead, double* y);
int32_t sm_qr_apply_q(uint32_t m, uint32_t n, const double* a, const double* lead, double* y);
uint32_t sm_qr_rank(const double* a, uint32_t m, uint32_t n);
uint32_t sm_qr_rank_tol(const double* a, uint32_t m, uint32_t n, double tol);
int32_t sm_qr_solve_leading(uint32_t m, uint32_t k, const double* a, const double* lead, double* y);
// Consumes the pivot vector (leaves the identity); x holds max(m, n) doubles.
int32_t sm_qr_solve_ls(uint32_t m, uint32_t n, const double* a, const double* lead, int32_t* pivot,
                       double tol, double* x);
uint32_t sm_qr_solve_transposed(uint32_t nc, uint32_t nr, const double* a, const double* lead,
                                const int32_t* pivot, const double* b, double tol, double* x);
