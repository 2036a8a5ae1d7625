// Singular value decomposition (Householder bidiagonalisation and shifted QR sweeps) and the
// truncated least-squares solves built on it. Column-major; all storage is caller work.
#pragma once
#include <cstdint>

void sm_svd_compute(uint32_t m, uint32_t n, const double* a, uint8_t full, double* u, double* s,
                    double* v, double* work);
// Note the argument order: S before U.
void sm_svd(uint32_t m, uint32_t n, const double* a, uint8_t full, double* s, double* u, double* v,
            double* work);
uint32_t sm_svd_work_size(uint32_t m, uint32_t n, uint8_t full);
uint32_t sm_svd_solve_factors(uint32_t m, uint32_t n, const double* s, const double* u,
                              const double* v, const double* b, double tol, double* x,
                              double* coef);
uint32_t sm_svd_solve(uint32_t m, uint32_t n, const double* a, const double* b, double tol,
                      double* x, double* work);
uint32_t sm_svd_solve_work_size(uint32_t m, uint32_t n);
uint32_t sm_svd_solve_candidates(uint32_t m, uint32_t n, const double* a, const double* b,
                                 double tight_tol, double loose_tol, double ratio, double* x,
                                 double* work);
uint32_t sm_svd_solve_candidates_work_size(uint32_t m, uint32_t n);
uint32_t sm_sv_rank(uint32_t m, uint32_t n, const double* s, double tol);
uint32_t sm_size_passthrough(uint32_t n);

// Plane rotations; offsets into the array count from 1.
void sm_givens(double* a, double* b, double* c, double* s);
void sm_givens_apply(int32_t count, double* array, int32_t x_off, int32_t y_off, double c,
                     double s);
void sm_axpy_at(int32_t count, double factor, int32_t x_off, double* array, int32_t y_off);
