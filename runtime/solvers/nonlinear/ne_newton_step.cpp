// The Newton step: a parameter method instance run on an implicit problem's unknowns, with
// the argument block written back only when the method succeeds.
#include "runtime/solvers/nonlinear/ne_newton_step.h"

#include <algorithm>

#include "runtime/solvers/nonlinear/ne_depcols_check.h"

namespace {

void copy_real(double* dst, const double* src, size_t n) { std::copy(src, src + n, dst); }

// Writes back only on code 0, so a failed run or a refused check leaves args as they were. np and
// nx copy no more than either vector holds.
int step_solve(NeNewtonStep* self, NeDaeArgs* args) {
    auto* s = static_cast<NeNewtonStepState*>(self->state);
    const size_t np = std::min(s->p->count, args->int_discrete.count);
    const size_t nx = std::min(s->state_copy->count, args->vars.count);
    std::copy(args->int_discrete.data, args->int_discrete.data + np, s->p->data);
    copy_real(s->state_copy->data, args->vars.data, nx);
    size_t nd = 0;
    if (s->extended) {
        // Extended steps place the discrete real states after the nx continuous ones, and nd is
        // limited by the room left in state_copy. Example: a state_copy of 7 with nx 5 and 4
        // discrete states gives nd 2.
        nd = std::min(s->state_copy->count - nx, args->real_discrete.count);
        copy_real(s->state_copy->data + nx, args->real_discrete.data, nd);
    }
    s->problem->prepare(s->problem, args, s->u);
    // The dependent-column check runs before the method; a nonzero result refuses the solve with 5
    // and writes nothing back.
    if (s->depcols && s->depcols->check(s->depcols)) return 5;
    const int code = s->instance->run(s->instance, s->p, s->u);
    if (code != 0) return code;
    // finish refills state_copy with the block's states and the solution over the problem's range,
    // which is what the write-back below copies out.
    s->problem->finish(s->problem, args, s->u, s->state_copy);
    std::copy(s->p->data, s->p->data + np, args->int_discrete.data);
    copy_real(args->vars.data, s->state_copy->data, nx);
    if (s->extended) copy_real(args->real_discrete.data, s->state_copy->data + nx, nd);
    return 0;
}

void step_statistics(PmMethodStatistics* out, NeNewtonStep* self) {
    auto* s = static_cast<NeNewtonStepState*>(self->state);
    // The problem renumbers the method's raw statistics before they reach the caller.
    const PmMethodStatistics raw = s->instance->statistics(s->instance);
    s->problem->translate(out, s->problem, &raw);
}

void step_notify(NeNewtonStep* self, double value) {
    auto* s = static_cast<NeNewtonStepState*>(self->state);
    s->instance->notify(s->instance, value);
}

// Releases an owned problem, the method instance, the three buffers and the check; the factory
// stays the caller's. Creation also uses this to undo a partial build.
void step_state_free(NeNewtonStepState* s) {
    PmAllocator* a = s->allocator;
    if (s->owned) s->owned->destroy(s->owned);
    if (s->instance) s->instance->destroy(s->instance);
    pm_real_vector_free(s->u, a);
    pm_int_vector_free(s->p, a);
    pm_real_vector_free(s->state_copy, a);
    if (s->depcols) s->depcols->destroy(s->depcols);
    pm_release(a, s);
}

void step_destroy(NeNewtonStep* self) {
    auto* s = static_cast<NeNewtonStepState*>(self->state);
    PmAllocator* a = s->allocator;
    step_state_free(s);
    pm_release(a, self);
}

}  // namespace

NeNewtonStep* ne_newton_step_create_full(PmMethodFactory* factory, NeImplicitProblem* problem,
                                         NeImplicitProblem* owned, double threshold,
                                         uint8_t extended, PmAllocator* a) {
    // Takes over owned in every case: when even the state record cannot be allocated, owned is
    // destroyed before NULL is returned.
    auto* s = pm_alloc<NeNewtonStepState>(a, 1);
    if (!s) {
        if (owned) owned->destroy(owned);
        return nullptr;
    }
    s->allocator = a;
    s->problem = problem;
    s->owned = owned;
    s->extended = extended;
    NeDaeSizes sizes;
    problem->sizes(&sizes, problem);
    // u spans the parameter problem's pattern columns, p holds vector 1, and state_copy holds
    // vector 5 plus vector 6 when extended.
    s->u = pm_real_vector_new(problem->problem->pattern->n, a);
    s->p = pm_int_vector_new(sizes.count[1], a);
    s->state_copy = pm_real_vector_new(sizes.count[5] + (extended ? sizes.count[6] : 0), a);
    bool ok = s->u && s->p && s->state_copy;
    if (ok) {
        s->instance = pm_param_method_factory_create(factory, problem->problem);
        ok = s->instance != nullptr;
    }
    // A negative threshold, such as the -1 the factories pass, or a problem without a row mask
    // builds no check.
    if (ok && threshold >= 0.0 && problem->row_mask) {
        s->depcols = ne_depcols_check_create(problem->problem, problem->row_mask, threshold, a);
        ok = s->depcols != nullptr;
    }
    auto* step = ok ? pm_alloc<NeNewtonStep>(a, 1) : nullptr;
    if (!step) {
        step_state_free(s);
        return nullptr;
    }
    *step = {s, step_solve, step_statistics, step_notify, step_destroy};
    return step;
}

NeNewtonStep* ne_newton_step_create(PmMethodFactory* factory, NeImplicitProblem* problem,
                                    double threshold, PmAllocator* a) {
    return ne_newton_step_create_full(factory, problem, nullptr, threshold, 0, a);
}

NeNewtonStep* ne_newton_step_create_self_aux(PmMethodFactory* factory, NeImplicitProblem* problem,
                                             double threshold, PmAllocator* a) {
    // The problem is passed as owned, so the step destroys it.
    return ne_newton_step_create_full(factory, problem, problem, threshold, 0, a);
}

NeNewtonStep* ne_newton_step_create_extended(PmMethodFactory* factory, NeImplicitProblem* problem,
                                             double threshold, PmAllocator* a) {
    return ne_newton_step_create_full(factory, problem, nullptr, threshold, 1, a);
}
