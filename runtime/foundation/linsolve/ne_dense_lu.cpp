/*
 * Solves dense linear systems by LU factorisation with partial pivoting, on column-major storage
 * where element (i, j) of an n x n matrix sits at i + j*n. ne_dense_lu_factor_in_place overwrites
 * the matrix with its factors and records the row order in perm. ne_dense_lu_forward then applies
 * that order to each right-hand side and solves with L. ne_dense_lu_backward finishes with U, from
 * pointers to the last elements of the factor and of y. The factor call must come before the two
 * substitutions, and all three must get the same n and perm.
 */
#include "runtime/foundation/linsolve/ne_dense_lu.h"

#include <cmath>
#include <utility>

int ne_dense_lu_factor_in_place(double* a, int n, int* perm) {
    // Starts from the identity order, so perm[i] == i while no swap has happened.
    for (int i = 0; i < n; ++i) perm[i] = i;
    for (int i = 0; i < n; ++i) {
        double* col = a + static_cast<long>(i) * n;
        // First of equal maxima wins: replace only when strictly larger.
        int p = i;
        double best = std::fabs(col[i]);
        for (int k = i + 1; k < n; ++k) {
            double v = std::fabs(col[k]);
            if (v > best) {
                best = v;
                p = k;
            }
        }
        if (p != i) {
            // Swaps whole rows, including the columns before i that already hold multipliers, so
            // each multiplier stays with its row. Example: a = {1,3,2,4} (rows [1 2] and [3 4])
            // takes p = 1 at i = 0, giving a = {3,1,4,2} and perm = {1,0}.
            for (int j = 0; j < n; ++j)
                std::swap(a[i + static_cast<long>(j) * n], a[p + static_cast<long>(j) * n]);
            std::swap(perm[i], perm[p]);
        }
        // col[i] is the largest magnitude in the column from row i down. A zero here means the
        // whole column below is already zero, so there is nothing to eliminate.
        if (col[i] == 0.0) continue;
        const double r = 1.0 / col[i];
        // Multiplies each entry below the pivot by the pivot's reciprocal, giving the multipliers
        // of L. In the 2x2 example col[1] becomes 1/3.
        for (int k = i + 1; k < n; ++k) col[k] *= r;
        for (int j = i + 1; j < n; ++j) {
            double* cj = a + static_cast<long>(j) * n;
            const double aij = cj[i];
            // Removes the pivot row's share from each later column. In the example cj = {4,2} and
            // aij = 4, so cj[1] = 2 - 4/3 = 2/3, and U = [3 4; 0 2/3].
            for (int k = i + 1; k < n; ++k) cj[k] = cj[k] - aij * col[k];
        }
    }
    return n;
}

int ne_dense_lu_forward(const double* factor, const double* b, double* y, int n, int nrhs,
                        const int* perm, int unit) {
    for (int r = 0; r < nrhs; ++r, b += n, y += n) {
        for (int j = 0; j < n; ++j) {
            // Reads the right-hand side in pivot order, so row j of P b is b[perm[j]].
            double s = b[perm[j]];
            // Subtracts the L entries to the left of the diagonal, using the y values already
            // solved on this side.
            for (int k = 0; k < j; ++k) s -= factor[j + static_cast<long>(k) * n] * y[k];
            if (!unit) s /= factor[j + static_cast<long>(j) * n];
            y[j] = s;
        }
    }
    return nrhs;
}

void ne_dense_lu_backward(const double* factor_last, const double* y_last, double* x, int n,
                          int nrhs, int unit) {
    if (n <= 0) return;
    // Steps back n*n - 1 elements, so u points at the factor's first element and can be indexed as
    // i + k*n.
    const double* u = factor_last - (static_cast<long>(n) * n - 1);
    // Steps back n - 1 elements to reach the first side's y[0].
    const double* y = y_last - (n - 1);
    for (int r = 0; r < nrhs; ++r, y += n, x += n) {
        for (int i = n - 1; i >= 0; --i) {
            double s = y[i];
            // Goes from the right edge toward the diagonal, using x values solved on the earlier,
            // lower rows.
            for (int k = n - 1; k > i; --k) s -= u[i + static_cast<long>(k) * n] * x[k];
            if (!unit) s /= u[i + static_cast<long>(i) * n];
            x[i] = s;
        }
    }
}
