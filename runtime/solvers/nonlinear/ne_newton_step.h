// Newton steps over implicit problems: one nonlinear solve on an argument block, written
// back into its state and parameter vectors; and the linear instances that factor and
// solve with a PmLinearSolver.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/foundation/factory/pm_problem.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"

struct NeDepcolsCheck;

// The equations of one step or sub-problem as a parameter problem over a range of the
// block's states; the parameters are vector 1 of the block.
struct NeImplicitProblem {
    PmParamProblem* problem;
    PmBoolVector* row_mask;  // dependent-column data: the equations to check, or NULL
    void* empty[2];
    void* data;  // the private record
    // Loads the unknowns u from the block.
    void (*prepare)(NeImplicitProblem* self, const NeDaeArgs* args, PmRealVector* u);
    // work = the block's states (vector 5), then the solution u over its range.
    void (*finish)(NeImplicitProblem* self, const NeDaeArgs* args, const PmRealVector* u,
                   PmRealVector* work);
    // The sizes of the argument blocks the problem accepts.
    NeDaeSizes* (*sizes)(NeDaeSizes* out, const NeImplicitProblem* self);
    // The method's five statistics rows in the caller's numbering.
    void (*translate)(PmMethodStatistics* out, const NeImplicitProblem* self,
                      const PmMethodStatistics* stats);
    void (*destroy)(NeImplicitProblem* self);
};
static_assert(offsetof(NeImplicitProblem, data) == 4 * 8);
static_assert(offsetof(NeImplicitProblem, destroy) == 9 * 8);

struct NeNewtonStep {
    void* state;
    // 0, or the method's code (1 from a continuation that ran out of steps or progress, 2
    // linear algebra, 3 residual not reduced), or 5 when the masked equations contradict each
    // other; on failure args are as they were.
    int (*solve)(NeNewtonStep* self, NeDaeArgs* args);
    void (*statistics)(PmMethodStatistics* out, NeNewtonStep* self);
    void (*notify)(NeNewtonStep* self, double value);
    void (*destroy)(NeNewtonStep* self);
};
static_assert(sizeof(NeNewtonStep) == 5 * 8);

struct NeNewtonStepState {
    PmAllocator* allocator;
    PmRealVector* u;
    PmParamMethodInstance* instance;
    NeImplicitProblem* problem;
    NeImplicitProblem* owned;  // destroyed with the step, or NULL
    PmIntVector* p;            // the run's parameters: vector 1, written back on success
    PmRealVector* state_copy;  // vector 5 (and vector 6 after it when extended)
    uint8_t extended;
    NeDepcolsCheck* depcols;  // or NULL
};
static_assert(offsetof(NeNewtonStepState, extended) == 7 * 8);

// factory: a parameter factory, which stays the caller's. A threshold >= 0 with a problem
// that has a row mask builds the dependent-column check. NULL when an allocation fails.
NeNewtonStep* ne_newton_step_create_full(PmMethodFactory* factory, NeImplicitProblem* problem,
                                         NeImplicitProblem* owned, double threshold,
                                         uint8_t extended, PmAllocator* allocator);
NeNewtonStep* ne_newton_step_create(PmMethodFactory* factory, NeImplicitProblem* problem,
                                    double threshold, PmAllocator* allocator);
// The step owns the problem.
NeNewtonStep* ne_newton_step_create_self_aux(PmMethodFactory* factory, NeImplicitProblem* problem,
                                             double threshold, PmAllocator* allocator);
// Vector 6 (the discrete states) is solved for and written back too.
NeNewtonStep* ne_newton_step_create_extended(PmMethodFactory* factory, NeImplicitProblem* problem,
                                             double threshold, PmAllocator* allocator);

// The solver object the mode iteration drives: one consistent solve on a block with some
// discrete states and modes held fixed (masks of their counts).
struct NeModeSolver {
    void* state;
    int (*solve)(NeModeSolver* self, NeDaeArgs* args, const PmBoolVector* fixed_discrete,
                 const PmBoolVector* fixed_modes);
    void (*statistics)(PmMethodStatistics* out, NeModeSolver* self);
    void (*destroy)(NeModeSolver* self);
};
static_assert(sizeof(NeModeSolver) == 4 * 8);

// A check made before such a solve; its first operation returns nonzero to refuse it.
struct NeSolverGuard {
    int32_t (*check)(NeSolverGuard* self, const NeDaeArgs* args, const PmBoolVector* fixed_discrete,
                     const PmBoolVector* fixed_modes);
    void* state;
};

// A linear solver with the shape of its pattern.
struct NeLinearInstance {
    PmLinearSolver* solver;
    size_t rows;
    size_t nnz;
};
static_assert(sizeof(NeLinearInstance) == 3 * 8);

// NULL when the solver or the holder cannot be made.
NeLinearInstance* ne_linear_instance_create(const PmLinearSolverKind* kind,
                                            const PmSparsityPattern* pattern,
                                            PmAllocator* allocator);
void ne_linear_instance_free(NeLinearInstance* holder, PmAllocator* allocator);
void ne_linear_instance_free_if(NeLinearInstance* holder, PmAllocator* allocator);
// A solver already factored with values, or NULL (also when the factorisation fails).
PmLinearSolver* ne_linear_instance_create_factored(const PmLinearSolverKind* kind,
                                                   const PmSparsityPattern* pattern,
                                                   const PmRealVector* values,
                                                   PmAllocator* allocator);
// Factor with values, then solve into x; 1 on success, else the failing code with x zero.
int ne_linear_factor_solve(NeLinearInstance* holder, PmRealVector* x, const PmRealVector* values,
                           const PmRealVector* b);
