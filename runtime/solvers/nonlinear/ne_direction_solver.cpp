// Direction solvers: an iteration matrix evaluated and factored at every solve.
#include "runtime/solvers/nonlinear/ne_direction_solver.h"

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

namespace {

// k is the number of leading unknowns and equations that block_solve works on.
struct DirectionState {
    NeSystem* system;
    PmAllocator* allocator;
    NeIterationSystem it;
    NeLinearInstance* linear;
    size_t k;  // block variant: the leading entries solved for
};

// Evaluates the residual and the iteration matrix at args, then factors and solves into out. A
// linear result of 1 becomes 0, any other result 1.
int full_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<DirectionState*>(state);
    NeIterationSystem& it = s->it;
    it.residual->evaluate(args, it.r, it.residual->state);
    pm_expr_evaluate(it.matrix, args, it.values);
    return ne_linear_factor_solve(s->linear, out, it.values, it.r) == 1 ? 0 : 1;
}

// Solves only the leading k×k block. head and rhs are views over the first k entries of out and
// it.r, so nothing is copied. out is zeroed first, so its entries past k come back as 0.
int block_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<DirectionState*>(state);
    NeIterationSystem& it = s->it;
    pm_real_vector_zero(out);
    it.residual->evaluate(args, it.r, it.residual->state);
    pm_expr_evaluate(it.matrix, args, it.values);
    PmRealVector head{s->k, out->data};
    PmRealVector rhs{s->k, it.r->data};
    return ne_linear_factor_solve(s->linear, &head, it.values, &rhs) == 1 ? 0 : 1;
}

// No counters are kept.
void statistics(PmMethodStatistics* out, NeDirectionSolver*) { *out = pm_method_statistics_none(); }

// Frees the iteration system and, when one exists, the linear instance.
void state_free(DirectionState* s) {
    PmAllocator* al = s->allocator;
    ne_iteration_system_free(&s->it, al);
    ne_linear_instance_free_if(s->linear, al);
    pm_release(al, s);
}

void destroy(NeDirectionSolver* self) {
    auto* s = static_cast<DirectionState*>(self->state);
    PmAllocator* al = s->allocator;
    state_free(s);
    pm_release(al, self);
}

// Finishes a state whose iteration system was built (built true) or not: the linear instance.
NeDirectionSolver* finish(DirectionState* s, bool built, const PmLinearSolverKind* kind,
                          int (*solve)(const NeDaeArgs*, PmRealVector*, void*)) {
    PmAllocator* al = s->allocator;
    // The linear instance is created from the matrix pattern only when the system was built.
    // Otherwise, or when an allocation fails, the state is freed and null returned.
    if (built) s->linear = ne_linear_instance_create(kind, s->it.matrix->pattern, al);
    auto* self = s->linear ? pm_alloc<NeDirectionSolver>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, solve, statistics, destroy};
    return self;
}

}  // namespace

// Full variant: the iteration system is built from patterns a and b before finish, so the linear
// instance can take its matrix pattern.
NeDirectionSolver* ne_direction_solver_create(NeSystem* system, const PmSparsityPattern* a,
                                              const PmSparsityPattern* b,
                                              const PmLinearSolverKind* kind,
                                              int32_t include_inputs, PmAllocator* al) {
    auto* s = pm_alloc<DirectionState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    s->k = system->w1_variables;
    const bool built = ne_iteration_system_create(&s->it, system, a, b, include_inputs, al);
    return finish(s, built, kind, full_solve);
}

NeDirectionSolver* ne_direction_solver_create_block(NeSystem* system,
                                                    const PmLinearSolverKind* kind,
                                                    PmAllocator* al) {
    auto* s = pm_alloc<DirectionState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    s->k = system->w3_differential;
    s->it.residual = ne_pattern_evaluator_create(system, NE_M12_RESIDUAL, al);
    PmMatrixExpr* M = ne_method_evaluator_create(system, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, al);
    // The matrix is the leading k×k block (k = w3_differential) of the mass-matrix expression. It
    // stays null when the evaluator could not be created.
    s->it.matrix = M ? pm_expr_block(M, 0, s->k, 0, s->k, al) : nullptr;
    const bool built = ne_iteration_system_finish(&s->it, system->w2_equations, al);
    return finish(s, built, kind, block_solve);
}
