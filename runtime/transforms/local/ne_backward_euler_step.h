// The local solver's backward-Euler step object: M x' = F with x' replaced by (x - x_prev)/h.
// It keeps nothing between steps.
#pragma once
#include "runtime/transforms/local/ne_local_step.h"

// Takes ownership of the step problem (also on failure). NULL when an allocation fails or the
// step is not a positive finite size.
NeLocalStep* ne_backward_euler_step_create(NeLocalStepProblem* problem, PmAllocator* allocator);
