// Steps of left-looking sparse LU shared by the refactoring LU and the rank-revealing LU,
// so that both build their factors with the same operations.
#pragma once
#include <suitesparse/cs.h>

// Room in L and U for one more column of up to m entries each; false when memory runs out.
inline bool pm_lu_reserve_column(cs_di* L, cs_di* U, int lnz, int unz, int m) {
    return !((lnz + m > L->nzmax && !cs_di_sprealloc(L, 2 * L->nzmax + m)) ||
             (unz + m > U->nzmax && !cs_di_sprealloc(U, 2 * U->nzmax + m)));
}

// Closes column k with pivot row ipiv: U(k, k) = x[ipiv], row ipiv becomes pivot row k and
// the rows not yet pivotal in the reach xi[top..m) go to L(:, k) divided by the pivot. The
// reach's entries of x are cleared for the next column.
inline void pm_lu_store_pivot(cs_di* L, cs_di* U, int* pinv, double* x, const int* xi, int top,
                              int m, int ipiv, int k, int& lnz, int& unz) {
    int* Li = L->i;
    double* Lx = L->x;
    const double pivot = x[ipiv];
    U->i[unz] = k;
    U->x[unz++] = pivot;
    pinv[ipiv] = k;
    Li[lnz] = ipiv;
    Lx[lnz++] = 1.0;
    for (int p = top; p < m; ++p) {
        const int i = xi[p];
        if (pinv[i] < 0) {
            Li[lnz] = i;
            Lx[lnz++] = x[i] / pivot;
        }
        x[i] = 0.0;
    }
}
