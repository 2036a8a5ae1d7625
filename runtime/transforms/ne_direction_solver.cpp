// Direction solvers: an iteration matrix evaluated and factored at every solve.
#include "runtime/transforms/ne_direction_solver.h"

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/ne_iteration_matrix.h"
#include "runtime/transforms/ne_evaluators.h"
#include "runtime/transforms/ne_newton_step.h"

namespace {

// The residual evaluator, matrix expression and linear instance are all owned and freed with the
// state. r and values are work vectors refilled on each solve.
struct DirectionState {
    NeSystem* system;
    PmAllocator* allocator;
    NePatternEvaluator* residual;
    PmRealVector* r;
    PmMatrixExpr* matrix;
    PmRealVector* values;
    NeLinearInstance* linear;
    size_t k;  // block variant: the leading entries solved for
};

// Evaluates the residual and the matrix values at args, then factors and solves in one call. The
// linear layer's 1 (success) becomes 0, and anything else becomes 1.
int full_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<DirectionState*>(state);
    s->residual->evaluate(args, s->r, s->residual->state);
    pm_expr_evaluate(s->matrix, args, s->values);
    return ne_linear_factor_solve(s->linear, out, s->values, s->r) == 1 ? 0 : 1;
}

// out is zeroed first, so entries past k stay 0. Only the leading k residual entries are solved
// against the leading k×k mass block, giving x' for those variables.
int block_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<DirectionState*>(state);
    pm_real_vector_zero(out);
    s->residual->evaluate(args, s->r, s->residual->state);
    pm_expr_evaluate(s->matrix, args, s->values);
    PmRealVector head{s->k, out->data};
    PmRealVector rhs{s->k, s->r->data};
    return ne_linear_factor_solve(s->linear, &head, s->values, &rhs) == 1 ? 0 : 1;
}

// These solvers keep no statistics of their own.
void statistics(PmMethodStatistics* out, NeDirectionSolver*) { *out = pm_method_statistics_none(); }

// Also used on failed builds, so each piece may be missing.
void state_free(DirectionState* s) {
    PmAllocator* al = s->allocator;
    if (s->residual) s->residual->destroy(s->residual);
    pm_real_vector_free(s->r, al);
    pm_expr_destroy(s->matrix);
    pm_real_vector_free(s->values, al);
    ne_linear_instance_free_if(s->linear, al);
    pm_release(al, s);
}

void destroy(NeDirectionSolver* self) {
    auto* s = static_cast<DirectionState*>(self->state);
    PmAllocator* al = s->allocator;
    state_free(s);
    pm_release(al, self);
}

// Finishes a state whose residual and matrix are set (or NULL): vectors, linear instance.
NeDirectionSolver* finish(DirectionState* s, size_t r_count, const PmLinearSolverKind* kind,
                          int (*solve)(const NeDaeArgs*, PmRealVector*, void*)) {
    PmAllocator* al = s->allocator;
    s->r = pm_real_vector_new(r_count, al);
    bool ok = s->residual && s->matrix && s->r;
    if (ok) {
        s->values = pm_real_vector_new(pm_pattern_nnz(s->matrix->pattern), al);
        s->linear = ne_linear_instance_create(kind, s->matrix->pattern, al);
        ok = s->values && s->linear;
    }
    auto* self = ok ? pm_alloc<NeDirectionSolver>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, solve, statistics, destroy};
    return self;
}

}  // namespace

// The residual comes from the matrix-pair evaluator, including inputs when include_inputs is
// nonzero. The iteration matrix comes from patterns a and b; r holds one entry per variable.
NeDirectionSolver* ne_direction_solver_create(NeSystem* system, const PmSparsityPattern* a,
                                              const PmSparsityPattern* b,
                                              const PmLinearSolverKind* kind,
                                              int32_t include_inputs, PmAllocator* al) {
    auto* s = pm_alloc<DirectionState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    s->residual = ne_matrix_pair_evaluator_create(system, include_inputs != 0, al);
    s->matrix = ne_iteration_matrix_matfun_create(system, a, b, al);
    s->k = system->w1_variables;
    return finish(s, system->w1_variables, kind, full_solve);
}

NeDirectionSolver* ne_direction_solver_create_block(NeSystem* system,
                                                    const PmLinearSolverKind* kind,
                                                    PmAllocator* al) {
    auto* s = pm_alloc<DirectionState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    // k is the count of differential variables, which sets both the mass block size and how much
    // of out is solved.
    s->k = system->w3_differential;
    s->residual = ne_pattern_evaluator_create(system, NE_M12_RESIDUAL, al);
    PmMatrixExpr* M = ne_method_evaluator_create(system, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, al);
    s->matrix = M ? pm_expr_block(M, 0, s->k, 0, s->k, al) : nullptr;
    // r is sized by the equation count, while only its leading k entries enter the block solve.
    return finish(s, system->w2_equations, kind, block_solve);
}
