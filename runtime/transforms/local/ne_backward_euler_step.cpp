// The backward-Euler step: the one-step rules' implicit problem without history.
#include "runtime/transforms/local/ne_backward_euler_step.h"

#include "runtime/transforms/local/ne_implicit_step_problem.h"

NeLocalStep* ne_backward_euler_step_create(NeLocalStepProblem* sp, PmAllocator* a) {
    return ne_implicit_step_object_create(sp, false, a);
}
