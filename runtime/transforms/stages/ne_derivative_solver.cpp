// The derivative solver: differential rates from the leading mass block, algebraic rates
// from the once-differentiated equations. Patterns, index map and solver instances are
// built once; a solve evaluates values and refactors.
#include "runtime/transforms/stages/ne_derivative_solver.h"

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/evaluators/ne_triple_evaluator.h"
#include "runtime/solvers/nonlinear/ne_implicit_solver.h"
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

namespace {

// n is the variable count and k the leading differential count. The mass pattern is borrowed:
// state_free never frees it.
struct DerivativeState {
    NeSystem* system;
    PmAllocator* allocator;
    const PmSparsityPattern* mass;
    size_t n, k;
    NePatternEvaluator* mass_values;  // method 1
    NePatternEvaluator* residual;     // method 12
    PmRealVector* m_values;           // M's entries
    PmRealVector* r;                  // right-hand side (n)
    PmRealVector* z;                  // differential rates padded to n
    PmRealVector* m_dot;              // time derivative of M's entries
    PmIntVector* m11_entries;         // M's entry index of each M11 entry
    PmSparsityPattern* m11;
    PmRealVector* m11_values;
    NeLinearInstance* m11_solver;
    NeTripleEvaluator* f;  // dF/dt, dF/du, dF/dx
    NeTripleEvaluator* m;  // the same derivatives of M's entries
    NeDaeArgs* zero;       // the argument block of E's constant leaves
    PmSparseMatrix* m_view;
    PmIndexMap* index_map;  // d(M z)/d(M's entries), updated with z at each solve
    PmMatrixExpr* e;
    PmRealVector* e_values;
    NeLinearInstance* e_solver;
};

// The input derivatives when the block carries them for every input column.
const PmRealVector* input_rates(const NeTripleEvaluator* t, const NeDaeArgs* args) {
    // Input rates are passed only when the evaluator has a p2 pattern and the block holds at least
    // p2->n derivatives. Otherwise combine receives NULL.
    return t->p2 && args->input_derivs.count >= t->p2->n ? &args->input_derivs : nullptr;
}

// M11 values are gathered from M's entries through m11_entries, and M11 z = r is solved on the
// first k entries. z is zeroed first so entries k to n-1 stay 0 in the later product. With k == n
// only z is returned. Otherwise r becomes minus the combined dF terms. m_dot over the mass pattern
// is then combined with z into r. The index map is refreshed with z, which E's borrowed leaf
// reads, and E is evaluated and solved for out. A factor result other than 1 returns 1.
int solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<DerivativeState*>(state);
    s->mass_values->evaluate(args, s->m_values, s->mass_values->state);
    for (size_t i = 0; i < s->m11_values->count; ++i)
        s->m11_values->data[i] = s->m_values->data[s->m11_entries->data[i]];
    s->residual->evaluate(args, s->r, s->residual->state);
    pm_real_vector_zero(s->z);
    PmRealVector z_head{s->k, s->z->data};
    PmRealVector r_head{s->k, s->r->data};
    if (s->k > 0 && ne_linear_factor_solve(s->m11_solver, &z_head, s->m11_values, &r_head) != 1)
        return 1;
    if (s->k < s->n) {
        ne_triple_evaluator_update(s->f, args);
        ne_triple_evaluator_combine(s->f, s->r, &z_head, input_rates(s->f, args));
        for (size_t i = 0; i < s->n; ++i) s->r->data[i] *= -1.0;
        ne_triple_evaluator_update(s->m, args);
        ne_triple_evaluator_combine(s->m, s->m_dot, &z_head, input_rates(s->m, args));
        pm_sparse_mul_add(s->r, s->m_dot, s->mass, s->z);
        pm_index_map_apply(s->index_map, s->z);
        pm_expr_evaluate(s->e, args, s->e_values);
        if (ne_linear_factor_solve(s->e_solver, out, s->e_values, s->r) != 1) return 1;
    }
    // Runs after the E solve, which writes all of out, so the differential rates overwrite its
    // first k entries.
    for (size_t i = 0; i < s->k; ++i) out->data[i] = s->z->data[i];
    return 0;
}

// The solver reports no method statistics.
void statistics(PmMethodStatistics* out, NeDirectionSolver*) { *out = pm_method_statistics_none(); }

// Also used on partly built state from create. Fields holding owned objects are checked before
// freeing where a NULL cannot be passed on.
void state_free(DerivativeState* s) {
    PmAllocator* al = s->allocator;
    if (s->mass_values) s->mass_values->destroy(s->mass_values);
    if (s->residual) s->residual->destroy(s->residual);
    pm_real_vector_free(s->m_values, al);
    pm_real_vector_free(s->r, al);
    pm_real_vector_free(s->z, al);
    pm_real_vector_free(s->m_dot, al);
    pm_int_vector_free(s->m11_entries, al);
    pm_pattern_free(s->m11, al);
    pm_real_vector_free(s->m11_values, al);
    ne_linear_instance_free_if(s->m11_solver, al);
    pm_expr_destroy(s->e);
    ne_triple_evaluator_free(s->f, al);
    ne_triple_evaluator_free(s->m, al);
    if (s->index_map) pm_index_map_free(s->index_map, al);
    if (s->m_view) pm_sparse_matrix_view_free(s->m_view, al);
    if (s->zero) ne_dae_args_free(s->zero, al);
    pm_real_vector_free(s->e_values, al);
    ne_linear_instance_free_if(s->e_solver, al);
    pm_release(al, s);
}

void destroy(NeDirectionSolver* self) {
    auto* s = static_cast<DerivativeState*>(self->state);
    PmAllocator* al = s->allocator;
    state_free(s);
    pm_release(al, self);
}

// Fails when the block cannot be built. The values vector has one slot per copied M entry.
bool leading_block(DerivativeState* s) {
    if (!ne_derivative_solver_leading_block(s->mass, s->k, &s->m11, &s->m11_entries, s->allocator))
        return false;
    s->m11_values = pm_real_vector_new(s->m11_entries->count, s->allocator);
    return s->m11_values != nullptr;
}

// E = -M + A1 - I(M) A2 over borrowed values: M's entries, the algebraic columns of dF/dx
// and of the derivatives of M's entries (held by the two triple evaluators).
bool derivative_matrix(DerivativeState* s, const PmLinearSolverKind* kind) {
    PmAllocator* al = s->allocator;
    s->zero = ne_system_zero_args(s->system, al);
    s->m_view = pm_sparse_matrix_view(s->mass, s->m_values, al);
    s->index_map = s->m_view ? pm_index_map_create(s->m_view, al) : nullptr;
    if (!s->zero || !s->index_map) return false;
    PmMatrixExpr* neg_m =
        pm_matfun_scaled(-1.0, pm_matfun_constant(s->mass, s->m_values, s->zero, al), al);
    PmMatrixExpr* a1 = pm_matfun_constant(ne_triple_evaluator_pattern(s->f),
                                          ne_triple_evaluator_view(s->f), s->zero, al);
    PmMatrixExpr* a2 = pm_matfun_constant(ne_triple_evaluator_pattern(s->m),
                                          ne_triple_evaluator_view(s->m), s->zero, al);
    PmMatrixExpr* ia2 = pm_expr_const_times(s->index_map->pattern, s->index_map->values, a2, al);
    s->e = pm_expr_sum(pm_expr_sum(neg_m, a1, al), pm_matfun_scaled(-1.0, ia2, al), al);
    if (!s->e) return false;
    s->e_values = pm_real_vector_new(pm_pattern_nnz(s->e->pattern), al);
    s->e_solver = ne_linear_instance_create(kind, s->e->pattern, al);
    return s->e_values && s->e_solver;
}

// The rate solver seen as a direction solver.
struct ImplicitHolder {
    NeImplicitSolver* inner;
    PmAllocator* allocator;
};
// Forwards to the inner solver unchanged, passing on its return code.
int implicit_solve(const NeDaeArgs* args, PmRealVector* out, void* state) {
    NeImplicitSolver* inner = static_cast<ImplicitHolder*>(state)->inner;
    return inner->solve(args, out, inner->state);
}
void implicit_destroy(NeDirectionSolver* self) {
    auto* h = static_cast<ImplicitHolder*>(self->state);
    PmAllocator* al = h->allocator;
    h->inner->destroy(h->inner);
    pm_release(al, h);
    pm_release(al, self);
}
// On allocation failure the inner solver is destroyed, so the caller gives up ownership in every
// case.
NeDirectionSolver* implicit_wrap(NeImplicitSolver* inner, PmAllocator* al) {
    auto* h = pm_alloc<ImplicitHolder>(al, 1);
    auto* self = h ? pm_alloc<NeDirectionSolver>(al, 1) : nullptr;
    if (!self) {
        if (h) pm_release(al, h);
        inner->destroy(inner);
        return nullptr;
    }
    *h = {inner, al};
    *self = {h, implicit_solve, statistics, implicit_destroy};
    return self;
}

}  // namespace

// Takes the first k columns of m, keeping only rows below k. A counting pass sizes the pattern,
// then a fill pass records each kept entry's index in m. Columns past m->n stay empty. Example
// k=2, m->jc = {0,2,3,…} with rows {0,2,1}: jc = {0,1,2}, ir = {0,1}, entries = {0,2}.
bool ne_derivative_solver_leading_block(const PmSparsityPattern* m, size_t k,
                                        PmSparsityPattern** block, PmIntVector** entries,
                                        PmAllocator* al) {
    const auto rows = static_cast<int32_t>(k);
    size_t count = 0;
    for (size_t c = 0; c < k && c < m->n; ++c)
        for (int32_t e = m->jc[c]; e < m->jc[c + 1]; ++e) count += m->ir[e] < rows;
    PmSparsityPattern* p = pm_pattern_new(count, k, k, al);
    PmIntVector* v = p ? pm_int_vector_new(count, al) : nullptr;
    if (!v) {
        if (p) pm_pattern_free(p, al);
        return false;
    }
    int32_t q = 0;
    for (size_t c = 0; c < k; ++c) {
        p->jc[c] = q;
        if (c < m->n)
            for (int32_t e = m->jc[c]; e < m->jc[c + 1]; ++e)
                if (m->ir[e] < rows) p->ir[q] = m->ir[e], v->data[q++] = e;
    }
    p->jc[k] = q;
    *block = p;
    *entries = v;
    return true;
}

// Each failure path ends in state_free. The M11 solver is made only when k > 0, and E only when k
// < n, matching the branches solve takes.
NeDirectionSolver* ne_derivative_solver_create(NeSystem* system, const PmSparsityPattern* mass,
                                               const PmLinearSolverKind* kind, int32_t,
                                               PmAllocator* al) {
    if (!system || !mass) return nullptr;
    auto* s = pm_alloc<DerivativeState>(al, 1);
    if (!s) return nullptr;
    s->system = system;
    s->allocator = al;
    s->mass = mass;
    s->n = system->w1_variables;
    s->k = system->w3_differential;
    s->mass_values = ne_pattern_evaluator_create(system, NE_M1_MASS_VALUES, al);
    s->residual = ne_pattern_evaluator_create(system, NE_M12_RESIDUAL, al);
    s->m_values = pm_real_vector_new(pm_pattern_nnz(mass), al);
    s->r = pm_real_vector_new(s->n, al);
    s->z = pm_real_vector_new(s->n, al);
    s->m_dot = pm_real_vector_new(pm_pattern_nnz(mass), al);
    s->f = ne_triple_evaluator_create(system, NE_M26_DFDT_VALUES, NE_M25_DFDT_PATTERN,
                                      NE_M23_DFDU_VALUES, NE_M22_DFDU_PATTERN, NE_M18_DFDX_VALUES,
                                      NE_M17_DFDX_PATTERN, al);
    s->m = ne_triple_evaluator_create(system, NE_M11_MASS_DT_VALUES, NE_M10_MASS_DT_PATTERN,
                                      NE_M7_MASS_DU_VALUES, NE_M6_MASS_DU_PATTERN,
                                      NE_M3_MASS_DX_VALUES, NE_M2_MASS_DX_PATTERN, al);
    bool ok = s->mass_values && s->residual && s->m_values && s->r && s->z && s->m_dot && s->f &&
              s->m && leading_block(s);
    if (ok) {
        if (s->k > 0) s->m11_solver = ne_linear_instance_create(kind, s->m11, al);
        ok = (s->k == 0 || s->m11_solver) && (s->k == s->n || derivative_matrix(s, kind));
    }
    auto* self = ok ? pm_alloc<NeDirectionSolver>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, solve, statistics, destroy};
    return self;
}

// With input derivatives, the implicit solver is tried first, then the derivative solver on
// pattern a. Without them, the linear system solver is tried, then the general direction solver,
// both on a and b.
NeDirectionSolver* ne_derivative_solver_select(NeSystem* system, const PmSparsityPattern* a,
                                               const PmSparsityPattern* b,
                                               const PmLinearSolverKind* kind, int32_t flag,
                                               PmAllocator* al) {
    if (!system) return nullptr;
    if (system->f5_input_derivatives) {
        if (NeImplicitSolver* rate = ne_implicit_solver_create(system, a, kind, flag, al))
            return implicit_wrap(rate, al);
        return ne_derivative_solver_create(system, a, kind, flag, al);
    }
    if (NeDirectionSolver* linear = ne_linear_system_solver_create(system, a, b, kind, flag, al))
        return linear;
    return ne_direction_solver_create(system, a, b, kind, flag, al);
}
