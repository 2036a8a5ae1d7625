// The solver adapter: guard first, then the Newton step.
#include "runtime/solvers/nonlinear/ne_solver_adapter.h"

namespace {

// Neither pointer is owned: adapter_destroy releases only this record and the solver record.
struct AdapterState {
    NeNewtonStep* step;
    NeSolverGuard* guard;
};

int adapter_solve(NeModeSolver* self, NeDaeArgs* args, const PmBoolVector* fixed_discrete,
                  const PmBoolVector* fixed_modes) {
    auto* s = static_cast<AdapterState*>(self->state);
    // Only the guard sees the fixed masks; the step does not, so the masks affect the solve only
    // through a refusal with 3.
    if (s->guard->check(s->guard, args, fixed_discrete, fixed_modes) != 0) return 3;
    return s->step->solve(s->step, args);
}

void adapter_statistics(PmMethodStatistics* out, NeModeSolver* self) {
    auto* s = static_cast<AdapterState*>(self->state);
    s->step->statistics(out, s->step);
}

void adapter_destroy(NeModeSolver* self) {
    // Matches the default allocator that ne_solver_adapter_create used for both records.
    PmAllocator* a = pm_default_allocator();
    pm_release(a, self->state);
    pm_release(a, self);
}

}  // namespace

// If either record fails to allocate, both are released and step and guard are left untouched.
NeModeSolver* ne_solver_adapter_create(NeNewtonStep* step, NeSolverGuard* guard) {
    PmAllocator* a = pm_default_allocator();
    auto* s = pm_alloc<AdapterState>(a, 1);
    auto* r = pm_alloc<NeModeSolver>(a, 1);
    if (!s || !r) {
        pm_release(a, s);
        pm_release(a, r);
        return nullptr;
    }
    *s = {step, guard};
    *r = {s, adapter_solve, adapter_statistics, adapter_destroy};
    return r;
}
