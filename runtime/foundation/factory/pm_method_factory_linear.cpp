// One-step linear method: factor the Jacobian at x = 0 once, then one exact solve per run.
#include "runtime/foundation/factory/pm_method_factory.h"

namespace {

// The solver kind is kept so that each instance creates its own solver on its problem's pattern.
struct LinearStepFactory {
    PmAllocator* allocator;
    const PmLinearSolverKind* kind;
};

// J holds the Jacobian values at x = 0, evaluated once at creation and factored by the solver. F
// is scratch for the residual at each run.
struct LinearStepInstance {
    PmAllocator* allocator;
    PmLinearSolver* solver;
    PmNonlinearProblem* problem;
    PmRealVector F;
    PmRealVector J;
    int status;  // 0 ready, 2 failed at creation
};

// Solves J x = -F(0), which is exact for an affine F(x) = F(0) + J x. Example: F(x) = 3x - 6 gives
// F(0) = -6, right side 6, J = 3, so x = 2. A solve result of 1 maps to 0; anything else maps to
// 2.
int lin_run(PmMethodInstance* self, PmRealVector* x) {
    auto* s = static_cast<LinearStepInstance*>(self->state);
    // An instance that failed at creation returns 2 on every run and leaves x untouched.
    if (s->status != 0) return s->status;
    for (size_t i = 0; i < x->count; ++i) x->data[i] = 0.0;
    s->problem->residual(s->problem, x, &s->F);
    for (size_t i = 0; i < s->F.count; ++i) s->F.data[i] = -s->F.data[i];
    return s->solver->solve(s->solver, s->J.data, x->data, s->F.data) == 1 ? 0 : 2;
}

// Nothing is counted, and notifications are ignored.
PmMethodStatistics lin_statistics(PmMethodInstance*) { return pm_method_statistics_none(); }

void lin_notify(PmMethodInstance*, double) {}

void lin_destroy(PmMethodInstance* self) {
    auto* s = static_cast<LinearStepInstance*>(self->state);
    PmAllocator* a = s->allocator;
    pm_linear_solver_destroy(s->solver);
    pm_real_vector_release(&s->F, a);
    pm_real_vector_release(&s->J, a);
    pm_release(a, s);
    pm_release(a, self);
}

void* lin_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<LinearStepFactory*>(self->state);
    auto* P = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* inst = pm_alloc<PmMethodInstance>(a, 1);
    auto* s = pm_alloc<LinearStepInstance>(a, 1);
    if (inst == nullptr || s == nullptr) {
        pm_release(a, inst);
        pm_release(a, s);
        return nullptr;
    }
    s->allocator = a;
    s->problem = P;
    s->F = {};
    s->J = {};
    // Stays 2 unless both solver creation and factoring succeed below.
    s->status = 2;
    // Without its vectors (memory short) there is no instance: one that failed every run
    // would hand its caller a step failure for running out of memory.
    PmRealVector zero{};
    // F holds m residuals, J holds one value per pattern entry, and `zero` is the n-entry point at
    // which the Jacobian is taken.
    const bool have = pm_real_vector_init(&s->F, P->pattern->m, a) == 0 &&
                      pm_real_vector_init(&s->J, pm_pattern_nnz(P->pattern), a) == 0 &&
                      pm_real_vector_init(&zero, P->pattern->n, a) == 0;
    if (!have) {
        pm_real_vector_release(&s->F, a);
        pm_real_vector_release(&s->J, a);
        pm_real_vector_release(&zero, a);
        pm_release(a, s);
        pm_release(a, inst);
        return nullptr;
    }
    // The only Jacobian evaluation: every run reuses these factored values.
    P->jacobian(P, &zero, &s->J);
    pm_real_vector_release(&zero, a);
    // A failed create or factor still yields an instance, with status 2, unlike running short of
    // memory.
    if (f->kind->create(f->kind, &s->solver, P->pattern) == 1) {
        if (s->solver->factor(s->solver, s->J.data) == 1) s->status = 0;
    } else {
        s->solver = nullptr;
    }
    *inst = {s, lin_statistics, lin_run, lin_notify, lin_destroy};
    return inst;
}

void lin_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<LinearStepFactory*>(self->state);
    PmAllocator* a = f->allocator;
    pm_release(a, f);
    pm_release(a, self);
}

}  // namespace

PmMethodFactory* pm_linear_step_factory_new(PmAllocator* a, const PmLinearSolverKind* kind) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<LinearStepFactory>(a, 1);
    if (self == nullptr || f == nullptr) {
        pm_release(a, self);
        pm_release(a, f);
        return nullptr;
    }
    f->allocator = a;
    f->kind = kind;
    *self = {f, lin_create, lin_factory_destroy};
    return self;
}
