/*
 * Assembles nonlinear method factories from smaller ones and wraps them into Newton steps over
 * implicit problems. A Newton pair hands a full-step-only method and then a damped one to a
 * sequence factory. Continuation wraps a pair together with a shift factory. The configured
 * builder picks a linear step, a fixed Newton count or continuation. The step builders pass the
 * chosen factory through an adapter into a Newton step, then destroy the factory; each wrapper
 * along the way takes over the factory it is given. The file also picks a refresh policy and
 * groups pattern rows that have equal column sets.
 */
#include "runtime/solvers/nonlinear/ne_solver_factories.h"

#include <cmath>
#include <new>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/solvers/nonlinear/ne_continuation.h"
#include "runtime/solvers/nonlinear/ne_newton.h"

namespace {

// Newton variants of the pair: plain, with a norm tail, with a block reduction.
enum class Variant { Plain, NormSkip, SolveSkip };

// lengths: the step lengths tried per iteration (1 the full step alone).
PmMethodFactory* newton(Variant v, const PmLinearSolverKind* kind, uint64_t lengths, uint64_t k,
                        PmAllocator* a) {
    // Every variant gets the same iteration cap; k is passed only to the norm and block variants.
    const uint64_t it = NE_NEWTON_PAIR_ITERATIONS;
    switch (v) {
        case Variant::NormSkip:
            return ne_newton_factory_norm_skip(a, kind, it, lengths, k, 0, 1);
        case Variant::SolveSkip:
            return ne_newton_factory_block(a, kind, it, lengths, k, 0, 1);
        default:
            return ne_newton_factory(a, kind, it, lengths, 0, 1);
    }
}

PmMethodFactory* pair(Variant v, const PmLinearSolverKind* kind, uint64_t k, PmAllocator* a) {
    // first tries the full step alone; second tries up to 40 step lengths per iteration. The
    // sequence is given them in that order.
    PmMethodFactory* first = newton(v, kind, 1, k, a);
    PmMethodFactory* second = newton(v, kind, NE_NEWTON_PAIR_DAMPED_HALVINGS, k, a);
    if (first && second) {
        // The sequence takes both over, and destroys them itself when it cannot be made.
        return pm_sequence_factory_new(a, 2, first, second);
    }
    if (first) first->destroy(first);
    if (second) second->destroy(second);
    return nullptr;
}

PmMethodFactory* continuation(PmMethodFactory* inner, uint64_t count, PmAllocator* a) {
    if (inner == nullptr) return nullptr;
    // inner is taken over: if the shift factory cannot be made, inner is destroyed here.
    PmMethodFactory* shift = pm_shift_factory_new(a);
    if (shift == nullptr) {
        inner->destroy(inner);
        return nullptr;
    }
    return ne_continuation_solver_factory_create(a, shift, inner, count, NE_CONTINUATION_ORDER);
}

uint64_t budget_of(const NeSolverConfig* config) {
    // A budget of zero or below gives a count of 0.
    return config->continuation_budget > 0 ? static_cast<uint64_t>(config->continuation_budget) : 0;
}

// The step creates its instance from the parameter factory, which is then no longer needed.
NeNewtonStep* step_over(PmMethodFactory* param_factory, NeImplicitProblem* problem,
                        PmAllocator* a) {
    if (param_factory == nullptr) return nullptr;
    // A threshold of -1 builds no dependent-column check.
    NeNewtonStep* step = ne_newton_step_create(param_factory, problem, -1.0, a);
    // Destroyed whether or not the step was made, so the parameter factory never outlives this
    // call.
    param_factory->destroy(param_factory);
    return step;
}

// The adapter takes over inner, also when it cannot be built.
PmMethodFactory* adapt(PmMethodFactory* inner, PmAllocator* a) {
    return inner == nullptr ? nullptr : pm_adapter_factory_new(inner, a);
}

PmMethodFactory* linear_or_continuation(const PmLinearSolverKind* kind, bool linear, uint64_t count,
                                        PmAllocator* a) {
    if (linear) return pm_linear_step_factory_new(a, kind);
    return ne_continuation_newton_factory(kind, count, a);
}

}  // namespace

PmMethodFactory* ne_newton_pair_factory(const PmLinearSolverKind* kind, PmAllocator* a) {
    return pair(Variant::Plain, kind, 0, a);
}
PmMethodFactory* ne_newton_pair_factory_norm_skip(const PmLinearSolverKind* kind, uint64_t k_norm,
                                                  PmAllocator* a) {
    return pair(Variant::NormSkip, kind, k_norm, a);
}
PmMethodFactory* ne_newton_pair_factory_solve_skip(const PmLinearSolverKind* kind, uint64_t k_block,
                                                   PmAllocator* a) {
    return pair(Variant::SolveSkip, kind, k_block, a);
}

PmMethodFactory* ne_continuation_newton_factory(const PmLinearSolverKind* kind, uint64_t count,
                                                PmAllocator* a) {
    return continuation(ne_newton_pair_factory(kind, a), count, a);
}
PmMethodFactory* ne_continuation_newton_factory_norm_skip(const PmLinearSolverKind* kind,
                                                          uint64_t count, uint64_t k_norm,
                                                          PmAllocator* a) {
    return continuation(ne_newton_pair_factory_norm_skip(kind, k_norm, a), count, a);
}
PmMethodFactory* ne_continuation_newton_factory_solve_skip(const PmLinearSolverKind* kind,
                                                           uint64_t count, uint64_t k_block,
                                                           PmAllocator* a) {
    return continuation(ne_newton_pair_factory_solve_skip(kind, k_block, a), count, a);
}

PmMethodFactory* ne_config_newton_factory(const NeSolverConfig* config,
                                          const PmLinearSolverKind* kind, bool linear,
                                          PmAllocator* a) {
    if (linear) return pm_linear_step_factory_new(a, kind);
    if (config->fixed_iteration) {
        const uint64_t n =
            config->newton_iterations > 0 ? static_cast<uint64_t>(config->newton_iterations) : 0;
        return ne_newton_factory(a, kind, n, 1, 1, 0);
    }
    // When the step is neither linear nor fixed, this builds continuation over a plain Newton pair
    // with the configured budget.
    return ne_continuation_newton_factory(kind, budget_of(config), a);
}

uint64_t ne_continuation_sqrt_count(int64_t budget) {
    if (budget <= 0) return 0;
    // Example: budget 10 gives sqrt 3.16, truncated to 3; since 9 < 10 it is raised to 4. Budget
    // 16 gives 4, and neither loop moves it.
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(budget)));
    // Exact integer ceiling whatever the rounding of the square root.
    while (r * r > static_cast<uint64_t>(budget)) --r;
    while (r * r < static_cast<uint64_t>(budget)) ++r;
    return r;
}

NeNewtonStep* ne_newton_step_create_for_config(const NeSolverConfig* config,
                                               NeImplicitProblem* problem,
                                               const PmLinearSolverKind* kind, bool linear,
                                               PmAllocator* a) {
    // Builds from the inside out: the linear or continuation factory, then the adapter around it,
    // then the step. A NULL at any stage passes through as NULL.
    return step_over(adapt(linear_or_continuation(kind, linear, budget_of(config), a), a), problem,
                     a);
}

NeNewtonStep* ne_newton_step_create_for_config_sqrt(const NeSolverConfig* config,
                                                    NeImplicitProblem* problem,
                                                    const PmLinearSolverKind* kind, bool linear,
                                                    PmAllocator* a) {
    // The raw budget goes in rather than budget_of's value, because the sqrt count clamps
    // nonpositive budgets itself.
    const uint64_t count = ne_continuation_sqrt_count(config->continuation_budget);
    return step_over(adapt(linear_or_continuation(kind, linear, count, a), a), problem, a);
}

NeNewtonStep* ne_newton_step_create_one_index_map(const NeSolverConfig* config,
                                                  NeImplicitProblem* problem,
                                                  const PmLinearSolverKind* kind, bool linear,
                                                  PmAllocator* a) {
    // Unlike the two-map builder, this wraps with the problem adapter, which copies the run's
    // parameters into the problem before each run and keeps them for every evaluation of that run.
    PmMethodFactory* inner = ne_config_newton_factory(config, kind, linear, a);
    // The adapter takes over inner, also when it cannot be built.
    PmMethodFactory* f = inner ? ne_problem_adapter_factory_create(inner, a) : nullptr;
    return step_over(f, problem, a);
}

NeNewtonStep* ne_newton_step_create_two_index_maps(const NeSolverConfig* config,
                                                   NeImplicitProblem* problem,
                                                   const PmLinearSolverKind* kind, bool linear,
                                                   PmAllocator* a) {
    // Wraps the configured factory with pm_adapter_factory_new instead of the problem adapter.
    return step_over(adapt(ne_config_newton_factory(config, kind, linear, a), a), problem, a);
}

NeNewtonStep* ne_newton_step_create_unit(NeImplicitProblem* problem, const PmLinearSolverKind* kind,
                                         PmAllocator* a) {
    // One iteration with a single step length, the full step.
    return step_over(adapt(ne_newton_factory(a, kind, 1, 1, 1, 1), a), problem, a);
}

NeRefreshPolicy* ne_refresh_policy_select(const NeDaeSizes* sizes, bool always, bool on_request,
                                          PmAllocator* a) {
    if (on_request) return ne_refresh_policy_on_request(a);
    if (always) return ne_refresh_policy_always(a);
    return ne_refresh_policy_on_change(sizes, a);
}

PmIntVector* ne_pattern_row_classes(const PmSparsityPattern* p, int32_t mode, PmAllocator* a) {
    const size_t m = p->m;
    const size_t half = p->n / 2;
    // The pattern is read as compressed columns: jc[c] to jc[c+1] bound the row indices ir of
    // column c. In mode 2 only the first half of the columns is walked, and column j also takes
    // the entries of column j + half.
    const size_t ncols = mode == 2 ? half : p->n;
    // Column set of every row, in ascending column order without repeats.
    std::vector<std::vector<size_t>> rows;
    try {
        rows.resize(m);
        for (size_t j = 0; j < ncols; ++j) {
            for (int pass = 0; pass < (mode == 2 ? 2 : 1); ++pass) {
                const size_t c = j + pass * half;
                for (int32_t k = p->jc[c]; k < p->jc[c + 1]; ++k) {
                    auto& r = rows[static_cast<size_t>(p->ir[k])];
                    // Columns arrive in ascending j, and both passes for one j run back to back,
                    // so a repeat can only be the last entry. Example with n 4 in mode 2: entries
                    // in columns 0 and 2 of a row both give j 0, which is stored once.
                    if (r.empty() || r.back() != j) r.push_back(j);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return nullptr;  // as when the classes cannot be had: the caller frees the pattern
    }
    PmIntVector* classes = pm_int_vector_new(m, a);
    if (classes == nullptr) return nullptr;
    int32_t next = 0;
    // Each row takes the class of the first earlier row with an equal column set, else a new
    // number; rows {0}, {1}, {0} give classes 0, 1, 0. The search compares against every earlier
    // row.
    for (size_t i = 0; i < m; ++i) {
        int32_t c = -1;
        for (size_t k = 0; k < i && c < 0; ++k)
            if (rows[k] == rows[i]) c = classes->data[k];
        classes->data[i] = c >= 0 ? c : next++;
    }
    return classes;
}

PmIntVector* ne_system_block_partition(NeSystem* system, PmAllocator* a) {
    // The pattern is evaluated on the block from ne_system_zero_args, which is freed before the
    // result is checked.
    NeDaeArgs* args = ne_system_zero_args(system, a);
    if (args == nullptr) return nullptr;
    auto* pattern = static_cast<PmSparsityPattern*>(
        system->w400_eval_into_new(system, args, a, NE_M39_Y_BLOCKS_PATTERN));
    ne_dae_args_free(args, a);
    if (pattern == nullptr) return nullptr;
    // Mode 2 unites the column halves when the system has input derivatives. The pattern is
    // released through the system's own free entry for that method.
    PmIntVector* classes = ne_pattern_row_classes(pattern, system->f5_input_derivatives ? 2 : 1, a);
    system->free[NE_M39_Y_BLOCKS_PATTERN](pattern, a);
    return classes;
}
