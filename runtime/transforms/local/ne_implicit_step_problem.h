// The implicit problem of the local solver's one-step rules: M x' = f(x) with x' replaced by
// (x - x_n)/h (backward Euler) or by 2(x - x_n)/h - d (trapezoidal rule, d the previous
// derivative). The scheme word picks the rule: 2 is the trapezoidal rule, 0 and 1 backward Euler.
#pragma once
#include <cstddef>

#include "runtime/transforms/local/ne_local_step.h"

// history: accepting a step updates d and advances the scheme word up to 2; without it every
// step is backward Euler and nothing is kept. Takes ownership of the step problem, also on
// failure. NULL when an allocation fails or the step is not a positive finite size.
NeImplicitProblem* ne_implicit_step_problem_create(NeLocalStepProblem* problem, bool history,
                                                   PmAllocator* allocator);

// Scheme word 2 and d = the direction solver's rates at args.
void ne_implicit_step_start(NeImplicitProblem* ip, const NeDaeArgs* args);
// Scheme word 0: the next two accepted steps are backward Euler.
void ne_implicit_step_reset(NeImplicitProblem* ip);
// d followed by the scheme word: n + 1 entries.
size_t ne_implicit_step_state_size(const NeImplicitProblem* ip);
void ne_implicit_step_take(const NeImplicitProblem* ip, PmRealVector* out);
void ne_implicit_step_restore(NeImplicitProblem* ip, const PmRealVector* saved);
// The iteration matrices read the new coefficients at their next evaluation.
void ne_implicit_step_set_size(NeImplicitProblem* ip, double h);
NeLocalStepProblem* ne_implicit_step_local_problem(const NeImplicitProblem* ip);

// The step object over the problem with its Newton stepper over the step problem's factory:
// with history the start, reset, take and restore operations reach the problem's history
// (trapezoidal rule); without, they do nothing and the state size is 0 (backward Euler).
NeLocalStep* ne_implicit_step_object_create(NeLocalStepProblem* problem, bool history,
                                            PmAllocator* allocator);
