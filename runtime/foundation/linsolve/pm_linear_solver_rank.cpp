// Rank-revealing LU kind: square or rectangular systems of any rank; the solve gives the
// basic solution, with the unknowns of the dependent columns zero.
#include "runtime/foundation/linsolve/pm_lu_solver_core.h"

namespace {

// work has max(m, n) entries.
struct RankState : PmLuSolverCore {
    // The number of accepted columns in the last successful factor, and 0 otherwise.
    int32_t rank;
};

RankState* st(PmLinearSolver* self) { return static_cast<RankState*>(self->state); }

// The old factor is dropped and the rank reset first, so a failed call leaves solve returning 0.
// The values are lent to A only during the call. The LU reorders S->q, and the next call starts
// from that order.
int rank_factor(PmLinearSolver* self, const double* values) {
    RankState* s = st(self);
    s->n = cs_di_nfree(s->n);
    s->rank = 0;
    if (!values && s->a->p[s->a->n] > 0) return 0;
    s->a->x = const_cast<double*>(values);
    int rank = 0;
    s->n = pm_rank_revealing_lu(s->a, s->s, &rank);
    s->a->x = nullptr;
    if (!s->n) return 0;
    s->rank = rank;
    return 1;
}

int rank_solve(PmLinearSolver* self, const double*, double* x, const double* b) {
    RankState* s = st(self);
    const int m = s->a->m;
    const int n = s->a->n;
    double* w = s->work.data;
    // x is cleared before any check, so a failed or rank-0 solve returns zeros.
    for (size_t i = 0; i < s->work.count; ++i) w[i] = 0.0;
    for (int j = 0; j < n; ++j) x[j] = 0.0;
    if (!s->n) return 0;  // no factorisation to solve with
    if (s->rank == 0) return 1;
    cs_di_ipvec(s->n->pinv, b, w, m);
    cs_di_lsolve(s->n->L, w);
    cs_di_usolve(s->n->U, w);
    // Work has max(m, n) entries, so it covers both the m rows scattered by pinv and the n
    // unknowns gathered through q. For example, m = 2, n = 3 and rank 2 leave w[2] = 0, so unknown
    // q[2] is zero.
    for (int i = s->rank; i < n; ++i) w[i] = 0.0;
    cs_di_ipvec(s->s->q, w, x, n);
    return 1;
}

// Only the rank x rank factor is measured, and the result is 0 when there is none.
double rank_condition(PmLinearSolver* self) {
    RankState* s = st(self);
    if (s->rank == 0 || !s->n) return 0.0;
    return pm_lu_pivot_ratio(s->n->U, s->rank);
}

uint64_t rank_memory_size(PmLinearSolver*) { return 0; }

constexpr auto free_state = pm_lu_solver_core_free<RankState>;
constexpr auto rank_destroy = pm_lu_solver_core_destroy<RankState, free_state>;

}  // namespace

int pm_rank_lu_solver_create_in(PmLinearSolver** out, const PmSparsityPattern* pattern,
                                PmAllocator* allocator) {
    if (!out || !pattern || !allocator) return 0;
    // No shape check is made, unlike the square-only LU.
    const size_t w = pattern->m > pattern->n ? pattern->m : pattern->n;
    const PmLinearSolver ops = {nullptr,        rank_factor,      rank_solve,
                                rank_condition, rank_memory_size, rank_destroy};
    return pm_lu_solver_core_create<RankState>(out, pattern, w, true, free_state, ops, allocator);
}

// k is not used.
int pm_rank_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out,
                             const PmSparsityPattern* pattern, size_t) {
    return pm_rank_lu_solver_create_in(out, pattern, pm_default_allocator());
}

int pm_rank_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                     const PmSparsityPattern* pattern) {
    return pm_rank_lu_solver_create(kind, out, pattern, pattern ? pattern->n : 0);
}

const PmLinearSolverKind* pm_lu_solver_kind(void) {
    static const PmLinearSolverKind kind = {pm_rank_lu_solver_create_default,
                                            pm_rank_lu_solver_create};
    return &kind;
}
