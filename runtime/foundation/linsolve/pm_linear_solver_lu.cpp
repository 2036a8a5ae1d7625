// Sparse LU kind: square systems, column order by approximate minimum degree on A'A,
// partial pivoting with threshold 1. The factors' storage is kept between factorisations.
#include <cmath>

#include "runtime/foundation/linsolve/pm_lu_solver_core.h"
#include "runtime/foundation/linsolve/pm_lu_step.h"

namespace {

// The factors' storage is kept across factorisations; work has one entry per row.
struct LuState : PmLuSolverCore {
    double* x;  // elimination work, zero between factorisations
    int* xi;    // reach work, 2n
    int factored;
};

LuState* st(PmLinearSolver* self) { return static_cast<LuState*>(self->state); }

// L, U and pinv sized from the symbolic estimates, made once and grown as needed.
bool ensure_storage(LuState* s) {
    if (s->n) return true;
    const int n = s->a->n;
    s->n = static_cast<cs_din*>(cs_di_calloc(1, sizeof(cs_din)));
    if (!s->n) return false;
    s->n->L = cs_di_spalloc(n, n, pm_lu_capacity(s->s->lnz), 1, 0);
    s->n->U = cs_di_spalloc(n, n, pm_lu_capacity(s->s->unz), 1, 0);
    s->n->pinv = static_cast<int*>(cs_di_malloc(n, sizeof(int)));
    s->x = static_cast<double*>(cs_di_calloc(n, sizeof(double)));
    s->xi = static_cast<int*>(cs_di_malloc(2 * n, sizeof(int)));
    if (!s->n->L || !s->n->U || !s->n->pinv || !s->x || !s->xi) {
        s->n = cs_di_nfree(s->n);
        s->x = static_cast<double*>(cs_di_free(s->x));
        s->xi = static_cast<int*>(cs_di_free(s->xi));
        return false;
    }
    return true;
}

// Left-looking LU with threshold partial pivoting, step for step CSparse's numeric LU
// (same operations, so the same factors), but into storage kept from the previous
// factorisation so that factoring again on the same pattern does not allocate.
bool numeric_lu(LuState* s, double tol) {
    const cs_di* A = s->a;
    cs_di* L = s->n->L;
    cs_di* U = s->n->U;
    int* pinv = s->n->pinv;
    const int* q = s->s->q;
    double* x = s->x;
    int* xi = s->xi;
    const int n = A->n;
    int* Lp = L->p;
    int* Up = U->p;
    for (int i = 0; i < n; ++i) pinv[i] = -1;
    for (int k = 0; k <= n; ++k) Lp[k] = 0;
    int lnz = 0, unz = 0;
    for (int k = 0; k < n; ++k) {
        Lp[k] = lnz;
        Up[k] = unz;
        if (!pm_lu_reserve_column(L, U, lnz, unz, n)) return false;
        int* Ui = U->i;
        double* Ux = U->x;
        const int col = q ? q[k] : k;
        const int top = cs_di_spsolve(L, A, col, xi, x, pinv, 1);
        int ipiv = -1;
        double a = -1;
        for (int p = top; p < n; ++p) {
            const int i = xi[p];
            if (pinv[i] < 0) {
                const double t = std::fabs(x[i]);
                if (t > a) {
                    a = t;
                    ipiv = i;
                }
            } else {
                Ui[unz] = pinv[i];
                Ux[unz++] = x[i];
            }
        }
        if (ipiv == -1 || a <= 0) {
            for (int p = top; p < n; ++p) x[xi[p]] = 0.0;
            return false;
        }
        if (pinv[col] < 0 && std::fabs(x[col]) >= a * tol) ipiv = col;
        pm_lu_store_pivot(L, U, pinv, x, xi, top, n, ipiv, k, lnz, unz);
    }
    Lp[n] = lnz;
    Up[n] = unz;
    int* Li = L->i;
    for (int p = 0; p < lnz; ++p) Li[p] = pinv[Li[p]];
    return true;
}

int lu_factor(PmLinearSolver* self, const double* values) {
    LuState* s = st(self);
    s->factored = 0;
    if (s->a->n == 0) return 1;
    if (!values && s->a->p[s->a->n] > 0) return 0;
    if (!ensure_storage(s)) return 0;
    s->a->x = const_cast<double*>(values);
    s->factored = numeric_lu(s, 1.0) ? 1 : 0;
    s->a->x = nullptr;
    return s->factored;
}

int lu_solve(PmLinearSolver* self, const double*, double* x, const double* b) {
    LuState* s = st(self);
    const int n = s->a->m;
    if (n == 0) return 1;
    if (!s->factored) return 0;  // no factorisation to solve with
    double* w = s->work.data;
    cs_di_ipvec(s->n->pinv, b, w, n);
    cs_di_lsolve(s->n->L, w);
    cs_di_usolve(s->n->U, w);
    cs_di_ipvec(s->s->q, w, x, n);
    return 1;
}

double lu_condition(PmLinearSolver* self) {
    LuState* s = st(self);
    if (!s->factored) return INFINITY;
    return pm_lu_pivot_ratio(s->n->U, s->n->U->n);
}

uint64_t lu_memory_size(PmLinearSolver* self) {
    LuState* s = st(self);
    const uint64_t nnz = static_cast<uint64_t>(s->a->p[s->a->n]);
    const uint64_t n = static_cast<uint64_t>(s->a->m);
    uint64_t bytes = 12 * nnz + 4 * (n + 1) + 8 * s->work.count + 144;
    if (s->s) bytes += 4 * n + 64;
    if (s->factored) {
        const cs_di* l = s->n->L;
        const cs_di* u = s->n->U;
        bytes += 12 * (static_cast<uint64_t>(l->nzmax) + static_cast<uint64_t>(u->nzmax)) +
                 4 * (static_cast<uint64_t>(l->n + 1) + static_cast<uint64_t>(u->n + 1) +
                      static_cast<uint64_t>(u->n)) +
                 128;
    }
    return bytes;
}

void free_state(LuState* s) {
    if (!s) return;
    cs_di_free(s->x);
    cs_di_free(s->xi);
    pm_lu_solver_core_free(s);
}

constexpr auto lu_destroy = pm_lu_solver_core_destroy<LuState, free_state>;

}  // namespace

int pm_lu_solver_create_in(PmLinearSolver** out, const PmSparsityPattern* pattern,
                           PmAllocator* allocator) {
    // Only square systems: a rectangular pattern would let the factorisation index past
    // its row arrays.
    if (!out || !pattern || !allocator || pattern->m != pattern->n) return 0;
    const PmLinearSolver ops = {nullptr,      lu_factor,      lu_solve,
                                lu_condition, lu_memory_size, lu_destroy};
    // An empty system has no column order to find.
    return pm_lu_solver_core_create<LuState>(out, pattern, pattern->m, pattern->n > 0, free_state,
                                             ops, allocator);
}

int pm_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out,
                        const PmSparsityPattern* pattern, size_t) {
    return pm_lu_solver_create_in(out, pattern, pm_default_allocator());
}

int pm_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                const PmSparsityPattern* pattern) {
    return pm_lu_solver_create(kind, out, pattern, pattern ? pattern->n : 0);
}

const PmLinearSolverKind* pm_lu_solver_factory(void) {
    static const PmLinearSolverKind kind = {pm_lu_solver_create_default, pm_lu_solver_create};
    return &kind;
}
