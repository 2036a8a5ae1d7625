// Rank-revealing LU kind: square or rectangular systems of any rank; the solve gives the
// basic solution, with the unknowns of the dependent columns zero.
#include <cmath>

#include "runtime/foundation/pm_linear_solver.h"
#include "runtime/foundation/pm_lu.h"
#include "runtime/foundation/pm_vector.h"

namespace {

// Per-solver state: a is the pattern copy, and its value pointer is lent only while factor runs; s
// is the symbolic analysis, made once at creation; n is the numeric factorisation, replaced by
// each factor call; rank stays 0 until a factorisation succeeds.
struct RankState {
    cs_di* a;
    PmRealVector work;  // max(m, n) entries
    cs_dis* s;
    cs_din* n;
    int32_t rank;
};

RankState* st(PmLinearSolver* self) { return static_cast<RankState*>(self->state); }

// Frees the previous factorisation first. A failed call therefore leaves n NULL and rank 0, and
// the next solve returns 0 with x zeroed.
int rank_factor(PmLinearSolver* self, const double* values) {
    RankState* s = st(self);
    s->n = cs_di_nfree(s->n);
    s->rank = 0;
    // NULL values are accepted only for a pattern with no entries (p[n] is its entry count), since
    // then there is nothing to read.
    if (!values && s->a->p[s->a->n] > 0) return 0;
    s->a->x = const_cast<double*>(values);
    int rank = 0;
    s->n = pm_rank_revealing_lu(s->a, s->s, &rank);
    // Cleared at once so the state never keeps the caller's array. Otherwise cs_di_spfree in
    // free_state would release memory the solver does not own.
    s->a->x = nullptr;
    if (!s->n) return 0;
    s->rank = rank;
    return 1;
}

// Builds the basic solution. It permutes b by pinv into w, solves L then U in place, zeroes the
// unknowns past the rank, and scatters w through q into x. It returns 1 with an all-zero x when
// the rank is 0. The leading values argument is not read.
int rank_solve(PmLinearSolver* self, const double*, double* x, const double* b) {
    RankState* s = st(self);
    const int m = s->a->m;
    const int n = s->a->n;
    double* w = s->work.data;
    // The whole max(m, n) buffer is zeroed, so slots that the row permutation does not write start
    // at 0 and not at the previous solve's values.
    for (size_t i = 0; i < s->work.count; ++i) w[i] = 0.0;
    for (int j = 0; j < n; ++j) x[j] = 0.0;
    if (!s->n) return 0;  // no factorisation to solve with
    if (s->rank == 0) return 1;
    cs_di_ipvec(s->n->pinv, b, w, m);
    cs_di_lsolve(s->n->L, w);
    cs_di_usolve(s->n->U, w);
    // Unknowns past the rank belong to dependent columns. For example, n = 5 and rank = 3 clears
    // w[3] and w[4], so the two unknowns that q places last come out 0.
    for (int i = s->rank; i < n; ++i) w[i] = 0.0;
    cs_di_ipvec(s->s->q, w, x, n);
    return 1;
}

// Returns the ratio of the largest to the smallest |pivot| over U's first rank columns, taking
// each column's last stored entry as its pivot. For example, pivots 4, -0.5 and 2 give 4 / 0.5 =
// 8. The early return keeps the INFINITY start from being used as a divisor.
double rank_condition(PmLinearSolver* self) {
    RankState* s = st(self);
    if (s->rank == 0 || !s->n) return 0.0;
    const cs_di* u = s->n->U;
    double hi = 0.0, lo = INFINITY;
    for (int j = 0; j < s->rank; ++j) {
        const double d = std::fabs(u->x[u->p[j + 1] - 1]);
        if (d > hi) hi = d;
        if (d < lo) lo = d;
    }
    return hi / lo;
}

uint64_t rank_memory_size(PmLinearSolver*) { return 0; }

void free_state(RankState* s) {
    if (!s) return;
    cs_di_nfree(s->n);
    cs_di_sfree(s->s);
    cs_di_spfree(s->a);
    pm_real_vector_release(&s->work, pm_default_allocator());
    pm_release(pm_default_allocator(), s);
}

void rank_destroy(PmLinearSolver* self) {
    free_state(st(self));
    pm_release(pm_default_allocator(), self);
}

}  // namespace

// Copies the pattern and sizes work to max(m, n); for example, m = 3 and n = 5 gives 5. It then
// runs the symbolic analysis once and sets the callbacks. Every failure frees what was built
// through free_state and returns 0 with *out untouched. The trailing size_t is not used.
int pm_rank_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out,
                             const PmSparsityPattern* pattern, size_t) {
    if (!out || !pattern) return 0;
    PmAllocator* al = pm_default_allocator();
    RankState* s = pm_alloc<RankState>(al, 1);
    if (!s) return 0;
    s->a = pm_lu_pattern_copy(pattern);
    const size_t w = pattern->m > pattern->n ? pattern->m : pattern->n;
    if (!s->a || pm_real_vector_init(&s->work, w, al) != 0) {
        free_state(s);
        return 0;
    }
    s->s = cs_di_sqr(2, s->a, 0);
    if (!s->s) {
        free_state(s);
        return 0;
    }
    PmLinearSolver* self = pm_alloc<PmLinearSolver>(al, 1);
    if (!self) {
        free_state(s);
        return 0;
    }
    self->state = s;
    self->factor = rank_factor;
    self->solve = rank_solve;
    self->condition = rank_condition;
    self->memory_size = rank_memory_size;
    self->destroy = rank_destroy;
    *out = self;
    return 1;
}

int pm_rank_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                     const PmSparsityPattern* pattern) {
    return pm_rank_lu_solver_create(kind, out, pattern, pattern ? pattern->n : 0);
}

const PmLinearSolverKind* pm_lu_solver_kind(void) {
    static const PmLinearSolverKind kind = {pm_rank_lu_solver_create_default, pm_rank_lu_solver_create};
    return &kind;
}
