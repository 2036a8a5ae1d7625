// The block-system solver: after a solve has moved the states by D, the algebraic
// correction c solves [G_d M_dd^-1 J_da ; J_aa] c_a = [G D ; 0] in the least-squares sense.
#include <cmath>
#include <initializer_list>

#include "runtime/foundation/core/pm_switches.h"
#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"

namespace {

// k counts the leading states covered by the mass block. c has n entries, and its first k stay
// zero. B and g_matrix are constant expressions over the J and G snapshots' values, evaluated into
// b_values and g_values.
struct BlockState {
    size_t k;
    PmRealVector* c;
    PmRealVector* delta;
    PmRealVector* scale;  // largest state magnitudes seen, at least 1
    PmExprSnapshot* J;
    PmExprSnapshot* G;
    PmMatrixExpr* B;
    PmRealVector* b_values;
    PmMatrixExpr* g_matrix;
    PmRealVector* g_values;
    PmRealVector* rhs;
    PmLinearSolver* solver;
    double tolerance;
    PmAllocator* allocator;
};

// Only grows: each entry keeps the largest |x_j| seen over the shorter of the two lengths, so the
// drop threshold in after_solve never shrinks.
void raise_scale(BlockState* s, const PmRealVector* x) {
    const size_t n = x->count < s->scale->count ? x->count : s->scale->count;
    for (size_t j = 0; j < n; ++j)
        if (std::fabs(x->data[j]) > s->scale->data[j]) s->scale->data[j] = std::fabs(x->data[j]);
}

// Records the states before the solve; after_solve turns this copy into the step D.
void before_solve(NeBlockSystemSolver* self, const NeDaeArgs* args) {
    auto* s = static_cast<BlockState*>(self->state);
    pm_real_vector_copy_into(s->delta, &args->vars);
    raise_scale(s, &args->vars);
}

// The snapshots are refreshed before B and g_matrix are evaluated, because those constants read
// the snapshots' values.
void after_solve(NeBlockSystemSolver* self, const NeDaeArgs* args) {
    auto* s = static_cast<BlockState*>(self->state);
    s->J->reevaluate(s->J, args);
    s->G->reevaluate(s->G, args);
    pm_expr_evaluate(s->B, args, s->b_values);
    pm_expr_evaluate(s->g_matrix, args, s->g_values);
    const size_t n = s->delta->count;
    for (size_t j = 0; j < n; ++j) s->delta->data[j] = args->vars.data[j] - s->delta->data[j];
    raise_scale(s, &args->vars);
    // Drops moves that are tiny against the state's size. With tolerance 1e-9 and a scale of 100,
    // any move below 1e-7 counts as zero. Exact zeros are left as they are.
    for (size_t j = 0; j < n; ++j) {
        const double d = s->delta->data[j];
        if (d != 0.0 && std::fabs(d) < s->tolerance * s->scale->data[j]) s->delta->data[j] = 0.0;
    }
    // r = [G D; 0]
    pm_real_vector_zero(s->rhs);
    pm_sparse_mul_add(s->rhs, s->g_values, s->g_matrix->pattern, s->delta);
    // The solve writes only c_a, from entry k on, so the differential part of c stays zero.
    pm_real_vector_zero(s->c);
    // The results are not checked: a failed factor or solve leaves what the solver wrote.
    s->solver->factor(s->solver, s->b_values->data);
    s->solver->solve(s->solver, s->b_values->data, s->c->data + s->k, s->rhs->data);
    for (size_t j = 0; j < s->c->count; ++j)
        if (std::fabs(s->c->data[j]) < s->tolerance) s->c->data[j] = 0.0;
}

void state_free(BlockState* s) {
    PmAllocator* al = s->allocator;
    for (PmRealVector* v : {s->c, s->delta, s->scale, s->b_values, s->g_values, s->rhs})
        pm_real_vector_free(v, al);
    // The constants borrow the snapshots' values: they go first.
    pm_expr_destroy(s->B);
    pm_expr_destroy(s->g_matrix);
    if (s->J) s->J->destroy(s->J);
    if (s->G) s->G->destroy(s->G);
    pm_linear_solver_destroy(s->solver);
    pm_release(al, s);
}

void destroy(NeBlockSystemSolver* self) {
    auto* s = static_cast<BlockState*>(self->state);
    PmAllocator* al = s->allocator;
    state_free(s);
    pm_release(al, self);
}

}  // namespace

NeBlockSystemSolver* ne_block_system_solver_create(size_t n, size_t k, NeMethodEvaluator* J,
                                                   NeMethodEvaluator* G, NeMethodEvaluator* M,
                                                   PmAllocator* al) {
    // Rejects k > n, destroying the three evaluators it was handed.
    auto* s = pm_alloc<BlockState>(al, 1);
    if (!s || k > n) {
        pm_release(al, s);
        pm_expr_destroy(J);
        pm_expr_destroy(G);
        pm_expr_destroy(M);
        return nullptr;
    }
    s->allocator = al;
    s->k = k;
    s->tolerance = pm_get_global_tolerance();
    s->c = pm_real_vector_new(n, al);
    s->delta = pm_real_vector_new(n, al);
    s->scale = pm_real_vector_new(n, al);
    // Scales start at 1, so the drop threshold is never below the tolerance itself.
    if (s->scale) pm_real_vector_fill(s->scale, 1.0);
    s->J = pm_expr_snapshot_new(J, al);
    s->G = pm_expr_snapshot_new(G, al);
    PmMatrixExpr* top = nullptr;
    PmMatrixExpr* Jaa = nullptr;
    if (s->J && s->G) {
        const size_t g_rows = s->G->state->a->pattern->m;
        // Gd is G's first k columns, Minv inverts M's leading k x k block, and Jda takes J's rows
        // 0..k over columns k..n. Their product is g_rows x (n - k) and stacks over Jaa, which is
        // (n - k) x (n - k), so B has n - k columns.
        PmMatrixExpr* Gd = pm_expr_block(s->G->make_constant(s->G), 0, g_rows, 0, k, al);
        PmMatrixExpr* Minv = pm_expr_block_inverse(pm_expr_block(M, 0, k, 0, k, al));
        // M now belongs to the block expression. Clearing it leaves the destroy below for the case
        // where a snapshot failed and M was never used.
        M = nullptr;
        PmMatrixExpr* Jda = pm_expr_block(s->J->make_constant(s->J), 0, k, k, n, al);
        top = pm_expr_product(pm_expr_product(Gd, Minv, al), Jda, al);
        Jaa = pm_expr_block(s->J->make_constant(s->J), k, n, k, n, al);
        s->B = pm_matfun_stack(top, Jaa, al);
        s->g_matrix = s->G->make_constant(s->G);
    }
    pm_expr_destroy(M);
    bool ok = s->c && s->delta && s->scale && s->B && s->g_matrix;
    if (ok) {
        s->b_values = pm_real_vector_new(pm_pattern_nnz(s->B->pattern), al);
        s->g_values = pm_real_vector_new(pm_pattern_nnz(s->g_matrix->pattern), al);
        s->rhs = pm_real_vector_new(s->B->pattern->m, al);
        // The LU kind's create reports success as 1. The solver is built once over B's pattern,
        // and after_solve refactors it on each call.
        ok = s->b_values && s->g_values && s->rhs &&
             pm_lu_solver_kind()->create(pm_lu_solver_kind(), &s->solver, s->B->pattern) == 1;
    }
    auto* self = ok ? pm_alloc<NeBlockSystemSolver>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, s->c, before_solve, after_solve, destroy};
    return self;
}
