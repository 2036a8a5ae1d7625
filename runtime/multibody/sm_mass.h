// Degenerate-mass test of a joint's mass block and the small symmetric solves around it.
#pragma once
#include <cstdint>

// The factor and condition test of a block of n >= 2; 1 when it is not safely invertible.
int32_t sm_is_mass_block_degenerate(double* m, uint32_t n, double* work);

// 1 when the n x n block is not safely invertible; for n >= 2 m is left holding its factor.
// Inline so that a plant's one-joint test of its constant inertia folds away.
inline int32_t sm_is_mass_degenerate(double* m, uint32_t n, double* work) {
    if (n == 0) return 0;
    if (n == 1) return m[0] <= 0.0 ? 1 : 0;  // NaN is not degenerate here
    return sm_is_mass_block_degenerate(m, n, work);
}
void sm_factored_solve_multi(const double* f, const double* b, uint32_t n, uint32_t k, double* x,
                             double* work);
// work holds n + n*n doubles (sm_spd_solve_work_size).
void sm_spd_solve_with_fallback(double* a, uint32_t n, double* lead, int32_t* pivot,
                                const double* b, double* x, double* work);
// a is the n x m transpose of the m x n system; returns the rank used.
uint32_t sm_min_norm_solve(uint32_t m, uint32_t n, double* a, double* lead, double* work,
                           int32_t* pivot, const double* b, double tol, double* x);
