// The local solver's variable-step method: error-controlled sub-steps through one local step,
// each an implicit step (backward Euler for the first two after a start, then the
// trapezoidal rule) solved by a runner from a predicted point.
#pragma once
#include <cstdint>

#include "runtime/transforms/local/ne_implicit_step_problem.h"
#include "runtime/transforms/local/ne_local_step.h"

// Solves an implicit step problem with an instance of the main or the alternative factory.
struct NeStepRunner {
    void* state;
    // From the predicted point y with the block's modes held at the start; on success the
    // step is accepted and the solution and modes are written into args, otherwise args keep
    // their state and the instance's code is returned.
    int (*run)(NeStepRunner* self, NeDaeArgs* args, const PmRealVector* y, bool use_alternative);
    // The statistics of the instance that ran last.
    void (*statistics)(PmMethodStatistics* out, NeStepRunner* self);
    void (*destroy)(NeStepRunner* self);
};

// The factories and the problem stay the caller's. NULL when an allocation fails.
NeStepRunner* ne_step_runner_create(PmMethodFactory* main, PmMethodFactory* alternative,
                                    NeImplicitProblem* problem, PmAllocator* allocator);

// Takes ownership of the step problem (also on failure). The stepper's solve is one sub-step
// (ne_variable_step_advance). NULL when an allocation fails or the step is not positive.
NeLocalStep* ne_variable_step_create(NeLocalStepProblem* problem, PmAllocator* allocator);

// One sub-step towards the target time from the block's time: 0 when accepted (the block then
// holds the new time, state and integer arguments), 4 when the sub-step would fall below
// min(h_min, T - t), or the runner's code when halving reaches that limit.
int ne_variable_step_advance(NeLocalStep* step, NeDaeArgs* args);
// The absolute tolerances are copied (one per variable; a shorter vector leaves the rest).
void ne_variable_step_set_tolerances(NeLocalStep* step, double r_tol, const PmRealVector* a_tol,
                                     double h_min);
void ne_variable_step_set_target_time(NeLocalStep* step, double T);
// The current sub-step size (the next sub-step tries it).
double ne_variable_step_current(const NeLocalStep* step);
