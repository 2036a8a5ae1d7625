#pragma once
// Dense LU kernels used by the dense linear solver. Matrices are column-major:
// element (i, j) of an n x n matrix lives at i + j*n.

// Partial-pivoting LU in place: strict lower triangle = multipliers of unit L,
// upper triangle = U; perm[i] = input row now standing at row i. Returns n.
// A zero pivot is skipped, not reported (callers inspect the diagonal).
int ne_dense_lu_factor_in_place(double* a, int n, int* perm);

// Forward substitution y = L^-1 P b for nrhs sides (b and y advance by n per side).
// With unit != 0 the diagonal of L is taken as 1. Returns nrhs.
int ne_dense_lu_forward(const double* factor, const double* b, double* y, int n, int nrhs,
                        const int* perm, int unit);

// Back substitution U x = y. factor_last points at U[n-1, n-1] (the last element of the
// factor), y_last at the last element of the first side's y; x is the first side's solution.
// Sides advance by n. With unit != 0 the diagonal of U is taken as 1.
void ne_dense_lu_backward(const double* factor_last, const double* y_last, double* x, int n,
                          int nrhs, int unit);
