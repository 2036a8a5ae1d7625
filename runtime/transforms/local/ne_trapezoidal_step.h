// The trapezoidal step object of the local solver: M x' = F with x' replaced by
// (2/h)(x - x_prev) - v, or by (x - x_prev)/h for the first two steps after a reset.
#pragma once
#include "runtime/transforms/local/ne_local_step.h"

// Takes ownership of the step problem (also on failure). NULL when an allocation fails.
NeLocalStep* ne_trapezoidal_step_create(NeLocalStepProblem* problem, PmAllocator* allocator);
