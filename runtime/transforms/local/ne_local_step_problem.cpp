// Building and teardown of a step problem's pieces.
#include <initializer_list>

#include "runtime/transforms/local/ne_local_step.h"
#include "runtime/transforms/local/ne_step_hook.h"

NeLocalStepProblem* ne_local_step_problem_create(NeSystem* s, const PmLinearSolverKind* kind,
                                                 double step, PmMethodFactory* factory,
                                                 PmMethodFactory* alt_factory, PmAllocator* a,
                                                 bool linear) {
    auto* p = pm_alloc<NeLocalStepProblem>(a, 1);
    // Both factories are destroyed on this path, so the caller never frees them even when the
    // record itself cannot be allocated.
    if (!p) {
        for (PmMethodFactory* f : {factory, alt_factory})
            if (f) f->destroy(f);
        return nullptr;
    }
    *p = {};
    p->step = step;
    p->factory = factory ? pm_adapter_factory_new(factory, a) : nullptr;
    p->alt_factory = alt_factory ? pm_adapter_factory_new(alt_factory, a) : nullptr;
    p->residual = ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, a);
    p->mass = ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, a);
    p->jacobian = ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
    p->tolerance = ne_pattern_evaluator_create(s, NE_M90_EQUATION_TOLERANCES, a);
    p->direction = ne_direction_solver_create_block(s, kind, a);
    // The linear flag picks the status-returning method-64 evaluator. Otherwise it picks the DAE
    // call context, which also notifies the process-wide step hook.
    p->parameters = linear ? ne_pattern_evaluator_create_checked(s, NE_M64_INT_ARGS, a)
                           : ne_dae_call_context_create(s, a);
    // alt_factory may stay NULL only when none was given; every other piece is required.
    const bool ok = p->factory && (p->alt_factory || !alt_factory) && p->residual && p->mass &&
                    p->jacobian && p->tolerance && p->direction && p->parameters;
    if (!ok) {
        // A partial build is torn down through the same free routine, which destroys only the
        // pieces that exist.
        ne_local_step_problem_free(p, a);
        return nullptr;
    }
    return p;
}

void ne_local_step_problem_free(NeLocalStepProblem* p, PmAllocator* a) {
    // A NULL record is accepted and does nothing.
    if (!p) return;
    for (NePatternEvaluator* e : {p->residual, p->tolerance, p->parameters})
        if (e) e->destroy(e);
    pm_expr_destroy(p->mass);
    pm_expr_destroy(p->jacobian);
    if (p->direction) p->direction->destroy(p->direction);
    if (p->factory) p->factory->destroy(p->factory);
    if (p->alt_factory) p->alt_factory->destroy(p->alt_factory);
    pm_release(a, p);
}
