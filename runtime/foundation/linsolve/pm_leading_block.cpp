// Leading-block LU kind over the rank-revealing sparse LU.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <suitesparse/cs.h>

#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "runtime/foundation/linsolve/pm_lu.h"

namespace {

// State of the leading-block solver. S->q is the column order that every factorisation reads and
// reorders in place, so it carries over from one factor to the next, while N is the numeric factor
// of the last successful factor call.
struct BlockLu {
    cs_di* A;   // m x n pattern copy; values lent during factor and solve
    // Used only at creation, to find a fill-reducing order for the leading columns.
    cs_di* Ak;  // m x k leading columns, for ordering only
    // Both work vectors have max(m, n) entries: w1 holds the basic solution and w2 is used by the
    // operator.
    PmRealVector w1;
    PmRealVector w2;
    cs_dis* S;
    cs_din* N;
    cs_di* Ut;  // transposed factors, only during a solve
    cs_di* Lt;
    int rank;
    int nonbasic;  // non-basic nonempty columns found by the last solve
    int* cols;     // those columns, only during a solve
};

// The first k columns of a pattern as a compressed-column matrix without values.
cs_di* pattern_columns(const PmSparsityPattern* p, size_t k) {
    // jc is cumulative, so jc[k] counts the entries of the first k columns. For example, jc = {0,
    // 3, 5, ...} and k = 2 give 5 entries. The matrix is allocated without values, so C->x stays
    // NULL.
    const int nnz = p->jc[k];
    cs_di* C = cs_di_spalloc(static_cast<int>(p->m), static_cast<int>(k), nnz, 0, 0);
    if (!C) return nullptr;
    std::memcpy(C->p, p->jc, sizeof(int) * (k + 1));
    if (nnz) std::memcpy(C->i, p->ir, sizeof(int) * static_cast<size_t>(nnz));
    return C;
}

BlockLu* priv(PmLinearSolver* s) { return static_cast<BlockLu*>(s->state); }

// The previous factor is freed first, so a failed call leaves N NULL and a later solve returns 0.
// The values are lent to A only for the call and are cleared afterwards. pm_rank_revealing_lu also
// moves the accepted columns to the front of S->q.
int block_factor(PmLinearSolver* self, const double* values) {
    BlockLu* b = priv(self);
    b->N = cs_di_nfree(b->N);
    // A pattern without entries may be factored with no values.
    if (!values && b->A->p[b->A->n] > 0) {
        b->rank = 0;
        return 0;
    }
    b->A->x = const_cast<double*>(values);
    b->N = pm_rank_revealing_lu(b->A, b->S, &b->rank);
    b->A->x = nullptr;
    if (!b->N) b->rank = 0;
    return b->N ? 1 : 0;
}

// Operator M = U^-1 L^-1 B of the completion, B the collected columns on the pivot rows.
void block_operator(int mode, PmRealVector* p, PmRealVector* q, void* user) {
    BlockLu* b = static_cast<BlockLu*>(user);
    const int r = b->rank;
    const int* Ap = b->A->p;
    const int* Ai = b->A->i;
    const double* Ax = b->A->x;
    const int* pinv = b->N->pinv;
    double* w = b->w2.data;
    if (mode == 1) {
        for (size_t i = 0; i < b->w2.count; ++i) w[i] = 0.0;
        for (int t = 0; t < b->nonbasic; ++t) {
            const int c = b->cols[t];
            for (int e = Ap[c]; e < Ap[c + 1]; ++e) {
                const int pos = pinv[Ai[e]];
                if (pos < r) w[pos] += Ax[e] * p->data[t];
            }
        }
        cs_di_lsolve(b->N->L, w);
        cs_di_usolve(b->N->U, w);
        for (int i = 0; i < r; ++i) q->data[i] += w[i];
    } else {
        for (int i = 0; i < r; ++i) w[i] = q->data[i];
        cs_di_lsolve(b->Ut, w);
        cs_di_usolve(b->Lt, w);
        for (int t = 0; t < b->nonbasic; ++t) {
            const int c = b->cols[t];
            double s = 0.0;
            for (int e = Ap[c]; e < Ap[c + 1]; ++e) {
                const int pos = pinv[Ai[e]];
                if (pos < r) s += Ax[e] * w[pos];
            }
            p->data[t] += s;
        }
    }
}

double norm2(const double* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s);
}

// Computes the basic solution from the factors. When dependent nonempty columns exist, it asks
// LSQR for a completion y and keeps it only if the completed solution is much shorter. x is zeroed
// before anything else, so a failed or rank-0 solve returns zeros.
int block_solve(PmLinearSolver* self, const double* values, double* x, const double* bvec) {
    BlockLu* b = priv(self);
    const int m = b->A->m;
    const int n = b->A->n;
    const int r = b->rank;
    const int* q = b->S->q;
    double* w1 = b->w1.data;
    for (size_t i = 0; i < b->w1.count; ++i) w1[i] = 0.0;
    for (int j = 0; j < n; ++j) x[j] = 0.0;

    // Columns after the rank in the order that hold an entry.
    int c = 0;
    // The rank-revealing factor put the accepted columns first in q, so positions r to n-1 hold
    // the skipped ones; only those with entries are counted. For example, with n = 5, r = 3 and
    // one of q[3], q[4] empty, c = 1.
    for (int k = r; k < n; ++k) c += b->A->p[q[k] + 1] > b->A->p[q[k]];
    b->nonbasic = c;
    if (!b->N) return 0;  // nothing factored to solve with
    if (r == 0) return 1;

    // Basic solution x_B0 in w1[0 .. r).
    cs_di_ipvec(b->N->pinv, bvec, w1, m);
    cs_di_lsolve(b->N->L, w1);
    cs_di_usolve(b->N->U, w1);
    // The free unknowns must be zero before the scatter through q, and entries of w1 past r still
    // hold right-hand-side values of non-pivot rows.
    for (int i = r; i < n; ++i) w1[i] = 0.0;
    if (c == 0) {
        cs_di_ipvec(q, w1, x, n);
        return 1;
    }

    // The operator reads column values from A, so the values passed here must be those last
    // factored.
    b->A->x = const_cast<double*>(values);
    b->Ut = cs_di_transpose(b->N->U, 1);
    b->Lt = cs_di_transpose(b->N->L, 1);
    // One block of r + 3c doubles is split into u (r entries) and v, w and y (c entries each).
    b->cols = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(c)));
    double* heap =
        static_cast<double*>(std::malloc(sizeof(double) * (static_cast<size_t>(r) + 3u * c)));
    if (!b->Ut || !b->Lt || !b->cols || !heap) {
        // Without room for the completion the basic solution stands.
        cs_di_ipvec(q, w1, x, n);
    } else {
        int t = 0;
        for (int k = r; k < n; ++k)
            if (b->A->p[q[k] + 1] > b->A->p[q[k]]) b->cols[t++] = q[k];
        PmRealVector u{static_cast<size_t>(r), heap};
        PmRealVector v{static_cast<size_t>(c), heap + r};
        PmRealVector w{static_cast<size_t>(c), heap + r + c};
        PmRealVector y{static_cast<size_t>(c), heap + r + 2 * c};
        // With damp 1, LSQR minimises ||x_B0 - M y||^2 + ||y||^2, which is the squared norm of the
        // completed solution, so rnorm is that norm.
        std::memcpy(u.data, w1, sizeof(double) * static_cast<size_t>(r));
        const double xb_norm = norm2(w1, r);
        // The iteration limit is min(c, r) + 1, capped at 6. For example, c = 2 and r = 10 give 3,
        // while c = 8 and r = 8 give 6.
        const int lim = (c < r ? c : r) + 1;
        double rnorm = 0.0;
        int itn = 0;
        pm_lsqr(&y, &rnorm, &itn, block_operator, b, 1.0, &u, &v, &w, 1e-16, 1e-16,
                lim <= 5 ? lim : 6);
        // The completion is accepted only if it is clearly smaller. For example, xb_norm = 10
        // accepts rnorm = 2.5 (3 > 2.5) and rejects rnorm = 4.
        if (0.3 * xb_norm > rnorm) {
            // x_B = x_B0 - M y, and the collected unknowns take y.
            for (int i = 0; i < r; ++i) u.data[i] = 0.0;
            block_operator(1, &y, &u, b);
            for (int i = 0; i < r; ++i) w1[i] = w1[i] - u.data[i];
            cs_di_ipvec(q, w1, x, n);
            for (int k = 0; k < c; ++k) x[b->cols[k]] = y.data[k];
        } else {
            cs_di_ipvec(q, w1, x, n);
        }
    }
    // The transposes, the column list and the lent values live only within one solve, so the next
    // call starts clean.
    std::free(heap);
    std::free(b->cols);
    b->cols = nullptr;
    b->Ut = cs_di_spfree(b->Ut);
    b->Lt = cs_di_spfree(b->Lt);
    b->A->x = nullptr;
    return 1;
}

// Each of the first rank columns of U is read with its last stored entry taken as the pivot. For
// example, pivot magnitudes 4 and 0.5 give 8. The result is 0 without a factor or with rank 0.
double block_condition(PmLinearSolver* self) {
    BlockLu* b = priv(self);
    if (b->rank == 0 || !b->N) return 0.0;
    const cs_di* U = b->N->U;
    double mx = 0.0, mn = 0.0;
    for (int j = 0; j < b->rank; ++j) {
        const double d = std::fabs(U->x[U->p[j + 1] - 1]);
        if (j == 0 || d > mx) mx = d;
        if (j == 0 || d < mn) mn = d;
    }
    return mx / mn;
}

uint64_t block_memory(PmLinearSolver*) { return 0; }

// Ut, Lt and cols are released inside each solve, so they are not handled here.
void free_private(BlockLu* b) {
    PmAllocator* a = pm_default_allocator();
    cs_di_spfree(b->A);
    cs_di_spfree(b->Ak);
    pm_real_vector_release(&b->w1, a);
    pm_real_vector_release(&b->w2, a);
    cs_di_sfree(b->S);
    cs_di_nfree(b->N);
    pm_release(a, b);
}

void block_destroy(PmLinearSolver* self) {
    free_private(priv(self));
    pm_release(pm_default_allocator(), self);
}

}  // namespace

// k is clamped to n. The whole pattern is analysed for LU to get S and its entry estimates, then
// the first k positions of S->q are replaced by the leading block's own order and the rest by the
// natural order. For example, n = 5, k = 2 and Sk->q = {1, 0} give {1, 0, 2, 3, 4}.
int pm_block_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out,
                              const PmSparsityPattern* pattern, size_t k) {
    PmAllocator* a = pm_default_allocator();
    const size_t n = pattern->n;
    if (k > n) k = n;
    BlockLu* b = pm_alloc<BlockLu>(a, 1);
    if (!b) return 0;
    const size_t w = pattern->m > n ? pattern->m : n;
    b->A = pattern_columns(pattern, n);
    b->Ak = pattern_columns(pattern, k);
    bool ok = b->A && b->Ak && pm_real_vector_init(&b->w1, w, a) == 0 &&
              pm_real_vector_init(&b->w2, w, a) == 0;
    if (ok) {
        b->S = cs_di_sqr(2, b->A, 0);
        cs_dis* Sk = k > 0 ? cs_di_sqr(2, b->Ak, 0) : nullptr;
        // With k == 0 no leading order is needed.
        ok = b->S && b->S->q && (k == 0 || (Sk && Sk->q));
        if (ok) {
            // Leading block in its own fill-reducing order, then the rest in natural order.
            for (size_t j = 0; j < k; ++j) b->S->q[j] = Sk->q[j];
            for (size_t j = k; j < n; ++j) b->S->q[j] = static_cast<int>(j);
        }
        cs_di_sfree(Sk);
    }
    // The record is allocated only when the state is complete; otherwise the partial state is
    // released.
    PmLinearSolver* s = ok ? pm_alloc<PmLinearSolver>(a, 1) : nullptr;
    if (!s) {
        free_private(b);
        return 0;
    }
    *s = {b, block_factor, block_solve, block_condition, block_memory, block_destroy};
    *out = s;
    return 1;
}

int pm_block_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                      const PmSparsityPattern* pattern) {
    // With k = n the leading block covers every column, so the whole order is the fill-reducing
    // one.
    return pm_block_lu_solver_create(kind, out, pattern, pattern->n);
}

const PmLinearSolverKind* pm_block_lu_solver_kind(void) {
    // Constant: threads that ask at once write nothing.
    static const PmLinearSolverKind kind = {pm_block_lu_solver_create_default,
                                            pm_block_lu_solver_create};
    return &kind;
}
