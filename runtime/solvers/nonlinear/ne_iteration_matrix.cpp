// The iteration-matrix function and the rate solver that factors it once.
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"

#include "runtime/engine/ne_flag_set.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// Adds M on pattern a to the Jacobian on pattern b, cut to rows k..n with its shape kept. The
// result has M's values in every row and Jacobian values only in rows k..n-1. If either evaluator
// fails, both are destroyed and NULL is returned.
PmMatrixExpr* ne_iteration_matrix_matfun_create(NeSystem* system, const PmSparsityPattern* a,
                                                const PmSparsityPattern* b, PmAllocator* al) {
    const size_t n = system->w1_variables;
    const size_t k = system->w3_differential;
    PmMatrixExpr* M = ne_method_evaluator_create_with_pattern(system, NE_M1_MASS_VALUES, a, al);
    PmMatrixExpr* J = ne_method_evaluator_create_with_pattern(system, NE_M18_DFDX_VALUES, b, al);
    if (!M || !J) {
        pm_expr_destroy(M);
        pm_expr_destroy(J);
        return nullptr;
    }
    return pm_expr_sum(M, pm_expr_block_keep_shape(J, k, n, 0, n, al), al);
}

bool ne_iteration_system_create(NeIterationSystem* out, NeSystem* system,
                                const PmSparsityPattern* a, const PmSparsityPattern* b,
                                int32_t include_inputs, PmAllocator* al) {
    // The residual is the rate right-hand side, with the input term added when include_inputs is
    // nonzero. r is sized to the variable count.
    out->residual = ne_matrix_pair_evaluator_create(system, include_inputs != 0, al);
    out->matrix = ne_iteration_matrix_matfun_create(system, a, b, al);
    return ne_iteration_system_finish(out, system->w1_variables, al);
}

bool ne_iteration_system_finish(NeIterationSystem* s, size_t r_count, PmAllocator* al) {
    // r is allocated before the check, so a false return can leave some members set;
    // ne_iteration_system_free releases whichever exist. values holds one entry per nonzero of the
    // matrix pattern.
    s->r = pm_real_vector_new(r_count, al);
    if (!s->residual || !s->matrix || !s->r) return false;
    s->values = pm_real_vector_new(pm_pattern_nnz(s->matrix->pattern), al);
    return s->values != nullptr;
}

void ne_iteration_system_free(NeIterationSystem* s, PmAllocator* al) {
    if (s->residual) s->residual->destroy(s->residual);
    pm_real_vector_free(s->r, al);
    pm_expr_destroy(s->matrix);
    pm_real_vector_free(s->values, al);
}

namespace {

struct RateState {
    NeSystem* system;
    PmAllocator* allocator;
    NeIterationSystem it;
    PmLinearSolver* solver;  // factored at creation, or NULL when the matrix is singular
};

int rate_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<RateState*>(state);
    NeIterationSystem& it = s->it;
    // Only the residual is evaluated per call; the matrix values stay those factored at creation.
    // Returns 0 only when the factorisation exists and its solve reports 1.
    it.residual->evaluate(args, it.r, it.residual->state);
    if (s->solver && s->solver->solve(s->solver, it.values->data, out->data, it.r->data) == 1)
        return 0;
    return 1;
}

// The rate solver reports no rows of its own.
void rate_statistics(PmMethodStatistics* out, NeDirectionSolver*) {
    *out = pm_method_statistics_none();
}

void rate_free(RateState* s) {
    PmAllocator* al = s->allocator;
    ne_iteration_system_free(&s->it, al);
    pm_linear_solver_destroy(s->solver);
    pm_release(al, s);
}

void rate_destroy(NeDirectionSolver* self) {
    auto* s = static_cast<RateState*>(self->state);
    // The allocator is read before rate_free releases the state.
    PmAllocator* al = s->allocator;
    rate_free(s);
    pm_release(al, self);
}

// Method 66 on a zero block: any algebraic equation flagged?
bool algebraic_flagged(NeSystem* system, PmAllocator* al, bool* failed) {
    NeDaeArgs* zero = ne_system_zero_args(system, al);
    PmBoolVector* flags = pm_bool_vector_new(system->w2_equations, al);
    *failed = !zero || !flags;
    bool flagged = false;
    if (!*failed) {
        system->method[NE_M66_NONCONST_DFDX](system, zero, flags);
        // Only rows from w3_differential onward count, so flags on differential rows do not block
        // creation.
        for (size_t i = system->w3_differential; i < flags->count; ++i)
            flagged = flagged || flags->data[i] != 0;
    }
    pm_bool_vector_free(flags, al);
    if (zero) ne_dae_args_free(zero, al);
    return flagged;
}

}  // namespace

NeDirectionSolver* ne_linear_system_solver_create(NeSystem* system, const PmSparsityPattern* a,
                                                  const PmSparsityPattern* b,
                                                  const PmLinearSolverKind* kind,
                                                  int32_t include_inputs, PmAllocator* al) {
    // Requires the mass flag and no flagged algebraic row. Only then is the matrix built and
    // factored once and reused by every solve.
    if (!system->f2_mass_constant) return nullptr;
    bool failed = false;
    if (algebraic_flagged(system, al, &failed) || failed) return nullptr;
    auto* s = pm_alloc<RateState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    const bool built = ne_iteration_system_create(&s->it, system, a, b, include_inputs, al);
    auto* self = built ? pm_alloc<NeDirectionSolver>(al, 1) : nullptr;
    if (!self) {
        // rate_free also releases a partly built iteration system.
        rate_free(s);
        return nullptr;
    }
    PmMatrixExpr* matrix = s->it.matrix;
    // Evaluated at the matrix's own argument block. A singular matrix leaves solver NULL, yet the
    // solver is still returned, and each solve then returns 1.
    pm_expr_evaluate(matrix, pm_expr_args(matrix), s->it.values);
    s->solver = ne_linear_instance_create_factored(kind, matrix->pattern, s->it.values, al);
    *self = {s, rate_solve, rate_statistics, rate_destroy};
    return self;
}
