// Linear instances: a PmLinearSolver kept with the shape of the pattern it was made for.
#include "runtime/solvers/nonlinear/ne_newton_step.h"

#include "runtime/foundation/kernels/pm_kernels.h"

NeLinearInstance* ne_linear_instance_create(const PmLinearSolverKind* kind,
                                            const PmSparsityPattern* pattern, PmAllocator* a) {
    PmLinearSolver* solver = nullptr;
    // The kind's create reports success with 1; any other result gives NULL with nothing allocated
    // here.
    if (kind->create(kind, &solver, pattern) != 1) return nullptr;
    auto* h = pm_alloc<NeLinearInstance>(a, 1);
    // The solver is destroyed when the handle cannot be allocated, so a NULL return leaves nothing
    // behind.
    if (!h) {
        pm_linear_solver_destroy(solver);
        return nullptr;
    }
    *h = {solver, pattern->m, pm_pattern_nnz(pattern)};
    return h;
}

void ne_linear_instance_free(NeLinearInstance* h, PmAllocator* a) {
    pm_linear_solver_destroy(h->solver);
    pm_release(a, h);
}

void ne_linear_instance_free_if(NeLinearInstance* h, PmAllocator* a) {
    if (h) ne_linear_instance_free(h, a);
}

PmLinearSolver* ne_linear_instance_create_factored(const PmLinearSolverKind* kind,
                                                   const PmSparsityPattern* pattern,
                                                   const PmRealVector* values, PmAllocator*) {
    PmLinearSolver* solver = nullptr;
    if (kind->create(kind, &solver, pattern) != 1) return nullptr;
    // The solver is factored once with values at creation; a failed factorisation destroys it and
    // returns NULL. The allocator is not used.
    if (solver->factor(solver, values->data) != 1) {
        pm_linear_solver_destroy(solver);
        return nullptr;
    }
    return solver;
}

int ne_linear_factor_solve(NeLinearInstance* h, PmRealVector* x, const PmRealVector* values,
                           const PmRealVector* b) {
    // Refactors with values on every call and solves only after a factorisation that returned 1.
    // On any other code x is zeroed and that code is returned.
    int rc = h->solver->factor(h->solver, values->data);
    if (rc == 1) rc = h->solver->solve(h->solver, values->data, x->data, b->data);
    if (rc != 1) pm_real_vector_zero(x);
    return rc;
}
