// What the sparse LU and rank-revealing LU solver kinds share: the pattern they were built
// on, its column analysis, the current factors and a work vector, with their creation and
// teardown, and the record that publishes a finished state.
#pragma once
#include <cmath>

#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/linsolve/pm_lu.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmLuSolverCore {
    cs_di* a;  // pattern copy; x is lent the caller's values during factor
    cs_dis* s;
    cs_din* n;  // L, U and row permutation of the current factorisation
    PmRealVector work;
    PmAllocator* allocator;  // of this state, its work vector and the solver record
};

// Copies the pattern, sizes the work vector and, when `analyse`, orders the columns by
// approximate minimum degree on A'A. False when any of them cannot be made; what was made
// is left for pm_lu_solver_core_release.
inline bool pm_lu_solver_core_init(PmLuSolverCore* c, const PmSparsityPattern* pattern, size_t work,
                                   bool analyse) {
    c->a = pm_lu_pattern_copy(pattern);
    if (!c->a || pm_real_vector_init(&c->work, work, c->allocator) != 0) return false;
    if (analyse) {
        c->s = cs_di_sqr(2, c->a, 0);
        if (!c->s) return false;
    }
    return true;
}

inline void pm_lu_solver_core_release(PmLuSolverCore* c) {
    cs_di_nfree(c->n);
    cs_di_sfree(c->s);
    cs_di_spfree(c->a);
    pm_real_vector_release(&c->work, c->allocator);
}

// Largest over smallest magnitude of the first k diagonal entries of U (each column's last).
inline double pm_lu_pivot_ratio(const cs_di* u, int k) {
    double hi = 0.0, lo = INFINITY;
    for (int j = 0; j < k; ++j) {
        const double d = std::fabs(u->x[u->p[j + 1] - 1]);
        if (d > hi) hi = d;
        if (d < lo) lo = d;
    }
    return hi / lo;
}

// Frees a state whose only holdings are the core's, then the state itself (through the
// allocator it came from); NULL does nothing.
template <class State>
void pm_lu_solver_core_free(State* s) {
    if (!s) return;
    PmAllocator* a = s->allocator;
    pm_lu_solver_core_release(s);
    pm_release(a, s);
}

// The destroy operation of a kind: frees the state with FreeState, then the record.
template <class State, void (*FreeState)(State*)>
void pm_lu_solver_core_destroy(PmLinearSolver* self) {
    auto* s = static_cast<State*>(self->state);
    PmAllocator* a = s->allocator;
    FreeState(s);
    pm_release(a, self);
}

// A new solver of a kind whose State derives from PmLuSolverCore: the state and the record
// come from `allocator`, the core is set up as pm_lu_solver_core_init does. Stores the solver
// in *out and returns 1, or returns 0 with nothing left allocated; free_state releases a
// state (through its allocator) whatever of it was made.
template <class State>
int pm_lu_solver_core_create(PmLinearSolver** out, const PmSparsityPattern* pattern, size_t work,
                             bool analyse, void (*free_state)(State*), PmLinearSolver ops,
                             PmAllocator* allocator) {
    State* s = pm_alloc<State>(allocator, 1);
    if (!s) return 0;
    s->allocator = allocator;
    if (!pm_lu_solver_core_init(s, pattern, work, analyse)) {
        free_state(s);
        return 0;
    }
    PmLinearSolver* self = pm_alloc<PmLinearSolver>(allocator, 1);
    if (!self) {
        free_state(s);
        return 0;
    }
    *self = ops;
    self->state = s;
    *out = self;
    return 1;
}
