// Sparse LU kind: square systems, column order by approximate minimum degree on A'A,
// partial pivoting with threshold 1.
#include <cmath>

#include "runtime/foundation/pm_linear_solver.h"
#include "runtime/foundation/pm_lu.h"
#include "runtime/foundation/pm_vector.h"

namespace {

// a is a CSparse compressed-column copy of the pattern, s is the symbolic analysis made once at
// creation, and n is the numeric factorisation from the latest factor call.
struct LuState {
    cs_di* a;  // pattern copy; x is lent the caller's values during factor
    cs_dis* s;
    cs_din* n;
    PmRealVector work;  // one entry per row
};

LuState* st(PmLinearSolver* self) { return static_cast<LuState*>(self->state); }

// The old factorisation is freed first, so a failed factor leaves none and solve then returns 0.
// An empty system always succeeds. Null values are accepted only when there are no nonzeros.
int lu_factor(PmLinearSolver* self, const double* values) {
    LuState* s = st(self);
    s->n = cs_di_nfree(s->n);
    if (s->a->n == 0) return 1;
    if (!values && s->a->p[s->a->n] > 0) return 0;
    // The caller's values are lent for the factorisation only. Clearing x afterwards keeps
    // cs_di_spfree from freeing the caller's buffer. A tolerance of 1.0 always picks the largest
    // pivot in the column.
    s->a->x = const_cast<double*>(values);
    s->n = cs_di_lu(s->a, s->s, 1.0);
    s->a->x = nullptr;
    return s->n ? 1 : 0;
}

int lu_solve(PmLinearSolver* self, const double*, double* x, const double* b) {
    LuState* s = st(self);
    const int n = s->a->m;
    if (n == 0) return 1;
    if (!s->n) return 0;  // no factorisation to solve with
    double* w = s->work.data;
    // x = Q U^-1 L^-1 P b: b is permuted into w by the row pivots, forward solved with L, back
    // solved with U, and then scattered into x by the column order.
    cs_di_ipvec(s->n->pinv, b, w, n);
    cs_di_lsolve(s->n->L, w);
    cs_di_usolve(s->n->U, w);
    cs_di_ipvec(s->s->q, w, x, n);
    return 1;
}

// Estimates the condition as the ratio of the largest to the smallest absolute diagonal of U.
// cs_di_lu stores each column's pivot last, so the last entry of each column is its diagonal. A
// zero pivot gives infinity.
double lu_condition(PmLinearSolver* self) {
    LuState* s = st(self);
    if (!s->n) return INFINITY;
    const cs_di* u = s->n->U;
    double hi = 0.0, lo = INFINITY;
    for (int j = 0; j < u->n; ++j) {
        const double d = std::fabs(u->x[u->p[j + 1] - 1]);
        if (d > hi) hi = d;
        if (d < lo) lo = d;
    }
    return hi / lo;
}

uint64_t lu_memory_size(PmLinearSolver* self) {
    LuState* s = st(self);
    const uint64_t nnz = static_cast<uint64_t>(s->a->p[s->a->n]);
    const uint64_t n = static_cast<uint64_t>(s->a->m);
    // Byte estimate: 12 per nonzero (4-byte index plus 8-byte value), 4 per column pointer, 8 per
    // work entry, plus a fixed overhead per object.
    uint64_t bytes = 12 * nnz + 4 * (n + 1) + 8 * s->work.count + 144;
    if (s->s) bytes += 4 * n + 64;
    if (s->n) {
        const cs_di* l = s->n->L;
        const cs_di* u = s->n->U;
        bytes += 12 * (static_cast<uint64_t>(l->nzmax) + static_cast<uint64_t>(u->nzmax)) +
                 4 * (static_cast<uint64_t>(l->n + 1) + static_cast<uint64_t>(u->n + 1) +
                      static_cast<uint64_t>(u->n)) +
                 128;
    }
    return bytes;
}

// The CSparse free functions accept null, so the state may be partly built.
void free_state(LuState* s) {
    if (!s) return;
    cs_di_nfree(s->n);
    cs_di_sfree(s->s);
    cs_di_spfree(s->a);
    pm_real_vector_release(&s->work, pm_default_allocator());
    pm_release(pm_default_allocator(), s);
}

void lu_destroy(PmLinearSolver* self) {
    free_state(st(self));
    pm_release(pm_default_allocator(), self);
}

}  // namespace

// The pattern stays fixed, so the fill-reducing ordering is computed once here and reused by every
// factor call. An empty system skips the analysis.
int pm_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out, const PmSparsityPattern* pattern,
                        size_t) {
    // Only square systems: a rectangular pattern would let the factorisation index past
    // its row arrays.
    if (!out || !pattern || pattern->m != pattern->n) return 0;
    PmAllocator* al = pm_default_allocator();
    LuState* s = pm_alloc<LuState>(al, 1);
    if (!s) return 0;
    s->a = pm_lu_pattern_copy(pattern);
    if (!s->a || pm_real_vector_init(&s->work, pattern->m, al) != 0) {
        free_state(s);
        return 0;
    }
    if (s->a->n > 0) {
        s->s = cs_di_sqr(2, s->a, 0);
        if (!s->s) {
            free_state(s);
            return 0;
        }
    }
    PmLinearSolver* self = pm_alloc<PmLinearSolver>(al, 1);
    if (!self) {
        free_state(s);
        return 0;
    }
    self->state = s;
    self->factor = lu_factor;
    self->solve = lu_solve;
    self->condition = lu_condition;
    self->memory_size = lu_memory_size;
    self->destroy = lu_destroy;
    *out = self;
    return 1;
}

int pm_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                const PmSparsityPattern* pattern) {
    // The pattern's column count is passed as the size.
    return pm_lu_solver_create(kind, out, pattern, pattern ? pattern->n : 0);
}

const PmLinearSolverKind* pm_lu_solver_factory(void) {
    // One static kind table, shared by every caller, pairs the default and sized constructors.
    static const PmLinearSolverKind kind = {pm_lu_solver_create_default, pm_lu_solver_create};
    return &kind;
}
