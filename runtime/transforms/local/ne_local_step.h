// What the local solver's implicit step objects are built from, and the step objects'
// common record.
#pragma once
#include <cstdint>

#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_direction_solver.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// The pieces of one step problem over a network system; a step object takes ownership.
struct NeLocalStepProblem {
    NePatternEvaluator* residual;    // method 12
    NeMethodEvaluator* mass;         // method 1 on the pattern of method 0
    NeMethodEvaluator* jacobian;     // method 18 on the pattern of method 17
    NePatternEvaluator* tolerance;   // method 90
    NeDirectionSolver* direction;    // leading-block direction solver
    NePatternEvaluator* parameters;  // method 64 (status-returning) or a DAE call context
    PmMethodFactory* factory;        // parameter factory of the nonlinear solve
    PmMethodFactory* alt_factory;    // or NULL
    double step;                     // h
};
static_assert(sizeof(NeLocalStepProblem) == 9 * 8);

// The step problem over a network system: evaluators of methods 12, (1, 0), (18, 17) and 90,
// the leading-block direction solver over kind, then the status-returning evaluator of method
// 64 when linear or a DAE call context otherwise; both factories (the alternative may be NULL)
// are taken over and wrapped as parameter factories. NULL (the factories freed) when a piece
// cannot be built.
NeLocalStepProblem* ne_local_step_problem_create(NeSystem* system, const PmLinearSolverKind* kind,
                                                 double step, PmMethodFactory* factory,
                                                 PmMethodFactory* alt_factory,
                                                 PmAllocator* allocator, bool linear);

// Destroys every piece that is there, then the record.
void ne_local_step_problem_free(NeLocalStepProblem* problem, PmAllocator* allocator);

// The step object: advances M(x) x' = F(x) by one implicit step through its Newton step.
struct NeLocalStep {
    void* data;  // {allocator, implicit problem}
    NeNewtonStep* stepper;
    uint8_t history;  // the step keeps a derivative history (trapezoidal)
    uint8_t pad[7];
    void (*start_from_derivative)(NeLocalStep* self, const NeDaeArgs* args);
    size_t (*state_size)(NeLocalStep* self);
    void (*reset)(NeLocalStep* self);
    void (*restore)(NeLocalStep* self, const PmRealVector* saved);
    void (*take)(NeLocalStep* self, PmRealVector* out);
    void (*destroy)(NeLocalStep* self);
};
static_assert(offsetof(NeLocalStep, start_from_derivative) == 3 * 8);
static_assert(sizeof(NeLocalStep) == 9 * 8);
