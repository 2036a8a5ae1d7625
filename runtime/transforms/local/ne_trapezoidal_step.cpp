// The trapezoidal step: the one-step rules' implicit problem with its derivative history.
#include "runtime/transforms/local/ne_trapezoidal_step.h"

#include "runtime/transforms/local/ne_implicit_step_problem.h"

NeLocalStep* ne_trapezoidal_step_create(NeLocalStepProblem* sp, PmAllocator* a) {
    return ne_implicit_step_object_create(sp, true, a);
}
