// Entry points of the dependent-column walk: depcols (with the triangular factors) and
// pm_depcols_sparse (fill-reducing order, null space and row map only).
#include <algorithm>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/foundation/depcols/pm_depcols_walk.h"

namespace {

int keep_leading(int i, int, double, void* s) { return i < *static_cast<int*>(s); }

// The leading s x s block of C (rows and columns below s), trimmed; frees C on failure.
cs_di* leading_block(cs_di* C, int s) {
    if (!C) return nullptr;
    C->n = s;
    if (cs_di_fkeep(C, keep_leading, &s) < 0) {
        return cs_di_spfree(C);
    }
    C->m = s;
    return C;
}

// Relabels the row indices of C through map.
void relabel_rows(cs_di* C, const int* map) {
    const int nnz = C->p[C->n];
    for (int t = 0; t < nnz; ++t) C->i[t] = map[C->i[t]];
}

}  // namespace

const char* depcols(PmSparsityPattern** ns_pattern, PmRealVector** ns_values, int32_t** row_map,
                    PmSparsityPattern** l_pattern, PmRealVector** l_values,
                    PmSparsityPattern** u_pattern, PmRealVector** u_values,
                    const PmSparsityPattern* A, const PmRealVector* values,
                    const PmIntVector* order, double tol, PmAllocator* a) {
    *ns_pattern = nullptr;
    *ns_values = nullptr;
    *row_map = nullptr;
    *l_pattern = nullptr;
    *l_values = nullptr;
    *u_pattern = nullptr;
    *u_values = nullptr;
    cs_di view;
    pm_sparse_as_cs(&view, A, values->data);
    const int m = view.m;
    const int n = view.n;
    const int* q = order ? order->data : nullptr;

    PmDepcolsWalk w;
    if (const char* e = pm_depcols_walk(&w, &view, q, tol, true, a)) return e;
    const int r = w.rank;

    int32_t* rows = pm_alloc<int32_t>(a, static_cast<size_t>(n) + 1);
    if (!rows) {
        pm_depcols_walk_free(&w, a);
        return PM_DEPCOLS_OUT_OF_MEMORY;
    }

    // Null space: rows and columns from walk positions to columns, rows ascending.
    cs_di* NS = w.NS;
    w.NS = nullptr;
    if (q) relabel_rows(NS, q);
    NS = pm_cs_renumber_columns_sorted(NS, q);

    // Unpivoted rows follow the pivots in increasing row order.
    int next = r;
    for (int i = 0; i < m; ++i) {
        if (w.pinv[i] < 0)
            w.pinv[i] = next++;
        else
            rows[w.pinv[i]] = i;
    }

    cs_di* L = w.L;
    cs_di* U = w.U;
    w.L = w.U = nullptr;
    relabel_rows(L, w.pinv);
    const int s = std::min(m, n);
    L = leading_block(pm_cs_renumber_columns_sorted(L, nullptr), s);
    U = leading_block(pm_cs_renumber_columns_sorted(U, nullptr), s);
    pm_depcols_walk_free(&w, a);

    const char* e1 = pm_sparse_from_cs_take(ns_pattern, ns_values, NS, a);
    const char* e2 = pm_sparse_from_cs_take(l_pattern, l_values, L, a);
    const char* e3 = pm_sparse_from_cs_take(u_pattern, u_values, U, a);
    if (e1 || e2 || e3) {
        // Nothing half-made reaches the caller.
        PmSparsityPattern** ps[] = {ns_pattern, l_pattern, u_pattern};
        PmRealVector** vs[] = {ns_values, l_values, u_values};
        for (int t = 0; t < 3; ++t) {
            if (*ps[t]) pm_pattern_free(*ps[t], a);
            if (*vs[t]) pm_real_vector_free(*vs[t], a);
            *ps[t] = nullptr;
            *vs[t] = nullptr;
        }
        pm_release(a, rows);
        return PM_DEPCOLS_OUT_OF_MEMORY;
    }
    *row_map = rows;
    return nullptr;
}

const char* pm_depcols_sparse(PmSparsityPattern** ns_pattern, PmRealVector** ns_values,
                              int32_t** row_map, const PmSparsityPattern* A,
                              const PmRealVector* values, double tol, PmAllocator* a) {
    *ns_pattern = nullptr;
    *ns_values = nullptr;
    *row_map = nullptr;
    cs_di view;
    pm_sparse_as_cs(&view, A, values->data);
    cs_dis* S = nullptr;
    const int* q = nullptr;
    if (view.m > 0 && view.n > 0) {
        S = cs_di_sqr(2, &view, 0);
        if (!S || !S->q) {
            cs_di_sfree(S);
            return PM_DEPCOLS_OUT_OF_MEMORY;
        }
        q = S->q;
    }
    PmDepcolsWalk w;
    if (const char* e = pm_depcols_walk(&w, &view, q, tol, false, a)) {
        cs_di_sfree(S);
        return e;
    }
    cs_di* NS = w.NS;
    w.NS = nullptr;
    if (q) relabel_rows(NS, q);
    NS = pm_cs_renumber_columns_sorted(NS, q);
    cs_di_sfree(S);
    int32_t* pinv = w.pinv;
    w.pinv = nullptr;
    pm_depcols_walk_free(&w, a);
    if (const char* e = pm_sparse_from_cs_take(ns_pattern, ns_values, NS, a)) {
        // The row map goes back only with a null space to go with it.
        pm_release(a, pinv);
        return e;
    }
    *row_map = pinv;
    return nullptr;
}
