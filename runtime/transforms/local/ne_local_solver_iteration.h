// The local solver's iteration object: one local step, then passes that settle the step's
// discrete states and modes, re-stepping with the entries fixed so far and, with the
// iteration switched on, with a fine step (h/100) that shows which states move abruptly.
#pragma once
#include "runtime/engine/ne_solver_config.h"
#include "runtime/transforms/local/ne_local_solver_callbacks.h"

struct NeLocalSolverIteration {
    void* state;
    // Values and modes of pairs 99/100 and 97/98 into vectors 6 and 0, and 8 and 9.
    void (*initialise)(NeLocalSolverIteration* self, NeDaeArgs* args);
    // 0, or the step's non-zero code at once. values and modes receive vectors 6 and 0 as
    // the last step left them.
    int (*run)(NeLocalSolverIteration* self, NeDaeArgs* args, PmRealVector* values,
               PmIntVector* modes, NeDiagTree* tree);
    // Releases the callbacks record too.
    void (*destroy)(NeLocalSolverIteration* self);
};

// Takes over the callbacks record (released also on failure). NULL when an allocation fails.
NeLocalSolverIteration* ne_local_solver_iteration_create(NeLocalSolverCallbacks* callbacks,
                                                         const NeSolverConfig* config,
                                                         PmAllocator* allocator);
