// Consistency check of masked equations: do the rows that depend on others contradict
// them at the zero point?
#pragma once
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/factory/pm_problem.h"

struct NeDepcolsCheck {
    // True when the masked equations contradict each other.
    bool (*check)(NeDepcolsCheck* self);
    void (*destroy)(NeDepcolsCheck* self);
    void* data;
};

// Over the problem (which stays the caller's) and a mask of its residual rows; NULL when
// an allocation fails.
NeDepcolsCheck* ne_depcols_check_create(PmParamProblem* problem, const PmBoolVector* row_mask,
                                        double threshold, PmAllocator* allocator);
