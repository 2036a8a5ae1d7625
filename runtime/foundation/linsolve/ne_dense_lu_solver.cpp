/*
 * Wraps the dense LU kernels as a PmLinearSolver. Create sizes the state from the pattern: an m x
 * n column-major matrix, m doubles of work and min(m, n) pivots. It then installs the factor,
 * solve, memory and destroy callbacks. Factor scatters the sparse values into the dense matrix,
 * factors its leading m x m block in place, and fails on a zero diagonal of U. Solve must follow a
 * successful factor, because it reads the factored matrix and the pivots that factor left in the
 * shared state. Destroy releases the buffers, the state and the solver.
 */
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"

#include <algorithm>
#include <cstring>

#include "runtime/foundation/linsolve/ne_dense_lu.h"

namespace {

// Solver callbacks reach their buffers only through this cast of the opaque state pointer.
NeDenseLuState* state_of(PmLinearSolver* s) { return static_cast<NeDenseLuState*>(s->state); }

// The kind table holds the two creation entry points: the default one first, then the one with an
// explicit size.
const PmLinearSolverKind kKind = {ne_dense_lu_solver_create_default, ne_dense_lu_solver_create};

}  // namespace

const PmLinearSolverKind* ne_dense_lu_kind(void) { return &kKind; }

int ne_dense_lu_solver_create(const PmLinearSolverKind*, PmLinearSolver** out,
                              const PmSparsityPattern* pattern, size_t) {
    // The factorisation runs over the first m columns: fewer columns than rows
    // would take it past the matrix.
    if (pattern == nullptr || pattern->n < pattern->m) return 0;
    PmAllocator* a = pm_default_allocator();
    auto* s = pm_alloc<PmLinearSolver>(a, 1);
    auto* st = pm_alloc<NeDenseLuState>(a, 1);
    // If either allocation failed, both pointers go to pm_release and create returns 0 before
    // anything else is set.
    if (s == nullptr || st == nullptr) {
        pm_release(a, s);
        pm_release(a, st);
        return 0;
    }
    st->m = static_cast<int32_t>(pattern->m);
    st->n = static_cast<int32_t>(pattern->n);
    st->allocator = a;
    st->pattern = pattern;
    const size_t m = pattern->m, n = pattern->n, k = std::min(m, n);
    // Each buffer is allocated only for a nonzero size; a zero size leaves a null pointer on
    // purpose.
    st->matrix = m * n > 0 ? pm_alloc<double>(a, m * n) : nullptr;
    st->work = m > 0 ? pm_alloc<double>(a, m) : nullptr;
    st->pivots = k > 0 ? pm_alloc<int32_t>(a, k) : nullptr;
    // The state and the destroy callback are set before the checks below, so ne_dense_lu_destroy
    // can release whatever was allocated.
    s->state = st;
    s->factor = ne_dense_lu_factor;
    s->solve = ne_dense_lu_solve;
    s->condition = nullptr;
    s->memory_size = ne_dense_lu_memory_size;
    s->destroy = ne_dense_lu_destroy;
    // A null buffer counts as a failure only where its size is nonzero, since zero sizes are meant
    // to give null.
    if ((m * n > 0 && st->matrix == nullptr) || (m > 0 && st->work == nullptr) ||
        (k > 0 && st->pivots == nullptr)) {
        ne_dense_lu_destroy(s);
        return 0;
    }
    *out = s;
    return 1;
}

int ne_dense_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                      const PmSparsityPattern* pattern) {
    return ne_dense_lu_solver_create(kind, out, pattern, pattern->n);
}

int ne_dense_lu_factor(PmLinearSolver* self, const double* values) {
    NeDenseLuState* st = state_of(self);
    const int32_t m = st->m, n = st->n;
    // An empty system has nothing to factor and reports success.
    if (m == 0) return 1;
    // Scatter: element (row index, column) of each stored entry.
    std::memset(st->matrix, 0, sizeof(double) * static_cast<size_t>(m) * n);
    const PmSparsityPattern* p = st->pattern;
    if (values != nullptr) {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
                st->matrix[p->ir[k] + static_cast<size_t>(j) * m] = values[k];
    } else if (p->jc[n] > 0) {
        return 0;  // nothing to scatter from
    }
    // The kernel factors the leading m x m block (the matrix is square in use).
    ne_dense_lu_factor_in_place(st->matrix, m, st->pivots);
    // The kernel passes over zero pivots without reporting them. A zero on U's diagonal means the
    // matrix is singular, and that is reported here as failure.
    for (int32_t i = 0; i < std::min(m, n); ++i)
        if (st->matrix[i + static_cast<size_t>(i) * m] == 0.0) return 0;
    return 1;
}

int ne_dense_lu_solve(PmLinearSolver* self, const double*, double* x, const double* b) {
    NeDenseLuState* st = state_of(self);
    const int32_t m = st->m;
    if (m == 0) return 1;
    std::memcpy(x, b, sizeof(double) * m);
    // Runs with unit = 1 because L's diagonal ones are not stored; that diagonal holds U. The
    // result goes to the m-entry work buffer.
    ne_dense_lu_forward(st->matrix, b, st->work, m, 1, st->pivots, 1);
    // Runs with unit = 0, so U's stored diagonal divides. The pointers name the last element of
    // the factor and of y, as the kernel expects.
    ne_dense_lu_backward(st->matrix + static_cast<size_t>(m) * m - 1, st->work + m - 1, x, m, 1, 0);
    return 1;
}

uint64_t ne_dense_lu_memory_size(PmLinearSolver* self) {
    const NeDenseLuState* st = state_of(self);
    const uint64_t m = static_cast<uint64_t>(st->m), n = static_cast<uint64_t>(st->n);
    // Counts 8 bytes per matrix and work double, 4 per pivot, and 96 fixed. Example: m = n = 10
    // gives 800 + 80 + 40 + 96 = 1016.
    return 8 * m * n + 8 * m + 4 * std::min(m, n) + 96;
}

void ne_dense_lu_destroy(PmLinearSolver* self) {
    NeDenseLuState* st = state_of(self);
    // Without state there is no recorded allocator, so the default one releases the solver object.
    PmAllocator* a = st != nullptr ? st->allocator : pm_default_allocator();
    if (st != nullptr) {
        pm_release(a, st->matrix);
        pm_release(a, st->work);
        pm_release(a, st->pivots);
        // The pattern is not released here; the state only drops its pointer to it.
        st->pattern = nullptr;
        pm_release(a, st);
    }
    pm_release(a, self);
}
