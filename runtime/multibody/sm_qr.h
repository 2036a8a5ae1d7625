// Householder QR with column pivoting (initial, free and final column classes), application of
// its orthogonal factor, numerical rank and the least-squares / minimum-norm solves built on it.
// The factor travels as four arrays: the overwritten matrix (R above, reflector tails below),
// the reflector leads, the pivot vector and a work vector of column norms.
#pragma once
#include <cstddef>
#include <cstdint>

void sm_norm2_safe(const double* x, uint32_t n, double* out);
void sm_qr_pivoted(uint32_t m, uint32_t n, double* a, double* lead, int32_t* pivot, double* work);
void sm_qr_apply_reflector(uint32_t m, uint32_t l, const double* a, const double* lead_l,
                           double* y_l);
// Its body, inline for the solves, which apply it in their loops.
inline void sm_qr_reflect(uint32_t m, uint32_t l, const double* a, const double* lead_l,
                          double* y_l) {
    if (a == nullptr || *lead_l == 0.0) return;
    // The lead stands in for the diagonal entry, which holds R(l, l); the matrix is not touched.
    const double* u = a + static_cast<size_t>(l) * m + l;
    const double u0 = *lead_l;
    const uint32_t len = m - l;
    double dot = 0.0;
    dot += u0 * y_l[0];
    for (uint32_t i = 1; i < len; ++i) dot += u[i] * y_l[i];
    const double t = -dot / u0;
    y_l[0] += t * u0;
    for (uint32_t i = 1; i < len; ++i) y_l[i] += t * u[i];
}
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
