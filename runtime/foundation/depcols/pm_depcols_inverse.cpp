// Sparse inverse by natural-order LU, and transposed solves of selected columns.
#include <algorithm>
#include <cstring>

#include "runtime/foundation/depcols/pm_depcols.h"

// Factors A in natural column order with pivot threshold 1.0 (partial pivoting), then solves L U X
// = P column by column, one lower and one upper sweep per column of P.
const char* pm_sparse_inverse(PmSparsityPattern** inv_pattern, PmRealVector** inv_values,
                              const PmSparsityPattern* A, const PmRealVector* values,
                              PmAllocator* a) {
    *inv_pattern = nullptr;
    *inv_values = nullptr;
    if (A->m != A->n) return PM_SPARSE_INVERSE_FAILED;
    cs_di view;
    pm_sparse_as_cs(&view, A, values->data);
    const int n = view.n;
    cs_dis* S = cs_di_sqr(0, &view, 0);
    // cs_di_lu returns NULL both for a singular matrix and when memory runs out, so the caller
    // gets the same message for either.
    cs_din* N = S ? cs_di_lu(&view, S, 1.0) : nullptr;
    cs_di_sfree(S);
    if (!N) return PM_SPARSE_INVERSE_FAILED;

    // A^-1 = U^-1 L^-1 P with P the identity whose column j has its entry in row pinv(j).
    cs_di* P = cs_di_spalloc(n, n, std::max(n, 1), 1, 0);
    cs_di* X = nullptr;
    if (P) {
        for (int j = 0; j < n; ++j) {
            P->p[j] = j;
            // For example pinv = {2, 0, 1} puts ones at (2,0), (0,1) and (1,2), so column j of P
            // is the unit vector with its one in row pinv[j].
            P->i[j] = N->pinv[j];
            P->x[j] = 1.0;
        }
        P->p[n] = n;
        cs_di* X1 = pm_cs_triangular_solve_columns(N->L, P, 1);
        if (X1) X = pm_cs_triangular_solve_columns(N->U, X1, 0);
        cs_di_spfree(X1);
        cs_di_spfree(P);
    }
    cs_di_nfree(N);
    // The solves leave rows in reach order, so the double transpose sorts them; a NULL X passes
    // straight through and pm_sparse_from_cs_take reports it.
    X = pm_cs_renumber_columns_sorted(X, nullptr);
    if (pm_sparse_from_cs_take(inv_pattern, inv_values, X, a)) return PM_SPARSE_INVERSE_FAILED;
    return nullptr;
}

namespace {

// Appends the nonzero entries of the dense column x (n rows) as the next column of C.
bool append_dense_column(cs_di* C, int col, const double* x, int n) {
    // Relies on C->p[col] already being set, by the previous call or by the caller for column 0.
    int nz = C->p[col];
    int count = 0;
    for (int i = 0; i < n; ++i) count += x[i] != 0.0;
    if (C->nzmax - nz < count && !cs_di_sprealloc(C, 2 * C->nzmax + count)) return false;
    for (int i = 0; i < n; ++i) {
        if (x[i] != 0.0) {
            C->i[nz] = i;
            C->x[nz++] = x[i];
        }
    }
    C->p[col + 1] = nz;
    return true;
}

}  // namespace

// Since (L U)^T = U^T L^T, each selected column b is solved as U^T y = b and then L^T z = y;
// transposing turns upper U into a lower factor and lower L into an upper one.
int pm_sparse_selected_solve_columns(PmSparseMatrix** out, const PmSparseMatrix* L,
                                     const PmSparseMatrix* U, const PmSparseMatrix* B,
                                     const PmBoolVector* selection, PmAllocator* a) {
    *out = nullptr;
    const size_t nb = B->pattern->m;
    // All three factors must be square with B's row count, and the selection needs one flag for
    // every column of B.
    if (L->pattern->m != nb || L->pattern->n != nb || U->pattern->m != nb || U->pattern->n != nb ||
        selection->count < B->pattern->n) {
        return 0;
    }
    const int n = static_cast<int>(nb);
    cs_di lv, uv, bv;
    pm_sparse_as_cs(&lv, L->pattern, L->values->data);
    pm_sparse_as_cs(&uv, U->pattern, U->values->data);
    pm_sparse_as_cs(&bv, B->pattern, B->values->data);
    int cols = 0;
    for (size_t j = 0; j < B->pattern->n; ++j) cols += selection->data[j] != 0;

    cs_di* Lt = cs_di_transpose(&lv, 1);
    cs_di* Ut = cs_di_transpose(&uv, 1);
    cs_di* Z = cs_di_spalloc(n, cols, std::max(bv.nzmax, 1), 1, 0);
    // Y is a one-column scratch matrix reused for every y, because cs_di_spsolve takes its
    // right-hand side as a column of a matrix.
    cs_di* Y = cs_di_spalloc(n, 1, std::max(n, 1), 1, 0);
    int* xi = static_cast<int*>(cs_di_malloc(2 * std::max(n, 1), sizeof(int)));
    double* x = static_cast<double*>(cs_di_calloc(std::max(n, 1), sizeof(double)));
    double* dense = static_cast<double*>(cs_di_calloc(std::max(n, 1), sizeof(double)));
    bool ok = Lt && Ut && Z && Y && xi && x && dense;
    if (ok) {
        Z->p[0] = 0;
        int col = 0;
        for (size_t j = 0; ok && j < B->pattern->n; ++j) {
            if (!selection->data[j]) continue;
            // y = U' \ B(:, j), kept as a sparse column of its nonzeros.
            int top = cs_di_spsolve(Ut, &bv, static_cast<int>(j), xi, x, nullptr, 1);
            for (int p = top; p < n; ++p) {
                // Staging through dense puts y in ascending row order and lets append_dense_column
                // drop exact zeros.
                dense[xi[p]] = x[xi[p]];
                x[xi[p]] = 0.0;
            }
            Y->p[0] = 0;
            ok = append_dense_column(Y, 0, dense, n);
            std::fill(dense, dense + n, 0.0);
            if (!ok) break;
            // z = L' \ y.
            top = cs_di_spsolve(Lt, Y, 0, xi, x, nullptr, 0);
            for (int p = top; p < n; ++p) {
                dense[xi[p]] = x[xi[p]];
                x[xi[p]] = 0.0;
            }
            // col advances only for selected columns, so column col of Z is the solve for the
            // col-th selected column of B.
            ok = append_dense_column(Z, col++, dense, n);
            std::fill(dense, dense + n, 0.0);
        }
    }
    cs_di_spfree(Lt);
    cs_di_spfree(Ut);
    cs_di_spfree(Y);
    cs_di_free(xi);
    cs_di_free(x);
    cs_di_free(dense);
    if (!ok) {
        cs_di_spfree(Z);
        return 0;
    }
    PmSparsityPattern* zp = nullptr;
    PmRealVector* zv = nullptr;
    // pm_sparse_from_cs_take frees Z on every path.
    if (pm_sparse_from_cs_take(&zp, &zv, Z, a)) return 0;
    PmSparseMatrix* M = pm_alloc<PmSparseMatrix>(a, 1);
    if (!M) {
        pm_pattern_free(zp, a);
        pm_real_vector_free(zv, a);
        return 0;
    }
    M->pattern = zp;
    M->values = zv;
    M->allocator = a;
    *out = M;
    return 1;
}
