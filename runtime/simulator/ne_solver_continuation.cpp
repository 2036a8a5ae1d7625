// The steady-state continuation of the initial-conditions solve: F(x) + W M (x - x0) = 0
// with W = diag(-e on the differential rows, -1 on the others), solved repeatedly while e
// shrinks a hundredfold after each success and grows a hundredfold after each failure.

#include <cmath>
#include <initializer_list>

#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/simulator/ne_solver_init.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"

namespace {

// Owns the union pattern, the copy of x0, the scratch vectors and the inner problem, all freed by
// free_continuation; the evaluators and both input patterns are borrowed and must outlive it. The
// two views hold this record as their state, so they live here rather than on a stack.
struct Continuation {
    NePatternEvaluator* residual;  // borrowed: methods 12, 18, 1
    NePatternEvaluator* jacobian;
    NePatternEvaluator* mass;
    const PmSparsityPattern* mass_pattern;
    const PmSparsityPattern* jacobian_pattern;
    PmSparsityPattern* sum;  // mass + Jacobian
    PmRealVector* x0;
    // The diagonal of W, set once at creation: -e on the first nd rows and -1 on the rest.
    PmRealVector* weight;
    PmRealVector* dx;  // x - x0, then M (x - x0)
    PmRealVector* mass_values;
    PmRealVector* jacobian_values;
    PmRealVector* work;  // rows of the sum pattern, zero between uses
    // Evaluators handed to the inner problem in place of F and J; each routes back through
    // residual or jacobian below with this record as state.
    NePatternEvaluator residual_view;
    NePatternEvaluator jacobian_view;
    NeImplicitProblem* inner;
    PmAllocator* allocator;
};

// The problem the step sees: the inner range problem with this record's destroy.
struct ContinuationProblem {
    // Kept first so destroy can cast the NeImplicitProblem* it receives back to the wrapper.
    NeImplicitProblem problem;
    Continuation* c;
};

// y += W M (x - x0).
void add_weighted_mass_term(Continuation* c, const NeDaeArgs* args, PmRealVector* y) {
    c->mass->evaluate(args, c->mass_values, c->mass->state);
    // dx spans x0's count, so args->vars must hold at least that many entries.
    for (size_t i = 0; i < c->x0->count; ++i) c->dx->data[i] = args->vars.data[i] - c->x0->data[i];
    // pm_sparse_mul_add accumulates into work, so work must start at zero.
    pm_real_vector_zero(c->work);
    pm_sparse_mul_add(c->work, c->mass_values, c->mass_pattern, c->dx);
    // Clearing each row as it is used keeps work zero for the next call and for jacobian's
    // pm_values_sum. For example, a differential row with weight -1e-8 and (M dx)_i = 2 adds -2e-8
    // to y_i.
    for (size_t i = 0; i < y->count && i < c->work->count; ++i) {
        y->data[i] += c->weight->data[i] * c->work->data[i];
        c->work->data[i] = 0.0;
    }
}

int32_t residual(const NeDaeArgs* args, void* result, void* state) {
    auto* c = static_cast<Continuation*>(state);
    // F(x) is written straight into the result and the mass term is added on top. The evaluator's
    // status is dropped, and this always reports 0.
    c->residual->evaluate(args, result, c->residual->state);
    add_weighted_mass_term(c, args, static_cast<PmRealVector*>(result));
    return 0;
}

// dF/dx + W M on the sum pattern.
int32_t jacobian(const NeDaeArgs* args, void* result, void* state) {
    auto* c = static_cast<Continuation*>(state);
    c->jacobian->evaluate(args, c->jacobian_values, c->jacobian->state);
    c->mass->evaluate(args, c->mass_values, c->mass->state);
    // W is diagonal, so scaling row i of M by weight_i gives the values of W M. M is re-evaluated
    // on every call, so earlier scaling never builds up.
    pm_sparse_scale_rows(c->mass_values, c->mass_pattern, c->weight);
    // The values go onto the union pattern sum, which is the pattern the inner problem was built
    // with.
    pm_values_sum(static_cast<PmRealVector*>(result), c->sum, c->jacobian_values,
                  c->jacobian_pattern, c->mass_values, c->mass_pattern, c->work);
    return 0;
}

// Both views report F's input block, so the inner problem sees the same input layout as the
// residual.
const NeDaeArgs* residual_block(const NePatternEvaluator* self) {
    auto* c = static_cast<Continuation*>(self->state);
    return c->residual->input_block(c->residual);
}

// It accepts a partly built record, since creation zeroes every field first. The allocator is read
// before c itself is released, as the last step.
void free_continuation(Continuation* c) {
    PmAllocator* a = c->allocator;
    if (c->inner) c->inner->destroy(c->inner);
    if (c->sum) pm_pattern_free(c->sum, a);
    for (PmRealVector* v : {c->x0, c->weight, c->dx, c->mass_values, c->jacobian_values, c->work})
        if (v) pm_real_vector_free(v, a);
    a->release(a, c);
}

void destroy(NeImplicitProblem* self) {
    // p->problem is only a copy of the inner problem, so the inner problem is destroyed through
    // its own pointer inside free_continuation.
    auto* p = reinterpret_cast<ContinuationProblem*>(self);
    PmAllocator* a = p->c->allocator;
    free_continuation(p->c);
    a->release(a, p);
}

}  // namespace

NeImplicitProblem* ne_continuation_problem_create(NePatternEvaluator* F, NePatternEvaluator* J,
                                                  NePatternEvaluator* M, NePatternEvaluator* tol,
                                                  NePatternEvaluator* update,
                                                  const PmSparsityPattern* mass_pattern,
                                                  const PmSparsityPattern* jacobian_pattern,
                                                  const PmRealVector* x0, size_t n, size_t nd,
                                                  uint64_t int_count, double e, PmAllocator* a) {
    // After zeroing, any failure below can hand the partial record to free_continuation.
    auto* c = pm_alloc<Continuation>(a, 1);
    if (c == nullptr) return nullptr;
    *c = {};
    c->allocator = a;
    c->residual = F, c->jacobian = J, c->mass = M;
    c->mass_pattern = mass_pattern;
    c->jacobian_pattern = jacobian_pattern;
    c->sum = pm_pattern_sum(mass_pattern, jacobian_pattern, a);
    c->x0 = pm_real_vector_dup(x0, a);
    c->weight = pm_real_vector_new(n, a);
    c->dx = pm_real_vector_new(n, a);
    c->mass_values = pm_real_vector_new(pm_pattern_nnz(mass_pattern), a);
    c->jacobian_values = pm_real_vector_new(pm_pattern_nnz(jacobian_pattern), a);
    c->work = pm_real_vector_new(mass_pattern->m, a);
    auto* p = pm_alloc<ContinuationProblem>(a, 1);
    // All allocations are checked at once; an x0 whose length is not n is refused as well.
    if (!c->sum || !c->x0 || !c->weight || !c->dx || !c->mass_values || !c->jacobian_values ||
        !c->work || !p || x0->count != n) {
        pm_release(a, p);
        free_continuation(c);
        return nullptr;
    }
    // For example, n = 3, nd = 2 and e = 1e-8 give weight {-1e-8, -1e-8, -1}.
    for (size_t i = 0; i < n; ++i) c->weight->data[i] = i < nd ? -e : -1.0;
    c->residual_view = {c, residual, residual_block, nullptr};
    c->jacobian_view = {c, jacobian, residual_block, nullptr};
    c->inner = ne_implicit_problem_create(&c->residual_view, &c->jacobian_view, tol, update, c->sum,
                                          0, n, int_count, a);
    if (c->inner == nullptr) {
        a->release(a, p);
        free_continuation(c);
        return nullptr;
    }
    // The caller gets a copy of the inner problem whose destroy frees the wrapper, the record and
    // the inner problem together.
    p->problem = *c->inner;
    p->problem.destroy = destroy;
    p->c = c;
    return &p->problem;
}

namespace {

// One continuation solve at parameter e over the record's evaluators.
int solve_at(void* context, NeDaeArgs* args, double e) {
    auto* s = static_cast<NeSolver*>(context);
    NeSolverPrivate* p = ne_solver_private(s);
    NeSolverNumerics* nm = p->numerics;
    NeSystem* system = p->system;
    PmAllocator* a = p->allocator;
    // x0 is the current point, duplicated inside the create call, so the step moving args->vars
    // does not move x0. After a failure the caller has already restored the last good point.
    NeImplicitProblem* problem = ne_continuation_problem_create(
        nm->residual, nm->jacobian, nm->mass, nm->tolerances, nm->discrete_update, nm->mass_pattern,
        nm->jacobian_pattern, &args->vars, system->w1_variables, system->w3_differential,
        system->w7_int_args, e, a);
    NeNewtonStep* step = problem ? ne_newton_step_create_for_config_sqrt(
                                       &nm->config, problem, p->kind, nm->direct_step != 0, a)
                                 : nullptr;
    // A new problem and step are built for each e; failure to build either counts as status 1.
    const int status = step ? step->solve(step, args) : 1;
    if (step) step->destroy(step);
    if (problem) problem->destroy(problem);
    return status;
}

}  // namespace

const char* ne_steady_state_continue(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree,
                                     NeContinuationSolve solve, void* context) {
    NeSolverNumerics* nm = ne_solver_private(s)->numerics;
    PmAllocator* a = ne_solver_private(s)->allocator;
    // Passes are counted down on every pass but checked only after a failure, so successes alone
    // never exhaust the budget.
    int64_t budget =
        static_cast<int64_t>(ne_continuation_sqrt_count(nm->config.continuation_budget)) + 14;
    PmRealVector* good = pm_real_vector_dup(&args->vars, a);
    if (good == nullptr) return ne_message(59);
    double e = 1e-8;
    bool first = true;
    const char* result = nullptr;
    // An interrupt ends the loop with the last result; before any pass that result is NULL.
    while (!pm_interrupt_requested()) {
        // Trace from 1e-8: a success gives 1e-10 and stops at once with NULL. Ten straight
        // failures go 1e-8, 1e-6 … up to 1e10, then 1e12 ends the loop.
        const int status = solve(context, args, e);
        if (status == 0) {
            // good always holds the latest converged point, and each failure restarts from it.
            pm_real_vector_copy(good, &args->vars);
            result = nullptr;
            e = e / 100.0;
        } else {
            // Only a first-pass failure gets the full host report. Later failures use the bare
            // status message: 2 gives 58, 3 gives 60, anything else 59. A later success clears it,
            // so the result reflects the last pass.
            result =
                first ? ne_solve_failure_report(s, tree, ne_host_hooks()->h0_consistent_init_report,
                                                nullptr, args, status)
                      : ne_message(status == 2   ? 58
                                   : status == 3 ? 60
                                                 : 59);
            if (budget <= 0) break;
            pm_real_vector_copy_into(&args->vars, good);
            e = e * 100.0;
        }
        // e moves in hundredfold steps from 1e-8 (the bounds leave room for their rounding):
        // done once a success takes it below its start, given up past 1e11.
        if (!(9e-9 < e && e <= 1.1e11)) break;
        first = false;
        --budget;
    }
    pm_real_vector_free(good, a);
    return result;
}

const char* ne_steady_state_continuation(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    // The record's own evaluators, solved by solve_at, with the record as context.
    return ne_steady_state_continue(s, args, tree, solve_at, s);
}
