#pragma once
// The small builders from which solver records assemble their nonlinear methods: the Newton
// pairs (a full-step try, then a damped one), continuation around them, the configured
// choice between a linear step, a fixed Newton count and continuation, the Newton steps over
// implicit problems, the refresh-policy choice and the row partition of method 39.

#include <cstdint>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/evaluators/ne_refresh_policy.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// Iteration limits of the Newton pair: 100 iterations with the full step alone, then 100
// trying up to 40 step lengths (1 down to 2^-39) each.
inline constexpr uint64_t NE_NEWTON_PAIR_ITERATIONS = 100;
inline constexpr uint64_t NE_NEWTON_PAIR_DAMPED_HALVINGS = 40;
// Predictor order of every continuation the engine builds.
inline constexpr uint64_t NE_CONTINUATION_ORDER = 2;

// Each returns NULL when an allocation fails (nothing left allocated).
PmMethodFactory* ne_newton_pair_factory(const PmLinearSolverKind* kind, PmAllocator* allocator);
PmMethodFactory* ne_newton_pair_factory_norm_skip(const PmLinearSolverKind* kind, uint64_t k_norm,
                                                  PmAllocator* allocator);
PmMethodFactory* ne_newton_pair_factory_solve_skip(const PmLinearSolverKind* kind, uint64_t k_block,
                                                   PmAllocator* allocator);
PmMethodFactory* ne_continuation_newton_factory(const PmLinearSolverKind* kind, uint64_t count,
                                                PmAllocator* allocator);
PmMethodFactory* ne_continuation_newton_factory_norm_skip(const PmLinearSolverKind* kind,
                                                          uint64_t count, uint64_t k_norm,
                                                          PmAllocator* allocator);
PmMethodFactory* ne_continuation_newton_factory_solve_skip(const PmLinearSolverKind* kind,
                                                           uint64_t count, uint64_t k_block,
                                                           PmAllocator* allocator);
// linear: the one-step linear method; else with the fixed-iteration flag a fixed Newton
// count; else continuation with the configured budget.
PmMethodFactory* ne_config_newton_factory(const NeSolverConfig* config,
                                          const PmLinearSolverKind* kind, bool linear,
                                          PmAllocator* allocator);

// Newton steps over an implicit problem (which stays the caller's), threshold -1.
NeNewtonStep* ne_newton_step_create_for_config(const NeSolverConfig* config,
                                               NeImplicitProblem* problem,
                                               const PmLinearSolverKind* kind, bool linear,
                                               PmAllocator* allocator);
// The same with a continuation count of ceil(sqrt(budget)).
NeNewtonStep* ne_newton_step_create_for_config_sqrt(const NeSolverConfig* config,
                                                    NeImplicitProblem* problem,
                                                    const PmLinearSolverKind* kind, bool linear,
                                                    PmAllocator* allocator);
// The parameters stay fixed during the run.
NeNewtonStep* ne_newton_step_create_one_index_map(const NeSolverConfig* config,
                                                  NeImplicitProblem* problem,
                                                  const PmLinearSolverKind* kind, bool linear,
                                                  PmAllocator* allocator);
// The parameters follow the point through the problem's update.
NeNewtonStep* ne_newton_step_create_two_index_maps(const NeSolverConfig* config,
                                                   NeImplicitProblem* problem,
                                                   const PmLinearSolverKind* kind, bool linear,
                                                   PmAllocator* allocator);
// One full Newton step.
NeNewtonStep* ne_newton_step_create_unit(NeImplicitProblem* problem, const PmLinearSolverKind* kind,
                                         PmAllocator* allocator);

// The continuation count of the sqrt variant: ceil(sqrt(budget)), 0 for a budget <= 0.
uint64_t ne_continuation_sqrt_count(int64_t budget);

// on_request wins over always; with neither, the on-change policy over the sizes.
NeRefreshPolicy* ne_refresh_policy_select(const NeDaeSizes* sizes, bool always, bool on_request,
                                          PmAllocator* allocator);

// One class per row of the pattern: rows with the same column set share a class, numbered
// in order of first appearance. Mode 2 first unites the two column halves.
PmIntVector* ne_pattern_row_classes(const PmSparsityPattern* pattern, int32_t mode,
                                    PmAllocator* allocator);
// Row classes of method 39 on the zero block (mode 2 when flag byte 5 is set). NULL when an
// evaluation or allocation fails.
PmIntVector* ne_system_block_partition(NeSystem* system, PmAllocator* allocator);
