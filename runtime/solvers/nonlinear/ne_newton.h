// Damped Newton iteration for sparse nonlinear systems F(x) = 0, as a method factory:
// per-entry absolute tolerances from the problem, a halving line search, and an optional
// regularised normal-equations solve when the Jacobian cannot be factored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/foundation/factory/pm_problem.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/linsolve/pm_normal_eq.h"

// The factory's settings, fixed when it is built.
struct NeNewtonSettings {
    PmAllocator* allocator;
    const PmLinearSolverKind* kind;
    uint64_t iteration_limit;
    uint64_t halving_limit;  // step lengths tried per iteration
    uint64_t k_norm;         // trailing residuals left out once the tail is switched on
    uint64_t k_block;        // the linear solver orders n - k_block leading columns
    uint8_t fixed_count;     // run exactly iteration_limit steps, no convergence test
    uint8_t fallback;        // normal-equations solve when the Jacobian does not factor
    int16_t* counter;        // caller's: largest first-convergence iteration, or -1
};
static_assert(offsetof(NeNewtonSettings, iteration_limit) == 16);
static_assert(offsetof(NeNewtonSettings, fixed_count) == 48);
static_assert(offsetof(NeNewtonSettings, counter) == 56);

// One instance per problem; its work vectors are made at creation and reused by every run.
struct NeNewtonInstance {
    PmNonlinearProblem* problem;
    uint8_t solved;  // statistics are all -1 while set
    double scale;    // multiplies every tolerance vector
    NeNewtonSettings settings;
    PmRealVector* x;
    PmRealVector* F;
    PmRealVector* E;  // row sums of |J||x| for the final rounding-level test
    PmRealVector* trial;
    PmRealVector* dx;
    PmRealVector* g;
    PmRealVector* J;
    PmNormalSolver* normal;  // only with the fallback flag
    PmLinearSolver* linear;
};
static_assert(offsetof(NeNewtonInstance, settings) == 24);
static_assert(offsetof(NeNewtonInstance, x) == 24 + sizeof(NeNewtonSettings));

// Constructors: NULL when an allocation fails. A given counter is set to 0.
PmMethodFactory* ne_newton_factory_create(PmAllocator* a, const PmLinearSolverKind* kind,
                                          uint64_t iteration_limit, uint64_t halving_limit,
                                          uint64_t k_norm, uint64_t k_block, uint8_t fixed_count,
                                          uint8_t fallback, int16_t* counter);
PmMethodFactory* ne_newton_factory(PmAllocator* a, const PmLinearSolverKind* kind,
                                   uint64_t iteration_limit, uint64_t halving_limit,
                                   uint8_t fixed_count, uint8_t fallback);
PmMethodFactory* ne_newton_factory_norm_skip(PmAllocator* a, const PmLinearSolverKind* kind,
                                             uint64_t iteration_limit, uint64_t halving_limit,
                                             uint64_t k_norm, uint8_t fixed_count,
                                             uint8_t fallback);
PmMethodFactory* ne_newton_factory_block(PmAllocator* a, const PmLinearSolverKind* kind,
                                         uint64_t iteration_limit, uint64_t halving_limit,
                                         uint64_t k_block, uint8_t fixed_count, uint8_t fallback);
PmMethodFactory* ne_newton_factory_counted(PmAllocator* a, const PmLinearSolverKind* kind,
                                           uint64_t iteration_limit, uint64_t halving_limit,
                                           uint8_t fallback, int16_t* counter);

// The factory's create operation: a PmMethodInstance over a PmNonlinearProblem, or NULL
// when an allocation or the linear solver's creation fails.
void* ne_newton_instance_create(PmMethodFactory* self, void* problem);
// x: start point in, solution out. 0 converged (or fixed count done); 2 linear algebra: a
// factorisation or solve failed (x is not written), or an unconverged run of more than two
// iterations took the fallback in half of them or more; 3 residual not reduced. On 3 and on
// 2 from the fallback count x holds the last iterate.
int ne_newton_run(PmMethodInstance* self, PmRealVector* x);
// Euclidean norm of the first count - k entries (0 when none).
double ne_newton_residual_norm(const PmRealVector* v, uint64_t k);

// Serves PmParamProblems with a factory over PmNonlinearProblems (taken over): the problem's
// operations get the run's parameter vector before the point. NULL when an allocation
// fails (the inner factory is then destroyed) or inner is NULL.
PmMethodFactory* ne_problem_adapter_factory_create(PmMethodFactory* inner, PmAllocator* a);
void* ne_problem_adapter_create_instance(PmMethodFactory* self, void* problem);
