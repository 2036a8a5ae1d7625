// The rate solver: y = M_dd^-1 F_d, then the algebraic rates from differentiating the
// algebraic rows, (J_a - M) z = -(J_t + J_u u' + J_d y).
#include "runtime/solvers/nonlinear/ne_implicit_solver.h"

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/evaluators/ne_triple_evaluator.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

namespace {

// r first holds the residual and is later overwritten with -(J_t + J_u u' + J_d y). y carries the
// d differential rates from the first solve into the second.
struct RateState {
    NeSystem* system;
    PmAllocator* allocator;
    PmRealVector* r;
    PmRealVector* y;
    NeTripleEvaluator* triple;
    PmMatrixExpr* A;
    PmRealVector* a_values;
    PmLinearSolver* a_solver;  // NULL when A is singular
    PmSparsityPattern* mass_block;
    PmRealVector* mass_block_values;
    PmLinearSolver* mass_solver;  // NULL when the mass block is singular
};

void state_free(RateState* s) {
    PmAllocator* al = s->allocator;
    pm_linear_solver_destroy(s->a_solver);
    pm_linear_solver_destroy(s->mass_solver);
    pm_real_vector_free(s->r, al);
    pm_real_vector_free(s->y, al);
    pm_real_vector_free(s->a_values, al);
    pm_real_vector_free(s->mass_block_values, al);
    if (s->mass_block) pm_pattern_free(s->mass_block, al);
    pm_expr_destroy(s->A);
    ne_triple_evaluator_free(s->triple, al);
    pm_release(al, s);
}

// Runs method 66 on a zero argument block and reports whether any flag is set, checking every
// equation, differential rows included. failed is set when either allocation fails, and both are
// freed either way.
bool any_flag_66(NeSystem* sys, PmAllocator* al, bool* failed) {
    NeDaeArgs* zero = ne_system_zero_args(sys, al);
    PmBoolVector* flags = pm_bool_vector_new(sys->w2_equations, al);
    *failed = !zero || !flags;
    bool any = false;
    if (!*failed) {
        sys->method[NE_M66_NONCONST_DFDX](sys, zero, flags);
        for (size_t i = 0; i < flags->count; ++i) any = any || flags->data[i] != 0;
    }
    pm_bool_vector_free(flags, al);
    if (zero) ne_dae_args_free(zero, al);
    return any;
}

}  // namespace

NeImplicitSolver* ne_implicit_solver_create(NeSystem* sys, const PmSparsityPattern* mass,
                                            const PmLinearSolverKind* kind, int32_t,
                                            PmAllocator* al) {
    bool failed = false;
    // any_flag_66 runs only when the mass flag is set. failed is read after it, so an allocation
    // failure there also returns NULL.
    if (!sys->f2_mass_constant || any_flag_66(sys, al, &failed) || failed) return nullptr;
    const size_t n = sys->w1_variables;
    const size_t d = sys->w3_differential;
    auto* s = pm_alloc<RateState>(al, 1);
    if (!s) return nullptr;
    s->system = sys;
    s->allocator = al;
    s->r = pm_real_vector_new(sys->w2_equations, al);
    s->y = pm_real_vector_new(d, al);
    PmMatrixExpr* M = ne_method_evaluator_create_with_pattern(sys, NE_M1_MASS_VALUES, mass, al);
    PmRealVector* m_values = M ? pm_real_vector_new(pm_pattern_nnz(mass), al) : nullptr;
    bool ok = s->r && s->y && m_values;
    if (ok) {
        // The mass matrix's leading d x d block, factored once at the evaluator's block.
        pm_expr_evaluate(M, pm_expr_args(M), m_values);
        s->mass_block = pm_pattern_block(mass, 0, d, 0, d, al);
        s->mass_block_values =
            s->mass_block ? pm_real_vector_new(pm_pattern_nnz(s->mass_block), al) : nullptr;
        ok = s->mass_block_values != nullptr;
        // With d = 0 no mass solver is made; solve checks the block size before it reads
        // mass_solver.
        if (ok && d > 0) {
            pm_values_block(s->mass_block_values, m_values, mass, 0, d, 0, d);
            s->mass_solver =
                ne_linear_instance_create_factored(kind, s->mass_block, s->mass_block_values, al);
        }
    }
    if (ok) {
        // These are the three Jacobian parts of the derivative correction, first brought up to
        // date at the mass evaluator's block.
        s->triple = ne_triple_evaluator_create(sys, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN,
                                               NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN,
                                               NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, al);
        ok = s->triple != nullptr;
        if (ok) ne_triple_evaluator_update(s->triple, pm_expr_args(M));
    }
    // m_values was only needed to cut out the mass block; the values that get factored live in
    // mass_block_values.
    pm_real_vector_free(m_values, al);
    if (ok) {
        PmMatrixExpr* J =
            ne_method_evaluator_create(sys, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, al);
        // A = -M plus J restricted to columns d..n-1, with J's full shape kept so that A's columns
        // follow the variable numbering.
        s->A =
            pm_expr_sum(pm_matfun_scaled(-1.0, M, al),
                        J ? pm_expr_block_keep_shape(J, 0, J->pattern->m, d, n, al) : nullptr, al);
        // Clearing M keeps the pm_expr_destroy below from releasing an expression already handed
        // to the sum. On the earlier failure paths, M is still destroyed there.
        M = nullptr;
        s->a_values = s->A ? pm_real_vector_new(pm_pattern_nnz(s->A->pattern), al) : nullptr;
        ok = s->a_values != nullptr;
        if (ok) {
            pm_expr_evaluate(s->A, pm_expr_args(s->A), s->a_values);
            // Factored once at A's own argument block. A singular A leaves a_solver NULL, and each
            // solve then returns 1.
            s->a_solver = ne_linear_instance_create_factored(kind, s->A->pattern, s->a_values, al);
        }
    }
    pm_expr_destroy(M);
    auto* self = ok ? pm_alloc<NeImplicitSolver>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, ne_implicit_solver_solve, ne_implicit_solver_args, ne_implicit_solver_destroy};
    return self;
}

int ne_implicit_solver_solve(const NeDaeArgs* args, PmRealVector* result, void* state) {
    auto* s = static_cast<RateState*>(state);
    // Without differential variables the first factorisation is of an empty block.
    const bool has_block = s->y->count > 0;
    // Returns 1 before any evaluation when a needed factorisation is absent.
    if ((has_block && !s->mass_solver) || !s->a_solver) return 1;
    NeSystem* sys = s->system;
    sys->method[NE_M12_RESIDUAL](sys, args, s->r);
    // The mass block solve reads the first d residual entries and yields y = M_dd^-1 F_d. The
    // linear solver reports success as 1.
    if (has_block && s->mass_solver->solve(s->mass_solver, s->mass_block_values->data, s->y->data,
                                           s->r->data) != 1)
        return 1;
    // The Jacobian parts are refreshed at args before being combined with y and the input
    // derivatives.
    ne_triple_evaluator_update(s->triple, args);
    // g = J_t + J_u u' + J_d y, negated in place for the second solve.
    ne_triple_evaluator_combine(s->triple, s->r, s->y, &args->input_derivs);
    pm_real_vector_scale(s->r, -1.0);
    if (s->a_solver->solve(s->a_solver, s->a_values->data, result->data, s->r->data) != 1) return 1;
    // The differential entries of the second solve are replaced by y, so result holds y followed
    // by the algebraic rates.
    for (size_t i = 0; i < s->y->count; ++i) result->data[i] = s->y->data[i];
    return 0;
}

// Returns the block A was evaluated and factored at.
const NeDaeArgs* ne_implicit_solver_args(const NeImplicitSolver* self) {
    auto* s = static_cast<const RateState*>(self->state);
    return pm_expr_args(s->A);
}

void ne_implicit_solver_destroy(NeImplicitSolver* self) {
    auto* s = static_cast<RateState*>(self->state);
    // The allocator is read before the state that holds it is released.
    PmAllocator* al = s->allocator;
    state_free(s);
    pm_release(al, self);
}
