// Rank-revealing rectangular sparse LU: a left-looking LU that skips exactly dependent
// columns instead of failing on them, leaving a rank x rank factorisation.
#include <climits>
#include <cmath>

#include "runtime/foundation/linsolve/pm_lu.h"
#include "runtime/foundation/linsolve/pm_lu_step.h"
#include "runtime/foundation/sparse/pm_pattern.h"

// NULL is returned for a missing pattern or dimensions above INT_MAX. A NULL jc is read as all
// columns empty.
cs_di* pm_lu_pattern_copy(const PmSparsityPattern* p) {
    if (!p || p->m > INT_MAX || p->n > INT_MAX) return nullptr;
    const int n = static_cast<int>(p->n);
    const int nnz = p->jc ? p->jc[n] : 0;
    cs_di* a = cs_di_spalloc(static_cast<int>(p->m), n, nnz, 0, 0);
    if (!a) return nullptr;
    for (int j = 0; j <= n; ++j) a->p[j] = p->jc ? p->jc[j] : 0;
    for (int k = 0; k < nnz; ++k) a->i[k] = p->ir[k];
    return a;
}

namespace {

// Predicate for cs_di_fkeep that keeps only entries inside the leading k x k block.
int keep_leading(int i, int j, double, void* other) {
    const int k = *static_cast<int*>(other);
    return i < k && j < k;
}

}  // namespace

int pm_lu_factor_truncate(cs_di* M, int k) {
    // Columns from k on are made empty, so the fkeep pass drops their entries without visiting
    // them, and the predicate then removes rows at or past k in the leading columns.
    for (int c = k + 1; c <= M->n; ++c) M->p[c] = M->p[k];
    cs_di_fkeep(M, keep_leading, &k);
    M->m = k;
    M->n = k;
    return k;
}

// Failures go through cs_di_ndone with ok 0, which frees whatever was built.
cs_din* pm_rank_revealing_lu(const cs_di* A, cs_dis* S, int* rank_out) {
    // nz == -1 marks compressed-column form.
    if (!A || A->nz != -1 || !S || (A->n > 0 && !S->q)) return nullptr;
    const int m = A->m;
    const int n = A->n;
    int* q = S->q;
    double* x = static_cast<double*>(cs_di_malloc(m, sizeof(double)));
    int* xi = static_cast<int*>(cs_di_malloc(2 * m, sizeof(int)));
    cs_din* N = static_cast<cs_din*>(cs_di_calloc(1, sizeof(cs_din)));
    if (!x || !xi || !N) return cs_di_ndone(N, nullptr, xi, x, 0);
    // The factors start m x m with the symbolic estimates and grow through pm_lu_reserve_column.
    N->L = cs_di_spalloc(m, m, pm_lu_capacity(S->lnz), 1, 0);
    N->U = cs_di_spalloc(m, m, pm_lu_capacity(S->unz), 1, 0);
    N->pinv = static_cast<int*>(cs_di_malloc(m, sizeof(int)));
    cs_di* L = N->L;
    cs_di* U = N->U;
    int* pinv = N->pinv;
    if (!L || !U || !pinv) return cs_di_ndone(N, nullptr, xi, x, 0);
    int* Lp = L->p;
    int* Up = U->p;
    for (int i = 0; i < m; ++i) x[i] = 0.0;
    for (int i = 0; i < m; ++i) pinv[i] = -1;
    for (int c = 0; c <= m; ++c) Lp[c] = 0;

    // There can be no more pivots than rows or columns.
    const int limit = n < m ? n : m;
    int lnz = 0, unz = 0;
    int k = 0;  // next position in q
    int j = 0;  // pivots found so far
    while (k < n && j < limit) {
        Lp[j] = lnz;
        Up[j] = unz;
        if (!pm_lu_reserve_column(L, U, lnz, unz, m)) return cs_di_ndone(N, nullptr, xi, x, 0);
        int* Ui = U->i;
        double* Ux = U->x;
        const int col = q[k];
        // With lo 1, the column q[k] is solved against the L built so far. pinv marks the rows
        // that are already pivots.
        const int top = cs_di_spsolve(L, A, col, xi, x, pinv, 1);
        // Largest exactly nonzero candidate; the first one met wins ties.
        int ipiv = -1;
        double best = 0.0;
        for (int p = top; p < m; ++p) {
            const int i = xi[p];
            if (pinv[i] < 0) {
                const double t = std::fabs(x[i]);
                if (t > best) {
                    best = t;
                    ipiv = i;
                }
            }
        }
        if (ipiv < 0) {
            // Exactly dependent on the accepted columns (or empty): nothing is stored.
            for (int p = top; p < m; ++p) x[xi[p]] = 0.0;
            // A skipped column stays in place, and later accepted columns are swapped in front of
            // it. For example, q = {0, 1, 2} with column 1 dependent ends as {0, 2, 1}.
            ++k;
            continue;
        }
        if (k != j) {
            const int t = q[k];
            q[k] = q[j];
            q[j] = t;
        }
        for (int p = top; p < m; ++p) {
            const int i = xi[p];
            if (pinv[i] >= 0) {
                Ui[unz] = pinv[i];
                Ux[unz++] = x[i];
            }
        }
        // The pivot is stored at step j, so the factors have no gaps for skipped columns.
        pm_lu_store_pivot(L, U, pinv, x, xi, top, m, ipiv, j, lnz, unz);
        ++j;
        ++k;
    }
    int pos = j;
    // Unpivoted rows take positions j onward in increasing row order.
    for (int i = 0; i < m; ++i) {
        if (pinv[i] < 0) pinv[i] = pos++;
    }
    // The unused column pointers are closed so that the m x m factors are well-formed before
    // truncation.
    for (int c = j; c <= m; ++c) {
        Lp[c] = lnz;
        Up[c] = unz;
    }
    // The row indices of L are renumbered into pivot order.
    for (int p = 0; p < lnz; ++p) L->i[p] = pinv[L->i[p]];
    pm_lu_factor_truncate(L, j);
    pm_lu_factor_truncate(U, j);
    if (rank_out) *rank_out = j;
    // ok 1 frees only the work arrays and returns N.
    return cs_di_ndone(N, nullptr, xi, x, 1);
}
