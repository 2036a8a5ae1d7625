// Teardown of a step problem's pieces.
#include <initializer_list>

#include "runtime/transforms/ne_local_step.h"

// Accepts NULL. Evaluators, direction solver and factories are destroyed only when set, and the
// two expressions go to pm_expr_destroy unchecked. The record is released last.
void ne_local_step_problem_free(NeLocalStepProblem* p, PmAllocator* a) {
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
